/*
 * Runs client proxies against the in-memory example service, so that both ends of each call are
 * checked together. The fixture publishes the service and connects to it, and the tests then call
 * through the IZub proxy and the bitmap proxies it returns. Where a result alone would not show
 * enough, they look at the server side: the list of stubs, the service's own objects and the
 * number of bitmaps alive. Much of this concerns lifetime, since a stub shares ownership of its
 * object until the client's proxy releases it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "BitmapProxy.h"
#include "MemoryService.h"
#include "Mocks.h"
#include "ServiceFixture.h"
#include "ZubProxy.h"

namespace zubi_test {
namespace {

using zubi_example::MemoryBitmap;
using zubi_example::MemoryZub;

// A client's proxies talking to a real service through real stubs, with the
// bytes copied between the two sides as a transport would.
class BackToBack : public ServiceFixture {
 protected:
  // The order matters: Connect needs a service that is already published on the transport set up
  // by the base fixture.
  void SetUp() override {
    ServiceFixture::SetUp();
    service->Publish();
    zub = IZub::Connect();
  }
  // Undoes SetUp in reverse, so the client's proxy goes while the service is still published.
  void TearDown() override {
    zub.reset();
    MemoryZub::Withdraw();
    ServiceFixture::TearDown();
  }
  // Looks at the first connection only, the one made in SetUp; at(0) throws if there is none.
  std::vector<qor::vorkit::kep2::StubEntry> ServerStubs() {
    return transport->Connections().at(0).server->Objects().ListStubs();
  }

  std::shared_ptr<MemoryZub> service = std::make_shared<MemoryZub>("rip-7");
  std::shared_ptr<IZub> zub;
};

TEST_F(BackToBack, EveryOperationOfBothInterfacesReachesTheServiceAndComesBack) {
  ASSERT_NE(std::dynamic_pointer_cast<ZubProxy>(zub), nullptr);
  EXPECT_EQ(zub->getRipUnitId(), "rip-7");

  BitmapInfo request = FullBitmapInfo();
  // Starts without thumbnails, so that the list read back later holds just the one submitted
  // below.
  request.setThumbnails({});
  int bitmapId = 0;
  std::string ripUnitId;
  std::shared_ptr<IBitmap> bitmap = zub->create(request, bitmapId, ripUnitId);
  ASSERT_NE(std::dynamic_pointer_cast<BitmapProxy>(bitmap), nullptr);
  EXPECT_EQ(bitmapId, 1);
  EXPECT_EQ(ripUnitId, "rip-7");

  // The service fills in the bitmap id and the unit id; the rest of the request has to come back
  // unchanged.
  BitmapInfo expected = request;
  expected.setBitmapId(1);
  expected.setRipUnitId("rip-7");
  EXPECT_EQ(bitmap->getInfo(), expected);
  EXPECT_EQ(bitmap->getCompressedInfo().getSize(), request.getSizeCompressed());
  EXPECT_TRUE(bitmap->available());
  EXPECT_EQ(bitmap->open(OPENMODE_READ), Data(request.getSize(), 0));
  EXPECT_EQ(bitmap->open(OPENMODE_READ_COMPRESSED), Data(request.getSizeCompressed(), 0));

  bitmap->submitThumbnailInfo(Thumbnail(64, 48, 3072));
  EXPECT_EQ(bitmap->createThumbnail(), 1);
  EXPECT_EQ(bitmap->getInfo().getThumbnails(), std::vector<ThumbnailInfo>{Thumbnail(64, 48, 3072)});
  FileInfo file = bitmap->openFile(OPENMODE_READ);
  EXPECT_EQ(file.getFileName(), "bitmap-1.raw");
  ASSERT_EQ(file.getThumbnails().size(), 1u);
  // The thumbnail's data begins where the bitmap's ends, so the first offset equals the
  // uncompressed size.
  EXPECT_EQ(file.getThumbnails()[0].getOffset(), request.getSize());

  bitmap->notify();
  // Asks the service directly, not through the proxy, to get the MemoryBitmap itself, whose
  // notification counter the client interface does not offer.
  auto served = std::dynamic_pointer_cast<MemoryBitmap>(service->attach(1, ""));
  EXPECT_EQ(served->Notifications(), 1);
}

TEST_F(BackToBack, AttachFindsTheSameProxyOrNothing) {
  int bitmapId = 0;
  std::string ripUnitId;
  auto created = zub->create(BitmapInfo(), bitmapId, ripUnitId);
  EXPECT_EQ(zub->attach(bitmapId, "rip-7"), created);
  EXPECT_EQ(zub->attach(bitmapId + 1, "rip-7"), nullptr);
}

TEST_F(BackToBack, ReleasingTheLastProxyDropsTheStubAndItsShareOfTheObject) {
  int bitmapId = 0;
  std::string ripUnitId;
  auto bitmap = zub->create(BitmapInfo(), bitmapId, ripUnitId);
  auto again = zub->attach(bitmapId, "");
  ASSERT_EQ(ServerStubs().size(), 2u);
  // One reference went out with create and one with attach, both to the same stub. Entry 0 is the
  // service root.
  EXPECT_EQ(ServerStubs()[1].referenceCount, 2) << "two references were sent";
  EXPECT_EQ(ServerStubs()[1].name, "Bitmap");

  // The count covers every living MemoryBitmap, so the test compares it with its earlier value.
  const int alive = MemoryBitmap::Alive();
  bitmap.reset();
  EXPECT_EQ(ServerStubs().size(), 2u) << "the proxy lives on in `again`";
  again.reset();
  ASSERT_EQ(ServerStubs().size(), 1u) << "one release carried both references";
  EXPECT_EQ(ServerStubs()[0].name, "Zub");
  EXPECT_EQ(MemoryBitmap::Alive(), alive - 1) << "the service's object went with its stub";
}

TEST_F(BackToBack, AReleasedObjectSentAgainGetsANewIdentifier) {
  int first = 0;
  std::string ripUnitId;
  auto bitmap = zub->create(BitmapInfo(), first, ripUnitId);
  // Without this share the bitmap would go with its stub when the proxy is reset, and the attach
  // below would have nothing to find.
  auto keptByTheService = service->attach(first, "");
  auto firstId = std::dynamic_pointer_cast<BitmapProxy>(bitmap)->GetObjectId();
  bitmap.reset();
  bitmap = zub->attach(first, "");
  EXPECT_NE(std::dynamic_pointer_cast<BitmapProxy>(bitmap)->GetObjectId(), firstId);
  EXPECT_EQ(bitmap->getInfo().getBitmapId(), first);
}

}  // namespace
}  // namespace zubi_test

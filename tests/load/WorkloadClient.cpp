// A client process of the reliability tests, against a service that serves
// MemoryZub (the example service). Every result is checked against what the
// service must answer; a wrong one is written to standard error and ends
// the process with status 3.
//
//   zubi_workload_client work THREADS ROUNDS SECONDS
//       THREADS threads on one connection, each doing ROUNDS rounds of mixed
//       calls (0: no limit) or until SECONDS have passed (0: no limit);
//       "round N" after each round, "done" at the end
//   zubi_workload_client quiet
//       holds a bitmap, writes "ready", and once standard input ends calls
//       submitThumbnailInfo and notify and lets the bitmap go, then writes
//       "returned"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RecordBuilders.h"
#include "zubi/IZub.h"

namespace {

using namespace qor::iface::zubi;
using zubi_test::Thumbnail;

std::mutex outputMutex;

void Say(const std::string& line) {
  std::lock_guard<std::mutex> lock(outputMutex);
  std::cout << line << std::endl;
}

void Check(bool holds, const std::string& what) {
  if (holds) return;
  std::fprintf(stderr, "wrong result: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(3);
}

// One round: a bitmap is created, attached a second time, used through both
// proxies and let go.
void Round(IZub& zub, int tag) {
  BitmapInfo info;
  info.setType(BITMAPTYPE_CMYK);
  info.setPixelWidth(100 + tag % 1000);
  info.setPixelHeight(200);
  info.setExternalId(tag);
  info.setSize(4096 + tag % 4096);
  info.setSizeCompressed(1024);
  int bitmapId = 0;
  std::string ripUnitId;
  std::shared_ptr<IBitmap> bitmap = zub.create(info, bitmapId, ripUnitId);
  Check(bitmap != nullptr && bitmapId > 0, "create returned a bitmap with an identifier");
  Check(ripUnitId == zub.getRipUnitId(), "create and getRipUnitId name one RIP unit");

  BitmapInfo stored = bitmap->getInfo();
  Check(stored.getExternalId() == tag && stored.getBitmapId() == bitmapId && stored.getSize() == info.getSize(),
        "getInfo returns what create was given, tag " + std::to_string(tag));
  Check(bitmap->available(), "a bitmap with a size is available");

  std::shared_ptr<IBitmap> attached = zub.attach(bitmapId, ripUnitId);
  Check(attached != nullptr, "attach finds a bitmap that is held");
  const ThumbnailInfo first = Thumbnail(16, 12, 192 + tag % 7);
  const ThumbnailInfo second = Thumbnail(32, 24, 768);
  bitmap->submitThumbnailInfo(first);
  attached->submitThumbnailInfo(second);
  attached->notify();
  Check(attached->createThumbnail() == 2, "both submitted thumbnails are counted");
  const std::vector<ThumbnailInfo> thumbnails = bitmap->getInfo().getThumbnails();
  Check(thumbnails.size() == 2 && thumbnails[0] == first && thumbnails[1] == second,
        "getInfo shows the thumbnails in submission order");

  Check(bitmap->open(OPENMODE_READ).getSize() == info.getSize(), "open reads the bitmap's size");
  Check(attached->getCompressedInfo().getSize() == 1024, "getCompressedInfo has the compressed size");
  const FileInfo file = attached->openFile(OPENMODE_READ);
  Check(file.getFileName() == "bitmap-" + std::to_string(bitmapId) + ".raw" && file.getThumbnails().size() == 2 &&
            file.getThumbnails()[1].getOffset() == info.getSize() + first.getSize(),
        "openFile lays out the bitmap and its thumbnails");
}

int Work(int threads, long rounds, int seconds) {
  std::shared_ptr<IZub> zub = IZub::Connect();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::atomic<long> round{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (long n = 1; rounds == 0 || n <= rounds; ++n) {
        if (seconds > 0 && std::chrono::steady_clock::now() > deadline) break;
        Round(*zub, static_cast<int>((getpid() % 10000) * 100000 + t * 10000 + n % 10000));
        Say("round " + std::to_string(++round));
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  Say("done");
  return 0;
}

int Quiet() {
  std::shared_ptr<IZub> zub = IZub::Connect();
  int bitmapId = 0;
  std::string ripUnitId;
  std::shared_ptr<IBitmap> bitmap = zub->create(BitmapInfo(), bitmapId, ripUnitId);
  Say("ready");
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  bitmap->submitThumbnailInfo(Thumbnail(16, 12, 192));
  bitmap->notify();
  bitmap.reset();
  zub.reset();
  Say("returned");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "work" && argc == 5) return Work(std::atoi(argv[2]), std::atol(argv[3]), std::atoi(argv[4]));
  if (mode == "quiet") return Quiet();
  std::fprintf(stderr, "usage: zubi_workload_client work THREADS ROUNDS SECONDS | quiet\n");
  return 2;
}

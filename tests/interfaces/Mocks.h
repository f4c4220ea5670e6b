/*
 * Supplies gmock implementations of the two interfaces, so that proxies, stubs and marshallers can
 * be tested without a real service; the override on each method turns a changed interface
 * signature into a compile error here.
 */
#pragma once

#include <gmock/gmock.h>

#include "RecordBuilders.h"
#include "zubi/IBitmap.h"
#include "zubi/IZub.h"

namespace zubi_test {

using namespace qor::iface::zubi;

class MockBitmap : public IBitmap {
 public:
  MOCK_METHOD(BitmapInfo, getInfo, (), (override));
  MOCK_METHOD(BitmapInfo, getCompressedInfo, (), (override));
  MOCK_METHOD(bool, available, (), (override));
  MOCK_METHOD(BitmapData, open, (OpenMode), (override));
  MOCK_METHOD(FileInfo, openFile, (OpenMode), (override));
  MOCK_METHOD(int, createThumbnail, (), (override));
  MOCK_METHOD(void, submitThumbnailInfo, (const ThumbnailInfo&), (override));
  MOCK_METHOD(void, notify, (), (override));
};

class MockZub : public IZub {
 public:
  MOCK_METHOD(std::shared_ptr<IBitmap>, attach, (int, const std::string&), (override));
  // The two references are the out arguments. Actions such as SetArgReferee count from zero, so
  // they are 1 for the int and 2 for the string.
  MOCK_METHOD(std::shared_ptr<IBitmap>, create, (const BitmapInfo&, int&, std::string&), (override));
  MOCK_METHOD(std::string, getRipUnitId, (), (override));
};

}  // namespace zubi_test

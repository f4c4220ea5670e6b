#pragma once

#include "Value.h"
#include "zubi/BitmapData.h"
#include "zubi/BitmapInfo.h"
#include "zubi/FileInfo.h"
#include "zubi/ThumbnailFileInfo.h"
#include "zubi/ThumbnailInfo.h"

namespace zubictl {

// The records as values: their fields by the names of their text forms, and
// the text form itself for the human rendering of a nested record.
Value Describe(const qor::iface::zubi::ThumbnailInfo& thumbnail);
Value Describe(const qor::iface::zubi::ThumbnailFileInfo& thumbnail);
Value Describe(const qor::iface::zubi::BitmapInfo& info);
Value Describe(const qor::iface::zubi::BitmapData& data);
Value Describe(const qor::iface::zubi::FileInfo& file);

}  // namespace zubictl

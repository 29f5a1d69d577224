#pragma once
// The PNG writer the server used before its own parallel encoder: libpng on one thread, always RGBA, colour
// un-premultiplied as c · 255 / α rounded. Tests compare decoded pixels against its files; the benchmark compares
// time and size.
#include <string>

#include "platform/image/image.h"

namespace tarnwick::fixtures {

// `filters` are PNG_FILTER_* bits as libpng takes them.
std::string encodeWithLibpng(const Image& image, int compressionLevel = 2, int filters = 0x20);

}  // namespace tarnwick::fixtures

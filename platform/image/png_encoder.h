#pragma once
// Our PNG writer: 8-bit RGB or RGBA, not interlaced, encoded on all cores. The rows are cut into bands of a fixed
// size (chosen from the image's size alone, so the bytes never depend on the number of threads); each band is
// un-premultiplied, filtered and deflated on its own, primed with the 32 KiB of filtered rows before it and ended on
// a byte boundary by a sync flush, so the bands join into one zlib stream whose Adler-32 is combined from theirs.
// Each band is one IDAT chunk, written in order.
#include <string>

#include "platform/image/image.h"
#include "platform/image/image_io.h"

namespace tarnwick::png {

// The PNG file of the image: RGB when every pixel is opaque, RGBA (un-premultiplied) otherwise, on `threads`
// threads (0: as many as the thread pool offers). With more than one filter allowed, each row takes the one whose bytes have
// the smallest sum of absolute values. Throws std::invalid_argument for an empty image and std::runtime_error
// ("PNG encoding failed: ...") when zlib fails.
std::string encode(const Image& image, const PngEncoding& encoding = {}, int threads = 0);

// The rows of one band for an image of this width.
int bandRows(int width, bool opaque);

// Whether every pixel of the image has alpha 255, on `threads` threads (0: as many as the thread pool offers).
bool isOpaque(const Image& image, int threads = 0);

}  // namespace tarnwick::png

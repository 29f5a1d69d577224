#pragma once
// Small generated pictures for tests: a colourful image with an alpha ramp, and a JPEG encoder, so no binary
// fixture is committed.
#include "platform/image/image.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::fixtures {

// Straight colour from the coordinates, premultiplied by an alpha that falls from 255 at the left edge to
// `minAlpha` at the right.
Image makePatternImage(int width, int height, int minAlpha = 255);

// Baseline JPEG of the image's colour (alpha ignored); `grey` writes one channel.
std::string encodeJPEG(const Image& image, int quality = 95, bool grey = false);

// How encodeJPEG(image, encoding) writes the file, beyond libjpeg's defaults (4:2:0, JFIF 1.01, Huffman tables
// from the standard's examples).
struct JpegEncoding {
  int quality = 95;
  bool grey = false;
  bool fullChroma = false;     // 4:4:4
  bool progressive = false;    // libjpeg's standard scan script
  bool optimizeHuffman = false;
  bool arithmetic = false;
  int restartRows = 0;         // a restart marker every this many MCU rows
  int restartMCUs = 0;         // or every this many MCUs
  int jfifMajorVersion = 1;    // 2 makes libjpeg warn of an unknown JFIF revision
  std::string app1 = {};       // an APP1 segment's bytes (an Exif block, say), after the JFIF segment
  std::string comment = {};    // a COM segment
  int adobeTransform = -1;     // an Adobe APP14 segment with this transform code (0...2 are known), no JFIF one
  bool cmyk = false;           // CMYK as Adobe writes it: inverted, with an APP14 segment (after any COM)
};
std::string encodeJPEG(const Image& image, const JpegEncoding& encoding);

// A PNG signature, an IHDR chunk (8-bit RGBA, valid CRC) claiming width x height, and an IEND chunk: a header
// that libpng accepts, with no pixel data behind it.
std::string pngHeaderClaiming(std::uint32_t width, std::uint32_t height);

// The JPEG with the size in its frame header (the first SOFn segment) replaced.
std::string withJpegFrameSize(std::string jpeg, int width, int height);

// The JPEG with `bytes` put just before the nth (from 0) marker with this code (JPEG_COM, 0xDA for a scan, 0xD2
// for a restart marker, ...), found segment by segment and over scan data, so a code's bytes inside a segment or
// inside scan data are not taken for it.
std::string withBytesBeforeMarker(std::string jpeg, int code, const std::string& bytes, int nth = 0);

// The JPEG with the FF of that marker taken out, as if the byte were lost: libjpeg then skips the segment as
// stray bytes up to the next marker.
std::string withMarkerFFLost(std::string jpeg, int code, int nth = 0);

// A valid JPEG damaged the ways users' files are: each with a short name.
struct DamagedFile {
  std::string name;
  std::string bytes;
};
std::vector<DamagedFile> damagedJpegs(const std::string& jpeg);

// Largest difference of any byte between two images of the same size (255 when the sizes differ).
int maxByteDifference(const Image& a, const Image& b);

}  // namespace tarnwick::fixtures

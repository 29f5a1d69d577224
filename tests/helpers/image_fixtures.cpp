/*
 * Builds test pictures in memory and turns them into JPEG or PNG bytes, then edits those bytes to
 * make files with odd or broken structure. The encoder drives libjpeg row by row from BGRA pixels.
 * The editing helpers work on the finished string: one pair of them walks its markers, another
 * finds the frame header and rewrites the size there. They take their input by value or const
 * reference, so the caller's file stays as it was and one encoded JPEG can feed many variants.
 */
#include "helpers/image_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace tarnwick::fixtures {

Image makePatternImage(int width, int height, int minAlpha) {
  Image image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The divisors are at least 1, so a picture one pixel wide or high works and stays at the
      // start of each ramp. With width 5 and minAlpha 55, x = 2 gives r = 510 / 4 = 127 and a =
      // 255 - 400 / 4 = 155.
      const int r = (x * 255) / std::max(1, width - 1);
      const int g = (y * 255) / std::max(1, height - 1);
      const int b = ((x + y) * 97) % 256;
      const int a = 255 - ((255 - minAlpha) * x) / std::max(1, width - 1);
      auto* p = image.pixel(x, y);
      // Bytes are stored B, G, R, A. Adding 127 before dividing rounds to nearest, so no colour
      // byte exceeds its alpha: 127 at alpha 155 becomes 19812 / 255 = 77.
      p[0] = static_cast<std::uint8_t>((b * a + 127) / 255);
      p[1] = static_cast<std::uint8_t>((g * a + 127) / 255);
      p[2] = static_cast<std::uint8_t>((r * a + 127) / 255);
      p[3] = static_cast<std::uint8_t>(a);
    }
  }
  return image;
}

std::string encodeJPEG(const Image& image, int quality, bool grey) {
  return encodeJPEG(image, JpegEncoding{.quality = quality, .grey = grey});
}

std::string encodeJPEG(const Image& image, const JpegEncoding& encoding) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);  // a test fixture: the default error handler may end the process
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  const bool grey = encoding.grey;
  info.image_width = static_cast<JDIMENSION>(image.width());
  info.image_height = static_cast<JDIMENSION>(image.height());
  info.input_components = grey ? 1 : 4;
  // The input colour space must be set before jpeg_set_defaults, which derives the file's colour
  // space and sampling from it. The settings below come after that call because it would reset
  // them.
  info.in_color_space = grey ? JCS_GRAYSCALE : encoding.cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, encoding.quality, TRUE);
  // The default samples luma 2x2 against 1x1 chroma; bringing luma down to 1x1 makes all
  // components equal, which is 4:4:4. A grey file has no chroma to match.
  if (encoding.fullChroma && !grey) info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
  if (encoding.progressive) jpeg_simple_progression(&info);
  info.optimize_coding = encoding.optimizeHuffman ? TRUE : FALSE;
  info.arith_code = encoding.arithmetic ? TRUE : FALSE;
  // When both restart settings are given, the row count wins: libjpeg computes the interval in
  // MCUs from it.
  info.restart_in_rows = encoding.restartRows;
  info.restart_interval = static_cast<unsigned>(encoding.restartMCUs);
  info.JFIF_major_version = static_cast<UINT8>(encoding.jfifMajorVersion);
  info.write_Adobe_marker = FALSE;  // written below, after any COM, when asked for
  // libjpeg reads the transform code only when no JFIF segment settles the colour space.
  if (encoding.adobeTransform >= 0) info.write_JFIF_header = FALSE;
  jpeg_start_compress(&info, TRUE);
  // Extra segments can only be written between jpeg_start_compress, which writes SOI and any JFIF
  // segment, and the first scanline. The order of the calls below is their order in the file.
  auto marker = [&](int code, const std::string& bytes) {
    jpeg_write_marker(&info, code, reinterpret_cast<const JOCTET*>(bytes.data()), static_cast<unsigned>(bytes.size()));
  };
  if (!encoding.app1.empty()) marker(JPEG_APP0 + 1, encoding.app1);
  if (!encoding.comment.empty()) marker(JPEG_COM, encoding.comment);
  // CMYK without the segment reads as not inverted. Its transform code 0 says no colour transform.
  const int adobeTransform = encoding.cmyk ? 0 : encoding.adobeTransform;
  if (adobeTransform >= 0) {
    // "Adobe", version 100, two flag words, the transform code.
    marker(JPEG_APP0 + 14, std::string("Adobe\0\x64\0\0\0\0", 11) + static_cast<char>(adobeTransform));
  }
  std::vector<std::uint8_t> convertedRow(static_cast<std::size_t>(image.width()) * 4);
  while (info.next_scanline < info.image_height) {
    const int y = static_cast<int>(info.next_scanline);
    JSAMPROW row = convertedRow.data();
    if (grey) {
      // Grey takes the green byte alone, not a weighted luma. Only the first `width` bytes of the
      // row buffer are used here.
      for (int x = 0; x < image.width(); ++x) convertedRow[x] = image.pixel(x, y)[1];
    } else if (encoding.cmyk) {
      // Inverted CMYK without black: each byte is the light an ink lets through, so simply R, G, B and no black.
      for (int x = 0; x < image.width(); ++x) {
        const std::uint8_t* p = image.pixel(x, y);
        std::uint8_t* q = &convertedRow[static_cast<std::size_t>(x) * 4];
        q[0] = p[2];
        q[1] = p[1];
        q[2] = p[0];
        q[3] = 255;
      }
    } else {
      // libjpeg's row type is not const, but the encoder only reads the samples, so the image's
      // own row goes in without a copy.
      row = const_cast<std::uint8_t*>(image.row(y));
    }
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // The buffer and its size are final only after jpeg_finish_compress. libjpeg allocated the
  // memory with malloc and leaves it to the caller, hence the copy and then free.
  std::string bytes(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return bytes;
}

namespace {

// Most significant byte first, as PNG stores integers: 640 becomes 00 00 02 80.
void appendBE32(std::string& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The length counts the data alone, while the CRC covers the four type letters and the data.
void appendChunk(std::string& png, const char* type, const std::string& data) {
  appendBE32(png, static_cast<std::uint32_t>(data.size()));
  const std::string typed = type + data;
  png += typed;
  appendBE32(png, static_cast<std::uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// Where the first frame header (SOFn: baseline, extended, progressive, arithmetic) starts.
std::size_t findFrameHeader(const std::string& jpeg) {
  // The search starts past SOI. The codes are listed one by one because the same range also holds
  // segments that are not frame headers, such as C4 (Huffman tables) and CC (arithmetic
  // conditioning).
  for (std::size_t i = 2; i + 1 < jpeg.size(); ++i) {
    const unsigned char code = static_cast<unsigned char>(jpeg[i + 1]);
    if (static_cast<unsigned char>(jpeg[i]) == 0xFF &&
        (code == 0xC0 || code == 0xC1 || code == 0xC2 || code == 0xC9 || code == 0xCA))
      return i;
  }
  return std::string::npos;
}

// Where the FF of the nth marker with this code is, found as withBytesBeforeMarker describes.
std::size_t findMarker(const std::string& jpeg, int code, int nth) {
  // Reads past the end give 0, so a truncated segment length cannot index outside the string.
  auto byte = [&](std::size_t at) { return at < jpeg.size() ? static_cast<unsigned char>(jpeg[at]) : 0u; };
  // Entropy-coded data ends at the first FF not followed by a stuffed zero: a restart marker or the next segment.
  auto endOfScanData = [&](std::size_t at) {
    while (at + 1 < jpeg.size() && !(byte(at) == 0xFF && byte(at + 1) != 0)) ++at;
    return at;
  };
  std::size_t at = 2;  // past SOI
  while (at + 1 < jpeg.size() && byte(at) == 0xFF) {
    while (byte(at + 1) == 0xFF) ++at;  // fill bytes
    const unsigned marker = byte(at + 1);
    // `nth` counts down only on a matching code. The test comes before the EOI check, so EOI
    // itself can be asked for.
    if (static_cast<int>(marker) == code && nth-- == 0) return at;
    if (marker == 0xD9) break;
    // Restart markers carry no length field; scan data follows their two bytes directly.
    if (marker >= 0xD0 && marker <= 0xD7) {
      at = endOfScanData(at + 2);
      continue;
    }
    // A segment's length counts its own two bytes but not the marker. A comment FF FE 00 05 with
    // three bytes of text therefore ends at + 2 + 5. After a scan header the entropy-coded data
    // must be passed over too.
    const std::size_t next = at + 2 + (byte(at + 2) << 8 | byte(at + 3));
    at = marker == 0xDA ? endOfScanData(next) : next;
  }
  throw std::invalid_argument("no such JPEG marker");
}

}  // namespace

std::string pngHeaderClaiming(std::uint32_t width, std::uint32_t height) {
  std::string png("\x89PNG\r\n\x1A\n", 8);
  std::string header;
  appendBE32(header, width);
  appendBE32(header, height);
  // The explicit length keeps the zero bytes, which would otherwise end the string. With the two
  // sizes the header comes to 13 bytes.
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, adaptive filters, no interlace
  appendChunk(png, "IHDR", header);
  appendChunk(png, "IEND", "");
  return png;
}

std::string withJpegFrameSize(std::string jpeg, int width, int height) {
  // The bounds check covers the last width byte at offset 8. Each size is stored in 16 bits, high
  // byte first, so it must lie in 0...65535: 1000 becomes 03 E8.
  const std::size_t at = findFrameHeader(jpeg);
  if (at == std::string::npos || at + 9 > jpeg.size()) throw std::invalid_argument("no JPEG frame header");
  // Marker (2), length (2), precision (1), height (2), width (2).
  jpeg[at + 5] = static_cast<char>(height >> 8);
  jpeg[at + 6] = static_cast<char>(height & 0xFF);
  jpeg[at + 7] = static_cast<char>(width >> 8);
  jpeg[at + 8] = static_cast<char>(width & 0xFF);
  return jpeg;
}

std::string withBytesBeforeMarker(std::string jpeg, int code, const std::string& bytes, int nth) {
  jpeg.insert(findMarker(jpeg, code, nth), bytes);
  return jpeg;
}

std::string withMarkerFFLost(std::string jpeg, int code, int nth) {
  jpeg.erase(findMarker(jpeg, code, nth), 1);
  return jpeg;
}

std::vector<DamagedFile> damagedJpegs(const std::string& jpeg) {
  // The input must hold at least 400 bytes, since the damage reaches 200 bytes to either side of
  // the middle.
  const std::size_t half = jpeg.size() / 2;
  std::string zeroed = jpeg;
  std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(half - 200),
            zeroed.begin() + static_cast<std::ptrdiff_t>(half + 200), '\0');
  std::string scrambled = jpeg;
  // A fixed seed makes the damage the same on every run. The arithmetic wraps as unsigned, and the
  // byte comes from bits 16 to 23 because the low bits of such a generator repeat quickly.
  unsigned state = 12345;
  for (std::size_t i = half - 200; i < half + 200; ++i) {
    state = state * 1103515245u + 12345u;
    scrambled[i] = static_cast<char>(state >> 16);
  }
  const std::size_t frame = findFrameHeader(jpeg);
  auto field = [&](std::size_t at) {
    return static_cast<int>(static_cast<unsigned char>(jpeg[at]) << 8 | static_cast<unsigned char>(jpeg[at + 1]));
  };
  // The real size is read back from the frame header, height first, so the false claims are
  // relative to it.
  const int height = field(frame + 5), width = field(frame + 7);
  return {
      {"cut at half, end marker appended", jpeg.substr(0, half) + "\xFF\xD9"},
      {"400 bytes zeroed in the middle", zeroed},
      {"400 bytes scrambled in the middle", scrambled},
      {"header claims twice the size", withJpegFrameSize(jpeg, width * 2, height * 2)},
      {"header claims more rows", withJpegFrameSize(jpeg, width, height + 64)},
  };
}

int maxByteDifference(const Image& a, const Image& b) {
  // 255 is also the largest real difference, so a size mismatch fails any tolerance below that.
  // Alpha bytes are compared like the colour ones.
  if (a.width() != b.width() || a.height() != b.height()) return 255;
  int worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int i = 0; i < a.width() * 4; ++i) worst = std::max(worst, std::abs(int{a.row(y)[i]} - int{b.row(y)[i]}));
  return worst;
}

}  // namespace tarnwick::fixtures

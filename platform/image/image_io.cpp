#include "platform/image/image_io.h"

#include "platform/image/png_encoder.h"
#include "platform/util/unique_fd.h"

// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool looksLikePng(const unsigned char* data, std::size_t size) {
  return size >= 8 && std::memcmp(data, kPngSignature, 8) == 0;
}

bool looksLikeJpeg(const unsigned char* data, std::size_t size) {
  return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

std::optional<std::vector<unsigned char>> readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  in.seekg(0, std::ios::beg);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
  return bytes;
}

// Rounded x * a / 255 for bytes, without a division.
inline std::uint8_t multiplyByAlpha(unsigned x, unsigned a) {
  const unsigned t = x * a + 128;
  return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

void premultiplyInPlace(Image& image) {
  for (int y = 0; y < image.height(); ++y) {
    std::uint8_t* p = image.row(y);
    for (int x = 0; x < image.width(); ++x, p += 4) {
      const unsigned a = p[3];
      if (a == 255) continue;
      p[0] = multiplyByAlpha(p[0], a);
      p[1] = multiplyByAlpha(p[1], a);
      p[2] = multiplyByAlpha(p[2], a);
    }
  }
}

// ---- PNG (libpng's simplified API keeps its setjmp handling inside libpng) ----

struct PngImageGuard {
  png_image* image;
  ~PngImageGuard() { png_image_free(image); }
};

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

std::optional<PixelSize> pngHeaderSize(const unsigned char* data, std::size_t size) {
  // Signature, then the IHDR chunk: length (4), type (4), width (4), height (4).
  if (size < 24 || !looksLikePng(data, size) || std::memcmp(data + 12, "IHDR", 4) != 0) return std::nullopt;
  const std::uint32_t w = be32(data + 16), h = be32(data + 20);
  if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) return std::nullopt;
  return PixelSize{static_cast<int>(w), static_cast<int>(h)};
}

// The same, only when the whole IHDR chunk is there and its CRC holds, so that a damaged header is not taken for
// a huge image. libpng refuses widths past a million on its own, so its verdict cannot tell "too large" apart.
std::optional<PixelSize> checkedPngHeaderSize(const unsigned char* data, std::size_t size) {
  constexpr std::size_t kIhdrEnd = 8 + 4 + 4 + 13 + 4;
  if (size < kIhdrEnd || be32(data + 8) != 13) return std::nullopt;
  const uLong crc = crc32(crc32(0, nullptr, 0), data + 12, 4 + 13);
  if (crc != be32(data + 29)) return std::nullopt;
  return pngHeaderSize(data, size);
}

Image decodePng(const unsigned char* data, std::size_t size) {
  const auto claimed = checkedPngHeaderSize(data, size);
  if (claimed && !Image::sizeIsAllowed(claimed->width, claimed->height)) throw ImageTooLargeError(*claimed);
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  PngImageGuard guard{&png};
  if (!png_image_begin_read_from_memory(&png, data, size)) throw ImageDecodeError("The PNG header is damaged.");
  if (png.width > static_cast<png_uint_32>(Image::kMaxSide) || png.height > static_cast<png_uint_32>(Image::kMaxSide) ||
      !Image::sizeIsAllowed(static_cast<int>(png.width), static_cast<int>(png.height)))
    throw ImageTooLargeError({static_cast<int>(png.width), static_cast<int>(png.height)});  // libpng caps at 2^31 - 1
  png.format = PNG_FORMAT_BGRA;
  Image image(static_cast<int>(png.width), static_cast<int>(png.height));
  if (!png_image_finish_read(&png, nullptr, image.data(), image.stride(), nullptr))
    throw ImageDecodeError("The PNG data is damaged or cut short.");
  premultiplyInPlace(image);
  return image;
}

// ---- JPEG ----
// libjpeg reports errors by calling error_exit, which must not return. It longjmps back into the small functions
// below; they hold no C++ objects with destructors between setjmp and the library calls, so no destructor is
// skipped. The decompressor itself is owned by JpegDecoder, outside those frames.

struct JpegErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  bool corrupt = false;  // libjpeg fills in damaged or missing data and only warns; we refuse the image
  bool headerFillOnly = false;  // inside jpeg_read_header, on a header whose gaps hold fill bytes alone
};

// The warnings libjpeg gives for damaged or missing entropy-coded data, after which it goes on with zeros (grey)
// or with whatever the damaged bits decode to. Its other warnings describe streams that are odd but whole: an
// unknown Adobe transform or JFIF version, SOS parameters a sequential decoder ignores, a progression it can
// still follow. Those decode as their encoder meant, so they stay allowed.
bool isCorruptDataWarning(int code) {
  switch (code) {
    case JWRN_JPEG_EOF:         // "Premature end of JPEG file"
    case JWRN_HIT_MARKER:       // "premature end of data segment": a marker where scan data should be
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:      // a marker other than the next restart marker
    case JWRN_EXTRANEOUS_DATA:  // bytes before a marker: what a decode gone astray leaves, or a segment's body
      return true;
    default:
      return false;
  }
}

extern "C" void jpegErrorExit(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  std::longjmp(manager->jump, 1);
}

extern "C" void jpegSilentMessage(j_common_ptr) {}

extern "C" void jpegEmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  ++manager->pub.num_warnings;
  // Fill bytes between header segments are padding some writers leave and every reader skips; no pixel depends
  // on them. Any other stray bytes are a segment that lost its marker, or what a scan decoded wrongly leaves.
  const int code = manager->pub.msg_code;
  if (code == JWRN_EXTRANEOUS_DATA && manager->headerFillOnly) return;
  if (isCorruptDataWarning(code)) manager->corrupt = true;
}

// Whether every byte libjpeg would skip between the segments before the first scan is fill, 0x00 or 0xFF. Its
// warning says only how many bytes it skipped, not what they were, so the gaps are looked at here. Anything else
// there is a segment whose FF was lost (a table, the Adobe segment, the first scan), which libjpeg steps over.
bool headerGapsHoldOnlyFill(const unsigned char* data, std::size_t size) {
  std::size_t at = 2;  // past SOI
  while (at < size) {
    const std::size_t gap = at;
    while (at < size && (data[at] == 0x00 || data[at] == 0xFF)) ++at;
    if (at == size) break;  // cut short, which libjpeg reports itself
    if (at == gap || data[at - 1] != 0xFF) return false;  // a byte other than fill, not a marker's code
    const unsigned marker = data[at++];
    if (marker == 0xDA) break;  // the first scan, where jpeg_read_header stops
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;  // RSTn and TEM have no length
    if (at + 1 >= size) break;
    at += std::size_t{data[at]} << 8 | data[at + 1];
  }
  return true;
}

class JpegDecoder {
 public:
  JpegDecoder() {
    std::memset(&info_, 0, sizeof info_);
    info_.err = jpeg_std_error(&errors_.pub);
    errors_.pub.error_exit = jpegErrorExit;
    errors_.pub.output_message = jpegSilentMessage;
    errors_.pub.emit_message = jpegEmitMessage;
  }
  ~JpegDecoder() {
    if (created_) jpeg_destroy_decompress(&info_);
  }
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // Reads the header from memory and chooses the output colour space. False on a corrupt header.
  bool readHeader(const unsigned char* data, std::size_t size) {
    if (setjmp(errors_.jump)) return false;
    jpeg_create_decompress(&info_);
    created_ = true;
    jpeg_mem_src(&info_, data, static_cast<unsigned long>(size));
    errors_.headerFillOnly = headerGapsHoldOnlyFill(data, size);
    jpeg_read_header(&info_, TRUE);
    errors_.headerFillOnly = false;
    chooseOutput();
    return true;
  }

  // The same from an open file, for the size alone.
  bool readHeader(std::FILE* file) {
    if (setjmp(errors_.jump)) return false;
    jpeg_create_decompress(&info_);
    created_ = true;
    jpeg_stdio_src(&info_, file);
    jpeg_read_header(&info_, TRUE);
    return true;
  }

  int width() const { return static_cast<int>(info_.image_width); }
  int height() const { return static_cast<int>(info_.image_height); }
  // After a failed readHeader: the header was whole but claims more than libjpeg decodes (65500 a side); the size
  // it claims is width() x height().
  bool headerTooLarge() const { return errors_.pub.msg_code == JERR_IMAGE_TOO_BIG; }
  bool isCMYK() const { return info_.out_color_space == JCS_CMYK; }
  bool invertedCMYK() const { return info_.saw_Adobe_marker != 0; }

  // Decodes every scanline into the image's rows (BGRA, or CMYK bytes in the same 4-byte slots). False, as soon
  // as libjpeg says so, when the data is corrupt or ends early; the rows are then partly filled.
  bool decodeInto(Image& image) {
    if (setjmp(errors_.jump)) return false;
    jpeg_start_decompress(&info_);  // reads a progressive image's every scan
    while (!errors_.corrupt && info_.output_scanline < info_.output_height) {
      JSAMPROW row = image.row(static_cast<int>(info_.output_scanline));
      jpeg_read_scanlines(&info_, &row, 1);
    }
    if (errors_.corrupt) return false;
    // Reads on to the end marker: bytes a scan left over, the sign of a decode gone astray, only show there.
    jpeg_finish_decompress(&info_);
    return !errors_.corrupt;
  }

 private:
  void chooseOutput() {
    if (info_.jpeg_color_space == JCS_CMYK || info_.jpeg_color_space == JCS_YCCK)
      info_.out_color_space = JCS_CMYK;
    else
      info_.out_color_space = JCS_EXT_BGRA;
  }

  jpeg_decompress_struct info_;
  JpegErrorManager errors_;
  bool created_ = false;
};

void convertCMYKToBGRA(Image& image, bool inverted) {
  for (int y = 0; y < image.height(); ++y) {
    std::uint8_t* p = image.row(y);
    for (int x = 0; x < image.width(); ++x, p += 4) {
      unsigned c = p[0], m = p[1], yy = p[2], k = p[3];
      if (!inverted) {
        c = 255 - c;
        m = 255 - m;
        yy = 255 - yy;
        k = 255 - k;
      }
      // Now each value is the share of light the ink lets through; light = (1 - ink) * (1 - black).
      p[2] = multiplyByAlpha(c, k);
      p[1] = multiplyByAlpha(m, k);
      p[0] = multiplyByAlpha(yy, k);
      p[3] = 255;
    }
  }
}

Image decodeJpeg(const unsigned char* data, std::size_t size) {
  JpegDecoder decoder;
  if (!decoder.readHeader(data, size)) {
    if (decoder.headerTooLarge()) throw ImageTooLargeError({decoder.width(), decoder.height()});
    throw ImageDecodeError("The JPEG header is damaged.");
  }
  if (decoder.width() == 0 || decoder.height() == 0) throw ImageDecodeError("The JPEG header is damaged.");
  if (!Image::sizeIsAllowed(decoder.width(), decoder.height()))
    throw ImageTooLargeError({decoder.width(), decoder.height()});
  Image image(decoder.width(), decoder.height());
  if (!decoder.decodeInto(image)) throw ImageDecodeError("The JPEG data is damaged or cut short.");
  if (decoder.isCMYK()) convertCMYKToBGRA(image, decoder.invertedCMYK());
  return image;
}

Image decodeBytes(const unsigned char* data, std::size_t size) {
  if (looksLikePng(data, size)) return decodePng(data, size);
  if (looksLikeJpeg(data, size)) return decodeJpeg(data, size);
  throw ImageDecodeError("The data is neither a PNG nor a JPEG image.");
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// ---- Writing ----

std::string errnoText(int error) { return std::strerror(error); }

// Removes the temporary file unless the rename took it.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::filesystem::path& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

std::string randomSuffix() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 2);
  std::string suffix(10, ' ');
  for (char& c : suffix) c = kAlphabet[pick(engine)];
  return suffix;
}

}  // namespace

ImageWriteError::ImageWriteError(const std::filesystem::path& destination, const std::string& reason)
    : std::runtime_error("The file \u201C" + destination.filename().string() + "\u201D couldn\u2019t be saved (" +
                         reason + ")."),
      destination_(destination) {}

ImageTooLargeError::ImageTooLargeError(PixelSize size)
    : ImageDecodeError("An image of " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                       " pixels is larger than the renderer allows."),
      size_(size) {}

std::optional<Image> decodeImage(const void* data, std::size_t size) {
  try {
    return decodeBytes(static_cast<const unsigned char*>(data), size);
  } catch (const ImageDecodeError&) {
    return std::nullopt;
  }
}

Image decodeImageFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) throw ImageDecodeError("No image file at " + path.string() + ".");
  const auto bytes = readWholeFile(path);
  if (!bytes) throw ImageDecodeError("The image file at " + path.string() + " could not be read.");
  return decodeBytes(bytes->data(), bytes->size());
}

std::optional<Image> readImageFile(const std::filesystem::path& path) {
  try {
    return decodeImageFile(path);
  } catch (const ImageDecodeError&) {
    return std::nullopt;
  }
}

std::optional<PixelSize> imageFilePixelSize(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  unsigned char head[24] = {};
  const std::size_t got = std::fread(head, 1, sizeof head, file.get());
  if (looksLikePng(head, got)) return pngHeaderSize(head, got);
  if (!looksLikeJpeg(head, got)) return std::nullopt;
  std::rewind(file.get());
  JpegDecoder decoder;
  if (!decoder.readHeader(file.get()) || decoder.width() == 0 || decoder.height() == 0) return std::nullopt;
  return PixelSize{decoder.width(), decoder.height()};
}

std::string encodePNG(const Image& image, const PngEncoding& encoding) { return png::encode(image, encoding); }

void writePNG(const Image& image, const std::filesystem::path& destination, const PngEncoding& encoding) {
  const std::filesystem::path absolute = std::filesystem::absolute(destination);
  const std::filesystem::path folder = absolute.parent_path();
  std::filesystem::create_directories(folder);  // throws filesystem_error, nothing written yet

  std::string bytes;
  try {
    bytes = encodePNG(image, encoding);
  } catch (const std::exception& e) {
    throw ImageWriteError(destination, e.what());
  }

  // A hidden name beside the destination, so the rename stays on one file system.
  int fd = -1;
  std::filesystem::path temporaryPath;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporaryPath = folder / ("." + absolute.filename().string() + ".tmp-" + randomSuffix());
    fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) throw ImageWriteError(destination, errnoText(errno));
  }
  if (fd < 0) throw ImageWriteError(destination, "no free temporary file name");
  TemporaryFile temporary(temporaryPath);
  UniqueFd file(fd);

  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(file.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ImageWriteError(destination, errnoText(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(file.get()) != 0) throw ImageWriteError(destination, errnoText(errno));
  if (file.close() != 0) throw ImageWriteError(destination, errnoText(errno));
  if (::rename(temporary.path().c_str(), absolute.c_str()) != 0) throw ImageWriteError(destination, errnoText(errno));
  temporary.release();
}

}  // namespace tarnwick

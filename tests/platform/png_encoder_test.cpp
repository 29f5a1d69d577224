// Our parallel PNG encoder against the decoders people open our files with: libpng, FFmpeg's PNG decoder and
// ImageMagick, and against the files of the libpng writer it replaced.
#include "platform/image/png_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "helpers/libpng_reference.h"
#include "helpers/scratch_folder.h"
#include "platform/image/image_io.h"
#include "platform/subprocess/child_process.h"

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

using Pixels = std::vector<std::uint8_t>;  // straight RGBA, rows packed

// libpng's own reading of a file, straight RGBA.
Pixels decodeWithLibpng(const std::string& file) {
  // The simplified libpng API needs the struct zeroed and its version set before reading begins. A
  // failure at either stage returns no pixels.
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return {};
  image.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE depends on the format, so RGBA must be chosen first; it then counts 4 bytes a
  // pixel. The zero row stride below asks for packed rows, as Pixels holds them.
  Pixels pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) pixels.clear();
  png_image_free(&image);
  return pixels;
}

// FFmpeg's free functions take the address of a pointer and null it. Here that is only the
// deleter's own parameter, which is enough because unique_ptr drops its pointer itself.
struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// FFmpeg's PNG decoder, straight RGBA.
Pixels decodeWithFfmpeg(const std::string& file) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
  if (!codec) return {};
  std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(codec));
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  if (!context || !packet || !frame || avcodec_open2(context.get(), codec, nullptr) < 0) return {};
  // The bytes are copied into a packet because FFmpeg decoders may read a little past the end, and
  // av_new_packet allocates that padding while a std::string does not promise it.
  if (av_new_packet(packet.get(), static_cast<int>(file.size())) < 0) return {};
  std::memcpy(packet->data, file.data(), file.size());
  // A PNG is sent as one packet and gives one frame, so there is no loop; a decoder that asks for
  // more input counts as failed.
  if (avcodec_send_packet(context.get(), packet.get()) < 0 || avcodec_receive_frame(context.get(), frame.get()) < 0)
    return {};
  const bool rgba = frame->format == AV_PIX_FMT_RGBA;
  if (!rgba && frame->format != AV_PIX_FMT_RGB24) return {};
  Pixels pixels;
  pixels.reserve(static_cast<std::size_t>(frame->width) * frame->height * 4);
  for (int y = 0; y < frame->height; ++y) {
    // Rows are linesize bytes apart, which may exceed width times the bytes per pixel because of
    // alignment, so the frame cannot be copied as one block.
    const std::uint8_t* row = frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
    for (int x = 0; x < frame->width; ++x) {
      const std::uint8_t* p = row + x * (rgba ? 4 : 3);
      // RGB pixels gain alpha 255, so an opaque file stored without alpha compares equal to the
      // RGBA reading of one stored with it.
      pixels.insert(pixels.end(), {p[0], p[1], p[2], rgba ? p[3] : std::uint8_t{255}});
    }
  }
  return pixels;
}

// ImageMagick's reading of a file, straight RGBA.
Pixels decodeWithImageMagick(const std::string& file) {
  // The raw output has no header, so only the byte count and values can be compared, not the
  // dimensions. Depth 8 fixes one byte per channel.
  const auto result = subprocess::run({.executable = "/usr/bin/convert",
                                       .arguments = {"png:-", "-depth", "8", "rgba:-"},
                                       .input = file,
                                       .standardError = subprocess::Output::discard},
                                      std::chrono::seconds(60));
  if (result.timedOut || !result.status.succeeded()) return {};
  return Pixels(result.standardOutput.begin(), result.standardOutput.end());
}

// The colour type follows the 8-byte signature, the IHDR length and type (8), width and height (8)
// and bit depth (1), hence offset 25. 2 means RGB and 6 RGBA; a file too short to hold it gives
// -1.
int colourType(const std::string& file) { return file.size() > 25 ? static_cast<unsigned char>(file[25]) : -1; }

// Random premultiplied pixels: colour never above alpha; opaque ones only, or every alpha including 0 and 255.
Image randomImage(int width, int height, bool opaque, unsigned seed) {
  std::mt19937 random(seed);
  Image image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.pixel(x, y);
      const int pick = static_cast<int>(random() % 8);
      // One draw in eight gives full alpha and one gives zero, so both extremes turn up far more
      // often than a plain draw from 256 values would bring them.
      const unsigned a = opaque || pick == 0 ? 255 : pick == 1 ? 0 : random() % 256;
      // The modulus a + 1 keeps colour within 0 to a: alpha 100 allows 0 to 100. Alpha 0 forces
      // black.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(a == 0 ? 0 : random() % (a + 1));
      p[3] = static_cast<std::uint8_t>(a);
    }
  if (!opaque) image.pixel(0, 0)[3] = 77;  // at least one pixel not opaque, whatever the draw
  return image;
}

// A still as the styler makes it: a diagonal gradient with grain, a soft translucent shadow and an opaque card;
// `clearCorners` leaves the corners transparent as a transparent background does.
Image styledLookalike(int width, int height, bool clearCorners) {
  std::mt19937 random(7);
  Image image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.pixel(x, y);
      // t grows from 0 at the top left to just under 1 at the bottom right; the grain adds -4 to
      // 4, and the fixed seed makes it the same on each run.
      const double t = (x + y) / double(width + height);
      const int grain = static_cast<int>(random() % 9) - 4;
      const double dx = (x - width / 2.0) / (width * 0.3), dy = (y - height * 0.55) / (height * 0.35);
      const double shadow = std::exp(-(dx * dx + dy * dy) * 2);
      const bool card = std::abs(x - width / 2) < width / 5 && std::abs(y - height / 2) < height / 3;
      // Without clearCorners no pixel takes the translucent branch, so the whole image is opaque
      // and the encoder is expected to drop alpha. At width 640 the corners span x below 106 and
      // above 533.
      const bool corner = clearCorners && (x < width / 6 || x > width * 5 / 6) && (y < height / 6 || y > height * 5 / 6);
      if (card) {
        p[0] = 250, p[1] = 248, p[2] = static_cast<std::uint8_t>(200 + (x % 50)), p[3] = 255;
      } else if (corner) {
        const auto a = static_cast<std::uint8_t>(std::lround(160 * shadow));
        // A quarter of alpha keeps the colour within its premultiplied limit: alpha 160 gives 40.
        p[0] = p[1] = p[2] = static_cast<std::uint8_t>(a / 4), p[3] = a;
      } else {
        // Blue near the bottom right comes to about 90 + 120 + 60 = 270 before grain, so the clamp
        // is needed. A full shadow takes 40 percent off.
        for (int c = 0; c < 3; ++c)
          p[c] = static_cast<std::uint8_t>(std::clamp<int>(std::lround((90 + 120 * t + 30 * c) * (1 - 0.4 * shadow)) + grain, 0, 255));
        p[3] = 255;
      }
    }
  return image;
}

}  // namespace

TEST(PngEncoder, RandomImagesRoundTripThroughLibpngPixelExact) {
  // The encoder is asked for its band heights, so the cases stay just past a band edge if that
  // size changes. Width and opacity here must match those of the last two cases.
  const int opaqueBand = png::bandRows(401, true), alphaBand = png::bandRows(257, false);
  struct Case {
    int width, height;
    bool opaque;
  };
  const Case cases[] = {
      {1, 1, true},   {1, 1, false},    {1, 300, true},  {1, 300, false}, {777, 1, true}, {777, 1, false},
      {333, 97, true}, {333, 97, false},
      // The last band holds one row, or two.
      {401, 2 * opaqueBand + 1, true}, {257, 3 * alphaBand + 2, false},
  };
  const int filterSets[] = {0x20, 0xF8, 0x08, 0x10, 0x40, 0x80};
  unsigned seed = 1;
  for (const Case& c : cases) {
    const Image image = randomImage(c.width, c.height, c.opaque, seed++);
    const std::string today = fixtures::encodeWithLibpng(image);
    // The libpng file, read back the same way as ours, is the reference. Opaque images are also
    // compared with their source, since there no alpha conversion can alter a value.
    const auto expected = decodeImage(today.data(), today.size());
    ASSERT_TRUE(expected);
    for (const int filters : filterSets) {
      const std::string where = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                (c.opaque ? " opaque" : " with alpha") + ", filters " + std::to_string(filters);
      const std::string file = png::encode(image, {2, filters}, 1);
      EXPECT_EQ(colourType(file), c.opaque ? 2 : 6) << where;
      // Encoding with eight threads must give the very bytes that one thread gave.
      EXPECT_EQ(png::encode(image, {2, filters}, 8), file) << where << ": the bytes depend on the threads";
      const auto back = decodeImage(file.data(), file.size());
      ASSERT_TRUE(back) << where;
      ASSERT_EQ(back->width(), c.width);
      ASSERT_EQ(back->height(), c.height);
      bool same = true;
      // Rows are compared one by one over width * 4 bytes, leaving out any padding in the stride,
      // and the loop stops at the first difference.
      for (int y = 0; y < c.height && same; ++y)
        same = std::memcmp(back->row(y), expected->row(y), static_cast<std::size_t>(c.width) * 4) == 0 &&
               (!c.opaque || std::memcmp(back->row(y), image.row(y), static_cast<std::size_t>(c.width) * 4) == 0);
      EXPECT_TRUE(same) << where;
      // Straight values are compared as well, because premultiplying can hide a difference: at
      // alpha 1, straight 200 and 255 both round to 1.
      EXPECT_EQ(decodeWithLibpng(file), decodeWithLibpng(today)) << where;
    }
  }
}

TEST(PngEncoder, StyledStillsDecodeToTodaysPixelsInLibpngFfmpegAndImageMagick) {
  for (const bool clearCorners : {false, true}) {
    // Two full bands and three more rows make the decoders cross band edges and meet a short last
    // band.
    const Image image = styledLookalike(640, 2 * png::bandRows(640, !clearCorners) + 3, clearCorners);
    const std::string today = fixtures::encodeWithLibpng(image);
    const std::string ours = png::encode(image);
    const Pixels reference = decodeWithLibpng(today);
    // A failed decode returns an empty vector, so this check keeps the comparisons below from
    // passing on two empty results.
    ASSERT_EQ(reference.size(), static_cast<std::size_t>(image.width()) * image.height() * 4);
    EXPECT_EQ(colourType(ours), clearCorners ? 6 : 2);
    EXPECT_EQ(decodeWithLibpng(ours), reference) << "libpng, clear corners " << clearCorners;
    // Each outside decoder also reads the libpng file, so a mismatch there points to the decoder
    // or its helper rather than to our encoder.
    EXPECT_EQ(decodeWithFfmpeg(today), reference) << "FFmpeg reads today's file, clear corners " << clearCorners;
    EXPECT_EQ(decodeWithFfmpeg(ours), reference) << "FFmpeg, clear corners " << clearCorners;
    EXPECT_EQ(decodeWithImageMagick(today), reference) << "ImageMagick reads today's file";
    EXPECT_EQ(decodeWithImageMagick(ours), reference) << "ImageMagick, clear corners " << clearCorners;
    // Ours are never larger than today's: RGB where today wrote alpha, and the same compression.
    EXPECT_LE(ours.size(), today.size()) << "clear corners " << clearCorners;
  }
}

TEST(PngEncoder, AWriteIntoAFolderThatIsGoneFailsAsBeforeAndLeavesNothing) {
  fixtures::ScratchFolder scratch;
  const fs::path folder = scratch / "gone";
  fs::create_directories(folder);
  // The open descriptor keeps the removed directory reachable through /proc/self/fd, where
  // creating a file fails with ENOENT whatever the user's permissions.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  fs::remove(folder);
  // The folder still exists for the descriptor, but nothing can be created in it any more.
  const fs::path destination = fs::path("/proc/self/fd") / std::to_string(fd) / "still.png";
  try {
    writePNG(styledLookalike(300, 200, false), destination);
    // ADD_FAILURE does not return, so the checks for leftovers and the close still run.
    ADD_FAILURE() << "the write succeeded";
  } catch (const ImageWriteError& e) {
    // The whole message is fixed, curly quotes included, and it names only the file, not its
    // folder.
    EXPECT_STREQ(e.what(), "The file \u201Cstill.png\u201D couldn\u2019t be saved (No such file or directory).");
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::is_empty(scratch.path()));
  ::close(fd);
}

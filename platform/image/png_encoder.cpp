#include "platform/image/png_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/image/pixel_kernel.h"
#include "platform/util/no_destructor.h"
#include "platform/util/parallel_for.h"

namespace tarnwick::png {
namespace {

// Filtered bytes a band aims at: small enough that eight threads share a 1600 px still evenly, large enough that
// the sync flush and the priming of each band cost next to nothing.
constexpr std::size_t kBandBytes = 256 * 1024;
constexpr std::size_t kWindow = 32768;  // deflate's window: what a band is primed with

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

enum FilterBits : int { kNone = 0x08, kSub = 0x10, kUp = 0x20, kAverage = 0x40, kPaeth = 0x80 };

void putBigEndian32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24), p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8), p[3] = static_cast<std::uint8_t>(v);
}

// The straight channel of a premultiplied one, rounded and capped as c · 255 / α: a table of 64 KiB in place of
// three divisions a pixel.
class Unpremultiply {
 public:
  Unpremultiply() : table_(256 * 256) {
    for (unsigned a = 1; a < 256; ++a)
      for (unsigned c = 0; c < 256; ++c) table_[a * 256 + c] = static_cast<std::uint8_t>(std::min(255u, (c * 255u + a / 2) / a));
  }
  const std::uint8_t* forAlpha(unsigned a) const { return table_.data() + a * 256; }

 private:
  std::vector<std::uint8_t> table_;
};

const Unpremultiply& unpremultiply() {
  static NoDestructor<Unpremultiply> table;  // a still may be encoding while the process exits
  return *table;
}

// One image row (premultiplied BGRA) as the file's straight RGB or RGBA bytes.
TARNWICK_PIXEL_KERNEL
void straightRow(const std::uint8_t* src, int width, bool opaque, std::uint8_t* out) {
  if (opaque) {
    for (int x = 0; x < width; ++x, src += 4, out += 3) out[0] = src[2], out[1] = src[1], out[2] = src[0];
    return;
  }
  const Unpremultiply& table = unpremultiply();
  for (int x = 0; x < width; ++x, src += 4, out += 4) {
    const unsigned a = src[3];
    if (a == 255) {
      out[0] = src[2], out[1] = src[1], out[2] = src[0], out[3] = 255;
    } else if (a == 0) {
      std::memset(out, 0, 4);
    } else {
      const std::uint8_t* straight = table.forAlpha(a);
      out[0] = straight[src[2]], out[1] = straight[src[1]], out[2] = straight[src[0]], out[3] = static_cast<std::uint8_t>(a);
    }
  }
}

// The five row filters: out[i] = row[i] − predictor, bytes wrapping. `prior` is the row above (zeros above the
// first row); bytes left of the row are zero.
template <int bpp>
void filterSub(const std::uint8_t* row, std::size_t n, std::uint8_t* out) {
  for (std::size_t i = 0; i < std::min<std::size_t>(bpp, n); ++i) out[i] = row[i];
  for (std::size_t i = bpp; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
}

void filterUp(const std::uint8_t* row, const std::uint8_t* prior, std::size_t n, std::uint8_t* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
}

template <int bpp>
void filterAverage(const std::uint8_t* row, const std::uint8_t* prior, std::size_t n, std::uint8_t* out) {
  for (std::size_t i = 0; i < std::min<std::size_t>(bpp, n); ++i) out[i] = static_cast<std::uint8_t>(row[i] - (prior[i] >> 1));
  for (std::size_t i = bpp; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - ((row[i - bpp] + prior[i]) >> 1));
}

inline int paethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

template <int bpp>
void filterPaeth(const std::uint8_t* row, const std::uint8_t* prior, std::size_t n, std::uint8_t* out) {
  for (std::size_t i = 0; i < std::min<std::size_t>(bpp, n); ++i) out[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
  for (std::size_t i = bpp; i < n; ++i)
    out[i] = static_cast<std::uint8_t>(row[i] - paethPredictor(row[i - bpp], prior[i], prior[i - bpp]));
}

// The usual guess at how well a filtered row compresses: the sum of its bytes read as signed magnitudes.
std::uint64_t cost(const std::uint8_t* bytes, std::size_t n) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += bytes[i] < 128 ? bytes[i] : 256 - bytes[i];
  return sum;
}

// Filters one row into out[0] (the filter type) and out[1...n].
template <int bpp>
void filterRow(const std::uint8_t* row, const std::uint8_t* prior, std::size_t n, int filters,
                                     std::uint8_t* out, std::uint8_t* scratch) {
  auto apply = [&](int type, std::uint8_t* to) {
    switch (type) {
      case 0: std::memcpy(to, row, n); break;
      case 1: filterSub<bpp>(row, n, to); break;
      case 2: filterUp(row, prior, n, to); break;
      case 3: filterAverage<bpp>(row, prior, n, to); break;
      default: filterPaeth<bpp>(row, prior, n, to); break;
    }
  };
  int chosen = 0;
  const auto allowed = static_cast<unsigned>(filters);
  if (std::has_single_bit(allowed)) {
    chosen = std::countr_zero(allowed) - 3;
  } else {
    std::uint64_t best = 0;
    for (int type = 0, tried = 0; type < 5; ++type) {
      if (!(allowed & (kNone << type))) continue;
      apply(type, scratch);
      const std::uint64_t c = cost(scratch, n);
      if (tried++ == 0 || c < best) chosen = type, best = c;
    }
  }
  out[0] = static_cast<std::uint8_t>(chosen);
  apply(chosen, out + 1);
}

struct DeflateStream {
  z_stream z{};
  bool open = false;
  ~DeflateStream() {
    if (open) deflateEnd(&z);
  }
};

// One band's IDAT chunk: length, type, (the zlib header for the first band), the deflated rows, and for all but
// the last band the CRC. The last band's length and CRC are completed once the Adler-32 of the whole is known.
struct Band {
  std::vector<std::uint8_t> chunk;
  uLong adler = 1;
  std::size_t length = 0;  // filtered bytes
  uLong crc = 0;
  std::string error;
};

struct Layout {
  int width = 0, height = 0;
  bool opaque = false;
  int bpp = 4;
  std::size_t rowBytes = 0;  // without the filter byte
  int rowsPerBand = 1;
  int level = 2;
  int filters = kUp;
};

template <int bpp>
void encodeBand(const Image& image, const Layout& layout, int band, int bands, Band& out) {
  const int y0 = band * layout.rowsPerBand, y1 = std::min(layout.height, y0 + layout.rowsPerBand);
  const std::size_t line = layout.rowBytes + 1;
  // Rows before the band whose filtered bytes fill deflate's window; filtering them again gives the very bytes the
  // band before wrote, since each row's filter depends on that row and the one above alone.
  const int primer = std::min<int>(y0, static_cast<int>((kWindow + line - 1) / line));
  const int first = y0 - primer;

  std::vector<std::uint8_t> filtered(line * static_cast<std::size_t>(y1 - first));
  std::vector<std::uint8_t> prior(layout.rowBytes, 0), current(layout.rowBytes), scratch(layout.rowBytes);
  if (first > 0) straightRow(image.row(first - 1), layout.width, layout.opaque, prior.data());
  for (int y = first; y < y1; ++y) {
    straightRow(image.row(y), layout.width, layout.opaque, current.data());
    filterRow<bpp>(current.data(), prior.data(), layout.rowBytes, layout.filters,
                   filtered.data() + line * static_cast<std::size_t>(y - first), scratch.data());
    std::swap(prior, current);
  }
  const std::uint8_t* data = filtered.data() + line * static_cast<std::size_t>(primer);
  out.length = line * static_cast<std::size_t>(y1 - y0);
  out.adler = adler32_z(adler32_z(0, nullptr, 0), data, out.length);

  DeflateStream stream;
  if (deflateInit2(&stream.z, layout.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    out.error = "the compressor could not be set up";
    return;
  }
  stream.open = true;
  if (primer > 0) {
    const std::size_t primed = std::min(kWindow, line * static_cast<std::size_t>(primer));
    if (deflateSetDictionary(&stream.z, data - primed, static_cast<uInt>(primed)) != Z_OK) {
      out.error = "the compressor could not be primed";
      return;
    }
  }
  const bool last = band == bands - 1;
  const std::size_t head = 8 + (band == 0 ? 2 : 0);
  out.chunk.resize(head + deflateBound(&stream.z, out.length) + 64);
  std::memcpy(out.chunk.data() + 4, "IDAT", 4);
  if (band == 0) {
    // Deflate with a 32 KiB window, the level hint zlib itself would give, check bits making the pair divisible
    // by 31.
    const unsigned levelFlags = layout.level < 2 ? 0 : layout.level < 6 ? 1 : layout.level == 6 ? 2 : 3;
    unsigned header = (0x78u << 8) | (levelFlags << 6);
    header += 31 - header % 31;
    out.chunk[8] = static_cast<std::uint8_t>(header >> 8), out.chunk[9] = static_cast<std::uint8_t>(header);
  }
  stream.z.next_in = const_cast<Bytef*>(data);
  stream.z.avail_in = static_cast<uInt>(out.length);
  std::size_t used = head;
  for (;;) {
    stream.z.next_out = out.chunk.data() + used;
    stream.z.avail_out = static_cast<uInt>(out.chunk.size() - used);
    const int rc = deflate(&stream.z, last ? Z_FINISH : Z_SYNC_FLUSH);
    used = static_cast<std::size_t>(stream.z.next_out - out.chunk.data());
    if (rc == Z_STREAM_ERROR) {
      out.error = "the compressor failed";
      return;
    }
    if (last ? rc == Z_STREAM_END : (stream.z.avail_in == 0 && stream.z.avail_out != 0)) break;
    if (stream.z.avail_out == 0) out.chunk.resize(out.chunk.size() + out.chunk.size() / 2 + 64);
  }
  out.chunk.resize(used);
  putBigEndian32(out.chunk.data(), static_cast<std::uint32_t>(used - 8));
  out.crc = crc32_z(crc32_z(0, nullptr, 0), out.chunk.data() + 4, used - 4);
  if (!last) {
    out.chunk.resize(used + 4);
    putBigEndian32(out.chunk.data() + used, static_cast<std::uint32_t>(out.crc));
  }
}

void appendChunk(std::string& file, const char* type, const std::uint8_t* data, std::size_t size) {
  std::uint8_t word[4];
  putBigEndian32(word, static_cast<std::uint32_t>(size));
  file.append(reinterpret_cast<const char*>(word), 4);
  const std::size_t at = file.size();
  file.append(type, 4);
  if (size > 0) file.append(reinterpret_cast<const char*>(data), size);
  putBigEndian32(word, static_cast<std::uint32_t>(
                           crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(file.data() + at), size + 4)));
  file.append(reinterpret_cast<const char*>(word), 4);
}

}  // namespace

int bandRows(int width, bool opaque) {
  const std::size_t line = static_cast<std::size_t>(std::max(width, 1)) * (opaque ? 3 : 4) + 1;
  return static_cast<int>(std::max<std::size_t>(1, kBandBytes / line));
}

bool isOpaque(const Image& image, int threads) {
  std::optional<parallel::ScopedThreadLimit> limit;
  if (threads > 0) limit.emplace(threads);
  std::atomic<std::uint32_t> all{0xFFFFFFFFu};
  parallel::forChunks(image.height(), 0, [&](int first, int last, int) {
    std::uint32_t acc = 0xFFFFFFFFu;
    for (int y = first; y < last; ++y) {
      const std::uint8_t* row = image.row(y);
      for (int x = 0; x < image.width(); ++x) {
        std::uint32_t p;
        std::memcpy(&p, row + x * 4, 4);
        acc &= p;
      }
    }
    all.fetch_and(acc, std::memory_order_relaxed);
  });
  return (all.load() >> 24) == 0xFF;
}

std::string encode(const Image& image, const PngEncoding& encoding, int threads) {
  if (image.empty()) throw std::invalid_argument("An empty image cannot be written as a PNG.");
  Layout layout;
  layout.width = image.width(), layout.height = image.height();
  std::optional<parallel::ScopedThreadLimit> limit;
  if (threads > 0) limit.emplace(threads);
  layout.opaque = isOpaque(image, threads);
  layout.bpp = layout.opaque ? 3 : 4;
  layout.rowBytes = static_cast<std::size_t>(layout.width) * layout.bpp;
  layout.rowsPerBand = bandRows(layout.width, layout.opaque);
  layout.level = std::clamp(encoding.compressionLevel, 0, 9);
  layout.filters = (encoding.filters & 0xF8) ? (encoding.filters & 0xF8) : kNone;

  const int bands = (layout.height + layout.rowsPerBand - 1) / layout.rowsPerBand;
  std::vector<Band> results(static_cast<std::size_t>(bands));
  parallel::forEach(bands, 1, [&](int band) {
    Band& out = results[static_cast<std::size_t>(band)];
    try {
      if (layout.opaque) {
        encodeBand<3>(image, layout, band, bands, out);
      } else {
        encodeBand<4>(image, layout, band, bands, out);
      }
    } catch (const std::bad_alloc&) {
      out.error = "out of memory";
    } catch (const std::exception& e) {
      out.error = e.what();
    }
  });
  for (const Band& band : results)
    if (!band.error.empty()) throw std::runtime_error("PNG encoding failed: " + band.error);

  // The Adler-32 of all filtered bytes closes the zlib stream, inside the last band's chunk.
  uLong adler = adler32_z(0, nullptr, 0);
  for (const Band& band : results) adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.length));
  Band& lastBand = results.back();
  std::uint8_t trailer[4];
  putBigEndian32(trailer, static_cast<std::uint32_t>(adler));
  const std::size_t lastData = lastBand.chunk.size() - 8;
  putBigEndian32(lastBand.chunk.data(), static_cast<std::uint32_t>(lastData + 4));
  const uLong crc = crc32_z(lastBand.crc, trailer, 4);

  std::size_t total = sizeof kSignature + 25 + 12 + 8;
  for (const Band& band : results) total += band.chunk.size();
  std::string file;
  file.reserve(total);
  file.append(reinterpret_cast<const char*>(kSignature), sizeof kSignature);
  std::uint8_t header[13];
  putBigEndian32(header, static_cast<std::uint32_t>(layout.width));
  putBigEndian32(header + 4, static_cast<std::uint32_t>(layout.height));
  header[8] = 8;                          // bits per sample
  header[9] = layout.opaque ? 2 : 6;      // RGB or RGBA
  header[10] = header[11] = header[12] = 0;  // deflate, adaptive filtering, not interlaced
  appendChunk(file, "IHDR", header, sizeof header);
  for (const Band& band : results) file.append(reinterpret_cast<const char*>(band.chunk.data()), band.chunk.size());
  file.append(reinterpret_cast<const char*>(trailer), 4);
  std::uint8_t word[4];
  putBigEndian32(word, static_cast<std::uint32_t>(crc));
  file.append(reinterpret_cast<const char*>(word), 4);
  appendChunk(file, "IEND", nullptr, 0);
  return file;
}

}  // namespace tarnwick::png

#pragma once
// The bytes of an image. A still makes a dozen images of megabytes each and frees them when it is done. Taken from
// the C library's heap, they came from per-thread arenas that unmap and re-fault them on nearly every call (and
// whose growth holds up every thread faulting meanwhile), so each still paid the kernel's zeroing of fresh pages on
// one thread. Large buffers are therefore mapped here directly, and freed ones are kept for the next image of about
// their size; a kept one goes back to the system when it has waited unused for a short while.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace tarnwick::image {

// A kept buffer goes back to the system once it has waited this long unused, and so does the heap's free memory
// after the last still.
inline constexpr std::chrono::milliseconds kKeepUnusedFor{800};

// Anonymous memory mapped from the system, unmapped with its owner.
class PixelMapping {
 public:
  PixelMapping() = default;
  // Zero bytes fresh from the system; empty when the system has no memory to give.
  static PixelMapping map(std::size_t bytes);
  ~PixelMapping();
  PixelMapping(PixelMapping&& other) noexcept;
  PixelMapping& operator=(PixelMapping&& other) noexcept;
  PixelMapping(const PixelMapping&) = delete;
  PixelMapping& operator=(const PixelMapping&) = delete;

  std::uint8_t* data() const { return data_; }
  std::size_t bytes() const { return bytes_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  PixelMapping(std::uint8_t* data, std::size_t bytes) : data_(data), bytes_(bytes) {}
  std::uint8_t* data_ = nullptr;
  std::size_t bytes_ = 0;
};

class PixelBuffer {
 public:
  PixelBuffer() = default;
  // `size` zero bytes.
  explicit PixelBuffer(std::size_t size);
  ~PixelBuffer();
  PixelBuffer(PixelBuffer&& other) noexcept;
  PixelBuffer& operator=(PixelBuffer&& other) noexcept;
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  PixelBuffer copy() const;

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  // Takes `size` bytes of whatever they hold; true when they are known to be zero (small ones and fresh pages).
  bool allocate(std::size_t size);

  std::unique_ptr<std::uint8_t[]> small_;  // below the size that is mapped directly
  PixelMapping mapped_;                    // otherwise
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Bytes of freed buffers kept for reuse right now.
std::size_t keptPixelBytes();
// Bytes of kept buffers given back to the system so far, whatever gave them back.
std::uint64_t keptPixelBytesGivenBack();
// Gives every kept buffer back to the system at once, so that a test starts with none kept.
void releaseKeptPixels();

// Gives the C library's free heap memory back to the system after the same wait as a kept buffer, on the thread that
// gives those back, unless `stillUnused()` then says otherwise; a later request replaces an earlier one.
void trimHeapWhenUnused(std::function<bool()> stillUnused);

// Tests: `trim` runs where the heap would be given back, in its place; an empty one restores the real trim.
void replaceHeapTrimForTesting(std::function<void()> trim);

}  // namespace tarnwick::image

#include "platform/image/pixel_buffer.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "platform/util/no_destructor.h"
#include "platform/util/parallel_for.h"

namespace tarnwick::image {
namespace {

using Clock = std::chrono::steady_clock;

// Smaller buffers come from the heap, which serves them well.
constexpr std::size_t kMappedFrom = std::size_t{1} << 20;
// What freed buffers may hold at most: the images of a few stills, so that stills side by side reuse each other's.
constexpr std::size_t kKeptAtMost = std::size_t{256} << 20;
// A kept buffer is used for an image at most this much smaller, so reuse never holds much more than it needs.
constexpr std::size_t kLargestFitFor(std::size_t bytes) { return bytes + bytes / 2; }
// Zeroing a reused buffer is split across the pool in pieces of this size.
constexpr std::size_t kZeroPiece = std::size_t{1} << 20;

std::size_t pageRounded(std::size_t bytes) {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

class KeptBuffers {
 public:
  // The smallest kept buffer that fits `bytes` without much to spare; empty when none does.
  PixelMapping take(std::size_t bytes) {
    const std::lock_guard lock(mutex_);
    auto best = kept_.end();
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      const std::size_t size = it->mapping.bytes();
      if (size >= bytes && size <= kLargestFitFor(bytes) && (best == kept_.end() || size < best->mapping.bytes()))
        best = it;
    }
    if (best == kept_.end()) return {};
    PixelMapping found = std::move(best->mapping);
    kept_.erase(best);
    keptBytes_ -= found.bytes();
    return found;
  }

  // Keeps a freed buffer; the oldest kept ones are unmapped when they would hold more than the limit.
  void keep(PixelMapping mapping) {
    std::deque<Kept> evicted;
    {
      const std::lock_guard lock(mutex_);
      if (mapping.bytes() > kKeptAtMost) {
        evicted.push_back({std::move(mapping), {}});
        return;
      }
      keptBytes_ += mapping.bytes();
      kept_.push_back({std::move(mapping), Clock::now()});
      while (keptBytes_ > kKeptAtMost) {
        keptBytes_ -= kept_.front().mapping.bytes();
        givenBack_ += kept_.front().mapping.bytes();
        evicted.push_back(std::move(kept_.front()));
        kept_.pop_front();
      }
      startReaper();
    }
    changed_.notify_one();
  }  // the evicted ones are unmapped here, outside the lock

  void trimHeapWhenUnused(std::function<bool()> stillUnused) {
    {
      const std::lock_guard lock(mutex_);
      heapTrim_ = HeapTrim{Clock::now() + kKeepUnusedFor, std::move(stillUnused)};
      startReaper();
    }
    changed_.notify_one();
  }

  void replaceHeapTrim(std::function<void()> trim) {
    const std::lock_guard lock(mutex_);
    replacedHeapTrim_ = std::move(trim);
  }

  void releaseAll() {
    std::deque<Kept> released;
    const std::lock_guard lock(mutex_);
    released.swap(kept_);
    givenBack_ += keptBytes_;
    keptBytes_ = 0;
  }

  std::size_t bytes() const {
    const std::lock_guard lock(mutex_);
    return keptBytes_;
  }

  std::uint64_t givenBack() const {
    const std::lock_guard lock(mutex_);
    return givenBack_;
  }

 private:
  struct Kept {
    PixelMapping mapping;
    Clock::time_point since;
  };
  struct HeapTrim {
    Clock::time_point due;
    std::function<bool()> stillUnused;  // asked when due, outside the lock
  };

  void startReaper() {
    if (reaperStarted_) return;
    reaperStarted_ = true;
    std::thread([this] { reap(); }).detach();
  }

  // One thread gives back what has waited unused for kKeepUnusedFor: each kept buffer on its own, so a render that
  // goes on making images of other sizes (a video's frames) does not hold on to the ones it made while setting up,
  // and the heap's free memory once asked to.
  void reap() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !kept_.empty() || heapTrim_; });
      std::deque<Kept> released;
      const auto now = Clock::now();
      // Kept in the order they were freed.
      while (!kept_.empty() && kept_.front().since + kKeepUnusedFor <= now) {
        keptBytes_ -= kept_.front().mapping.bytes();
        givenBack_ += kept_.front().mapping.bytes();
        released.push_back(std::move(kept_.front()));
        kept_.pop_front();
      }
      std::function<bool()> trim;
      std::function<void()> replacedTrim;
      if (heapTrim_ && heapTrim_->due <= now) {
        trim = std::move(heapTrim_->stillUnused);
        heapTrim_.reset();
        replacedTrim = replacedHeapTrim_;
      }
      if (!released.empty() || trim) {
        lock.unlock();
        released.clear();
        if (trim && trim()) {
          if (replacedTrim) {
            replacedTrim();
          } else {
            malloc_trim(0);
          }
        }
        lock.lock();
        continue;
      }
      auto wake = heapTrim_ ? heapTrim_->due : Clock::time_point::max();
      if (!kept_.empty()) wake = std::min(wake, kept_.front().since + kKeepUnusedFor);
      changed_.wait_until(lock, wake);
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Kept> kept_;
  std::size_t keptBytes_ = 0;
  std::uint64_t givenBack_ = 0;      // bytes of kept buffers unmapped so far
  std::optional<HeapTrim> heapTrim_;  // the latest request only
  std::function<void()> replacedHeapTrim_;  // a test's, in place of malloc_trim
  bool reaperStarted_ = false;
};

KeptBuffers& keptBuffers() {
  static NoDestructor<KeptBuffers> instance;
  return *instance;
}

void zeroed(std::uint8_t* data, std::size_t size) {
  const int pieces = static_cast<int>((size + kZeroPiece - 1) / kZeroPiece);
  parallel::forChunks(pieces, 1, [&](int first, int last, int) {
    const std::size_t begin = static_cast<std::size_t>(first) * kZeroPiece;
    std::memset(data + begin, 0, std::min(size, static_cast<std::size_t>(last) * kZeroPiece) - begin);
  });
}

}  // namespace

PixelMapping PixelMapping::map(std::size_t bytes) {
  void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) return {};
  return PixelMapping(static_cast<std::uint8_t*>(data), bytes);
}

PixelMapping::~PixelMapping() {
  if (data_) munmap(data_, bytes_);
}

PixelMapping::PixelMapping(PixelMapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

PixelMapping& PixelMapping::operator=(PixelMapping&& other) noexcept {
  if (this != &other) {
    if (data_) munmap(data_, bytes_);
    data_ = std::exchange(other.data_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

PixelBuffer::PixelBuffer(std::size_t size) {
  if (!allocate(size)) zeroed(data_, size_);
}

bool PixelBuffer::allocate(std::size_t size) {
  size_ = size;
  if (size == 0) return true;
  if (size < kMappedFrom) {
    small_ = std::make_unique<std::uint8_t[]>(size);
    data_ = small_.get();
    return true;
  }
  const std::size_t bytes = pageRounded(size);
  mapped_ = keptBuffers().take(bytes);
  const bool fresh = !mapped_;
  if (fresh) mapped_ = PixelMapping::map(bytes);
  if (!mapped_) throw std::bad_alloc();
  data_ = mapped_.data();
  return fresh;
}

PixelBuffer::~PixelBuffer() {
  if (mapped_) keptBuffers().keep(std::move(mapped_));
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : small_(std::move(other.small_)),
      mapped_(std::move(other.mapped_)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
  if (this != &other) {
    if (mapped_) keptBuffers().keep(std::move(mapped_));
    small_ = std::move(other.small_);
    mapped_ = std::move(other.mapped_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

PixelBuffer PixelBuffer::copy() const {
  PixelBuffer copied;
  copied.allocate(size_);
  if (size_ > 0) std::memcpy(copied.data_, data_, size_);
  return copied;
}

std::size_t keptPixelBytes() { return keptBuffers().bytes(); }

std::uint64_t keptPixelBytesGivenBack() { return keptBuffers().givenBack(); }

void releaseKeptPixels() { keptBuffers().releaseAll(); }

void trimHeapWhenUnused(std::function<bool()> stillUnused) { keptBuffers().trimHeapWhenUnused(std::move(stillUnused)); }

void replaceHeapTrimForTesting(std::function<void()> trim) { keptBuffers().replaceHeapTrim(std::move(trim)); }

}  // namespace tarnwick::image

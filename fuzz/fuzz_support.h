#pragma once
// Shared by the fuzz targets: JSON text read the way the server reads a frame (nesting capped before anything
// walks it), and an anonymous in-memory file for code that wants a descriptor or a path.
#include "platform/json/json.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::fuzz {

inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The document, or nothing when it is not JSON or nests deeper than the server lets a frame nest.
inline std::optional<json::Json> parseFrameJson(std::string_view text, int maxDepth = 256) {
  bool tooDeep = false;
  json::Json value = json::Json::parse(
      text,
      [&](int depth, json::Json::parse_event_t, json::Json&) {
        if (depth <= maxDepth) return true;
        tooDeep = true;
        return false;
      },
      false);
  if (value.is_discarded() || tooDeep) return std::nullopt;
  return value;
}

// A memfd, closed with the object.
class MemoryFile {
 public:
  MemoryFile() : fd_(::memfd_create("tarnwick-fuzz", MFD_CLOEXEC)) {
    if (fd_ < 0) __builtin_trap();
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  int fd() const { return fd_; }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

  void writeAll(std::string_view text) const {
    while (!text.empty()) {
      ssize_t n = ::write(fd_, text.data(), text.size());
      if (n <= 0) __builtin_trap();
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    rewind();
  }
  std::string readAll() const {
    rewind();
    std::string text;
    char chunk[65536];
    for (ssize_t n; (n = ::read(fd_, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    return text;
  }
  void rewind() const { ::lseek(fd_, 0, SEEK_SET); }

 private:
  int fd_;
};

}  // namespace tarnwick::fuzz

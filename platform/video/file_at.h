#pragma once
// A file read at given offsets, one system call a read: walking a structure touches only its headers.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnwick::video {

class FileAt {
 public:
  explicit FileAt(const std::string& path);
  FileAt(const FileAt&) = delete;
  FileAt& operator=(const FileAt&) = delete;
  ~FileAt();
  // -1 when the file cannot be opened.
  std::int64_t size() const { return size_; }
  // Up to `count` bytes from `at`; fewer at the end of the file.
  std::string read(std::int64_t at, std::size_t count) const;

 private:
  int fd_ = -1;
  std::int64_t size_ = -1;
};

}  // namespace tarnwick::video

#pragma once
// A fresh folder under the system temporary directory, removed with everything in it when the object dies.
#include <filesystem>
#include <string>

namespace tarnwick::fixtures {

class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix = "tarnwick-test-");
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

// Writes bytes to a file, creating its folders.
void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);

}  // namespace tarnwick::fixtures

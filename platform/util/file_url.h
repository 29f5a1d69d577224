#pragma once
// File URLs as text: "file://" followed by the percent-encoded absolute path, and back.
//
// The encoding keeps the characters a URL path allows unescaped (letters, digits and "-._~!$&'()*+,;=:@/") and
// writes every other byte, UTF-8 included, as %XX with upper-case digits, so any path survives a round trip.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwick {

// A text that is not a file URL.
class FileURLError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file URL text of a path; a relative path is made absolute against the current directory first.
std::string fileURLText(const std::filesystem::path& path);

// The path of a file URL text ("file:///a%20b" or "file://localhost/a%20b"). Throws FileURLError.
std::filesystem::path pathFromFileURL(std::string_view text);

}  // namespace tarnwick

/*
 * Converts between paths and file URLs byte by byte, without interpreting UTF-8. Encoding escapes
 * whatever is outside the allowed set, including '%', '?' and '#', so decoding can treat those
 * three as syntax. Decoding checks the scheme, then the host, then the escapes.
 */
#include "platform/util/file_url.h"

#include <cctype>
#include <cstring>

namespace tarnwick {
namespace {

bool isAllowedInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating NUL, so zero is ruled out first.
  return c != 0 && std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string fileURLText(const std::filesystem::path& path) {
  const std::string absolute = path.is_absolute() ? path.string() : std::filesystem::absolute(path).string();
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "file://";
  // Unsigned, so that a byte such as 0xC3 gives the digit indexes 12 and 3 rather than a negative
  // one.
  for (unsigned char c : absolute) {
    if (isAllowedInPath(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 0xF];
    }
  }
  return out;
}

std::filesystem::path pathFromFileURL(std::string_view text) {
  constexpr std::string_view scheme = "file://";
  if (text.size() < scheme.size()) throw FileURLError("Not a file URL: " + std::string(text));
  for (size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != scheme[i]) {
      throw FileURLError("Not a file URL: " + std::string(text));
    }
  }
  std::string_view rest = text.substr(scheme.size());
  // Only the host name goes; its slash stays as the start of the path. Another host then fails the
  // next check.
  if (rest.starts_with("localhost/")) rest.remove_prefix(std::strlen("localhost"));
  if (!rest.starts_with('/')) throw FileURLError("A file URL needs an absolute path: " + std::string(text));
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    // A raw '?' or '#' ends the path; an escaped one is decoded into it.
    if (c == '?' || c == '#') break;
    if (c != '%') {
      path += c;
      continue;
    }
    if (i + 2 >= rest.size() || hexValue(rest[i + 1]) < 0 || hexValue(rest[i + 2]) < 0) {
      throw FileURLError("A file URL has a bad percent escape: " + std::string(text));
    }
    path += static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
    i += 2;
  }
  // "%00" decodes to a NUL, which would cut the path short in system calls.
  if (path.find('\0') != std::string::npos) throw FileURLError("A file URL holds a NUL byte: " + std::string(text));
  return std::filesystem::path(path);
}

}  // namespace tarnwick

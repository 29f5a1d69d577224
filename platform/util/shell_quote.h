#pragma once
#include <string>
#include <string_view>

namespace tarnwick {

// The text as one POSIX shell word: in single quotes, each single quote written as '\''.
inline std::string shellQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

}  // namespace tarnwick

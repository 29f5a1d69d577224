#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace tarnwick {

// The parts in order with `separator` between each two.
inline std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace tarnwick

#pragma once
// Catching the TarnwickMCPError an argument reader throws, and checking all four of its fields.
#include "tarnwick_mcp/server/tool_error.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

// The error `read` throws, or nothing when it throws none.
template <class Read>
std::optional<TarnwickMCPError> readerError(Read&& read) {
  try {
    read();
  } catch (const TarnwickMCPError& error) {
    return error;
  }
  return std::nullopt;
}

inline void expectReaderError(const std::optional<TarnwickMCPError>& error, const std::string& code,
                              const std::string& message, const std::vector<std::string>& suggestions) {
  ASSERT_TRUE(error.has_value()) << "expected " << code << ": " << message;
  EXPECT_EQ(error->code, code);
  EXPECT_EQ(error->message, message);
  EXPECT_EQ(error->suggestions, suggestions);
  EXPECT_FALSE(error->retryable);
}

}  // namespace tarnwick::testing

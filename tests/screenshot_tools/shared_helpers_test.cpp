/*
 * Covers small text and file helpers: splitting at characters that are neither letters nor digits,
 * recognising hexadecimal digits, and deleting files without throwing. The text cases show that
 * characters are judged by Unicode, not by byte.
 */
#include "tarnwick_mcp/screenshot_tools/shared_helpers.h"

#include "helpers/scratch_folder.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using Strings = std::vector<std::string>;

TEST(SharedHelpers, SplitOnNonAlphanumerics) {
  struct Case {
    std::string text;
    std::size_t maxSplits;
    bool omittingEmpty;
    Strings pieces;
  };
  const std::size_t all = std::numeric_limits<std::size_t>::max();
  // maxSplits counts cuts, and whatever follows the last cut stays whole, separators included.
  // When empty pieces are omitted they use up no cut: ",,a,b,c" with one cut gives "a" and "b,c".
  const Case cases[] = {
      {"saved! meal log, 3 items", all, true, {"saved", "meal", "log", "3", "items"}},
      {"--a--b--", all, true, {"a", "b"}},
      {"--a--b--", all, false, {"", "", "a", "", "b", "", ""}},
      {"a,b,c,d", 2, true, {"a", "b", "c,d"}},
      {",,a,b,c", 1, true, {"a", "b,c"}},
      {"a,b", 0, true, {"a,b"}},
      {"", all, true, {}},
      {"", all, false, {""}},
      {"café über 42", all, true, {"café", "über", "42"}},
      {"日本語・テキスト", all, true, {"日本語", "テキスト"}},
      {"e\u0301t\u00e9", all, true, {"e\u0301t\u00e9"}},  // a combining mark stays with its letter
      {"x½y", all, true, {"x½y"}},                         // other numbers count as numbers
  };
  for (const auto& c : cases)
    EXPECT_EQ(splitOnNonAlphanumerics(c.text, c.maxSplits, c.omittingEmpty), c.pieces) << c.text;
}

// Empty text passes, so a caller that needs at least one digit must check the length itself.
TEST(SharedHelpers, HexDigits) {
  EXPECT_TRUE(isHexDigits(""));
  EXPECT_TRUE(isHexDigits("09afAF"));
  EXPECT_TRUE(isHexDigits("\uFF11\uFF21"));  // full-width 1 and A
  EXPECT_FALSE(isHexDigits("0x1F"));
  EXPECT_FALSE(isHexDigits("12 34"));
  EXPECT_FALSE(isHexDigits("g"));
}

TEST(SharedHelpers, RemovalIgnoresErrors) {
  fixtures::ScratchFolder folder;
  fixtures::writeFile(folder / "a" / "b.png", "x");
  fixtures::writeFile(folder / "c.png", "y");
  removeItemIgnoringErrors(folder / "a");
  EXPECT_FALSE(std::filesystem::exists(folder / "a"));
  removeItemIgnoringErrors(folder / "missing");  // nothing happens
  // The result reports failure, not success: false after the file is deleted, true once it is
  // already gone.
  EXPECT_FALSE(removeItemIgnoringErrorsAtPath((folder / "c.png").string()));
  EXPECT_FALSE(std::filesystem::exists(folder / "c.png"));
  EXPECT_TRUE(removeItemIgnoringErrorsAtPath((folder / "c.png").string()));
}

}  // namespace
}  // namespace tarnwick

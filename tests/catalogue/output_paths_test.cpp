/*
 * Pins how output file names and folders are worked out: telling a folder from a file, stamping
 * the time, cleaning free text, building stems and joining the parts into a path. The expected
 * texts are exact, so a change in separators, padding or rounding fails here. One test creates and
 * removes a folder on disk, and another needs HOME to be set.
 */
#include "tarnwick_mcp/catalogue/output_paths.h"
#include "tarnwick_mcp/server/slug.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

TEST(OutputPaths, DirectoryPaths) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path folder = fs::temp_directory_path() / ("tarnwick-output-paths-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "file.png") << "x";
  const std::string missing = (folder / "missing").string();
  // A trailing slash in the text marks a folder even when nothing exists there. Without it the
  // disk decides, so the missing path is not a folder.
  EXPECT_TRUE(isDirectoryPath(missing + "/", missing + "/"));
  EXPECT_FALSE(isDirectoryPath(missing, missing));
  EXPECT_TRUE(isDirectoryPath(folder.string(), folder));
  EXPECT_FALSE(isDirectoryPath((folder / "file.png").string(), folder / "file.png"));
  fs::remove_all(folder);
}

TEST(OutputPaths, TimestampIsLocalTimeWithMilliseconds) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 1;
  local.tm_mday = 3;
  local.tm_hour = 9;
  local.tm_min = 5;
  local.tm_sec = 7;
  // Lets mktime work out whether daylight saving applies; a fixed value could shift the hour in
  // some time zones. Months count from 0, so tm_mon 1 is February.
  local.tm_isdst = -1;
  // 42999 microseconds must give 042: the milliseconds are cut off, not rounded to 043.
  const auto moment = std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::microseconds(42999);
  EXPECT_EQ(automaticFilenameTimestamp(moment), "2026-02-03 09.05.07.042");

  local.tm_hour = 23;
  const auto evening = std::chrono::system_clock::from_time_t(std::mktime(&local));
  EXPECT_EQ(automaticFilenameTimestamp(evening), "2026-02-03 23.05.07.000");
  EXPECT_EQ(automaticFilenameTimestamp().size(), 23u);
}

TEST(OutputPaths, SanitizedComponent) {
  struct Case {
    const char* text;
    const char* sanitized;
  };
  // White space at the ends is trimmed, while a disallowed character inside becomes a hyphen and a
  // run of them becomes one. Hyphens at the ends stay, so "  /x/  " gives "-x-".
  const Case cases[] = {
      {"Home/Settings: Dark", "Home-Settings- Dark"},
      {"a//b", "a-b"},
      {"(Draft) rev.2_final", "(Draft) rev.2_final"},
      {"Meal log\n", "Meal log"},
      {"\ta\nb\u00a0", "a-b"},
      {"  /x/  ", "-x-"},
      {"Caf\u00e9 \u65e5\u672c e\u0301", "Caf\u00e9 \u65e5\u672c e\u0301"},  // letters and marks of any script stay
      {"a*?b\tc", "a-b-c"},
      {"rocket \U0001F680 launch", "rocket - launch"},
      {"\U0001F468\u200D\U0001F469", "-"},  // several scalars, one hyphen after collapsing
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizedFilenameComponent(c.text), c.sanitized) << c.text;
  // slugScalar itself does not collapse: the two emoji and the joiner between them give three
  // hyphens.
  EXPECT_EQ(slugScalar("a\U0001F468\u200D\U0001F469b", [](char32_t c) { return c < 0x80; }), "a---b");
}

TEST(OutputPaths, Stems) {
  struct Case {
    std::optional<std::string> subject;
    std::optional<SeriesMetadata> series;
    const char* stem;
  };
  // The number is padded to two digits but not cut, so 3 gives 03 and 123 stays. An empty subject
  // counts as absent and leaves no double space, and the third and fourth series fields do not
  // show in the stem.
  const Case cases[] = {
      {"Search", SeriesMetadata{"launch", 3, std::nullopt, std::nullopt}, "launch 03 Search styled"},
      {std::nullopt, SeriesMetadata{std::nullopt, 12, std::nullopt, std::nullopt}, "12 styled"},
      {"Search", SeriesMetadata{std::nullopt, std::nullopt, 4, SeriesMode::cohesiveSeries}, "Search styled"},
      {std::nullopt, std::nullopt, "styled"},
      {"", SeriesMetadata{"set", 1, std::nullopt, std::nullopt}, "set 01 styled"},
      {"", std::nullopt, "styled"},
      {"Meal log", std::nullopt, "Meal log styled"},
      {"X", SeriesMetadata{std::nullopt, 123, std::nullopt, std::nullopt}, "123 X styled"},
  };
  for (const auto& c : cases) EXPECT_EQ(automaticFilenameStem(c.subject, "styled", c.series), c.stem);
}

TEST(OutputPaths, ExtensionsTildesAndAutomaticFiles) {
  EXPECT_EQ(pathWithExpectedExtension("/x/a.mov", "mp4"), fs::path("/x/a.mp4"));
  EXPECT_EQ(pathWithExpectedExtension("/x/a", "mp4"), fs::path("/x/a.mp4"));
  // The extension is compared without regard to case, so the caller's spelling survives.
  EXPECT_EQ(pathWithExpectedExtension("/x/a.MP4", "mp4"), fs::path("/x/a.MP4"));
  EXPECT_EQ(pathWithExpectedExtension("/x/a.b.jpg", "png"), fs::path("/x/a.b.png"));

  const char* home = std::getenv("HOME");
  // Stops the test here, because building a std::string from a null pointer below would be
  // undefined.
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(expandingTildeInPath("~"), home);
  EXPECT_EQ(expandingTildeInPath("~/Desktop/x.png"), std::string(home) + "/Desktop/x.png");
  EXPECT_EQ(expandingTildeInPath("/tmp/~x"), "/tmp/~x");
  EXPECT_EQ(expandingTildeInPath("~no-such-user-tarnwick/x"), "~no-such-user-tarnwick/x");

  // An absent part is skipped together with its space, and .png is added after .120 instead of
  // replacing it.
  EXPECT_EQ(automaticFilePath("/out", {"iPhone 17 Pro", std::nullopt, "raw", "2026-03-01 14.05.09.120"}, "png"),
            fs::path("/out/iPhone 17 Pro raw 2026-03-01 14.05.09.120.png"));
  EXPECT_EQ(automaticFilePath("/out", {"demo", "Frost styled video", "1x1"}, "mp4"),
            fs::path("/out/demo Frost styled video 1x1.mp4"));
}

}  // namespace
}  // namespace tarnwick

/*
 * Checks the values that usage events are built from: the app's install id and cached address, the
 * server's own id file, error codes in tool answers, the text rules and facts about the running
 * system. The tests that need files plant them in a scratch folder and pass that folder to the
 * probe, so the user's real settings are not read. Table cases get a new folder each, so nothing
 * stored by one case reaches the next.
 */
#include "tarnwick_mcp/analytics/analytics_probes.h"

#include "platform/settings/user_defaults.h"
#include "platform/util/uuid.h"

#include "helpers/scratch_folder.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using fixtures::readFile;
using fixtures::ScratchFolder;
using fixtures::writeFile;

// The assertion leaves only this helper when it fails; the calling test is marked as failed but
// runs on.
void setDesktopDefault(const std::filesystem::path& dir, const char* domain, const char* key, const char* value) {
  ASSERT_TRUE(settings::UserDefaults::suite(domain, dir)->setString(key, value));
}

bool isUpperCaseUUID(const std::string& text) {
  // Writing the parsed value out again and comparing it with the text is what checks the letter
  // case. The parse is tested first, so an empty result is not dereferenced.
  return text.size() == 36 && UUID::parse(text) && UUID::parse(text)->uuidString() == text;
}

TEST(AnalyticsProbes, AppInstallIDSearchesTheReleaseThenTheDebugDomain) {
  struct Case {
    const char* release;  // nullptr: not set
    const char* debug;
    std::optional<std::string> expected;
  };
  // An empty string counts as not set, so the search moves on to the debug domain, and two empty
  // strings give nothing. A value that is found comes back untrimmed, as the spaced row shows.
  const Case cases[] = {
      {nullptr, "debug-id", "debug-id"},
      {"", "debug-id", "debug-id"},
      {"release-id", "debug-id", "release-id"},
      {" spaced-id ", nullptr, " spaced-id "},
      {"", "", std::nullopt},
      {nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    ScratchFolder dir;
    if (c.release) setDesktopDefault(dir.path(), "com.mossglade.Tarnwick", "analyticsAppInstallID", c.release);
    if (c.debug) setDesktopDefault(dir.path(), "com.mossglade.Tarnwick.debug", "analyticsAppInstallID", c.debug);
    EXPECT_EQ(appInstallID(dir.path()), c.expected) << (c.release ? c.release : "-") << "/" << (c.debug ? c.debug : "-");
  }
}

TEST(AnalyticsProbes, AppInstallIDIgnoresValuesThatAreNotStrings) {
  ScratchFolder dir;
  // Written as raw JSON because setDesktopDefault() can store only strings.
  writeFile(dir / "com.mossglade.Tarnwick.json", R"({"analyticsAppInstallID": 42})");
  EXPECT_EQ(appInstallID(dir.path()), std::nullopt);
}

TEST(AnalyticsProbes, InstallFileIDReadsTrimmedTextOrStoresANewUpperCaseUUID) {
  struct Case {
    std::optional<std::string> content;  // nothing: no file
    std::optional<std::string> expected;  // nothing: a new UUID
  };
  // Blank, empty and undecodable content are treated like a missing file: each leads to a new
  // identifier.
  const Case cases[] = {
      {"0C6F3A52-1B1E-4E8B-9E59-3D1A2B3C4D5E\n", "0C6F3A52-1B1E-4E8B-9E59-3D1A2B3C4D5E"},
      {"  some other id \t\r\n", "some other id"},
      {"\xC2\xA0id\xE2\x80\xA8", "id"},  // Unicode spaces and line separators count too
      {" \n\t ", std::nullopt},
      {"", std::nullopt},
      {"\xff\xfe", std::nullopt},  // not UTF-8
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ScratchFolder home;
    const auto path = analyticsInstallFilePath(home.path());
    // Spelled out in full because an installation whose file is looked for elsewhere would lose
    // its identity.
    EXPECT_EQ(path, home / "Library/Application Support/Tarnwick/mcp-analytics-id");
    if (c.content) writeFile(path, *c.content);
    const std::string id = analyticsInstallFileID(home.path());
    if (c.expected) {
      EXPECT_EQ(id, *c.expected);
      // Compared with the raw content, so the surrounding white space must survive: reading a
      // usable file does not rewrite it.
      EXPECT_EQ(readFile(path), *c.content);  // left as it was
    } else {
      EXPECT_TRUE(isUpperCaseUUID(id)) << id;
      EXPECT_EQ(readFile(path), id);  // no line end
      // The same answer on a second call shows that the new identifier is read back from the file,
      // not made again.
      EXPECT_EQ(analyticsInstallFileID(home.path()), id);
    }
  }
}

TEST(AnalyticsProbes, AnUnwritableLibraryGivesEveryRunANewIdentifier) {
  ScratchFolder home;
  // A plain file in the folder's place blocks the creation of anything below it, even for a user
  // whom folder permissions would not stop.
  writeFile(home / "Library", "a file where the folder should be");
  const std::string first = analyticsInstallFileID(home.path());
  const std::string second = analyticsInstallFileID(home.path());
  EXPECT_TRUE(isUpperCaseUUID(first));
  EXPECT_TRUE(isUpperCaseUUID(second));
  EXPECT_NE(first, second);
}

TEST(AnalyticsProbes, InternalUsersMatchTheExcludedAddressesInAnyLetterCaseButUntrimmed) {
  const std::set<std::string> excluded = {"team@example.com", "owner@example.org"};
  struct Case {
    const char* release;
    const char* debug;
    bool internal;
  };
  // The third row has an address in the release domain that is not excluded, yet the debug one
  // still matches: both domains are looked at, unlike the install id, where the first value found
  // wins. The trailing space in the second row is enough to prevent a match.
  const Case cases[] = {
      {"Team@Example.COM", nullptr, true},
      {"team@example.com ", nullptr, false},
      {"someone@example.com", "OWNER@example.org", true},
      {nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    ScratchFolder dir;
    if (c.release) setDesktopDefault(dir.path(), "com.mossglade.Tarnwick", "analyticsCachedUserEmail", c.release);
    if (c.debug) setDesktopDefault(dir.path(), "com.mossglade.Tarnwick.debug", "analyticsCachedUserEmail", c.debug);
    EXPECT_EQ(isInternalUser(excluded, dir.path()), c.internal) << (c.release ? c.release : "-");
    // With nothing excluded nobody is internal, whatever address is stored.
    EXPECT_FALSE(isInternalUser({}, dir.path()));
  }
}

TEST(AnalyticsProbes, ToolErrorCodeReadsTheFirstEnvelopeWithAStringCode) {
  struct Case {
    std::vector<std::string> texts;
    std::optional<std::string> code;
    bool retryable;
  };
  // Texts are tried in order, and one that is not JSON, not an object or has no string code is
  // passed over. The flag is true only for a JSON true beside the chosen code: the text "true"
  // gives false, and so does the envelope whose code is 7, although its own flag is true.
  const Case cases[] = {
      {{"Plain prose.", R"({"ok":false,"error":{"code":"preset_not_found","retryable":false}})"}, "preset_not_found",
       false},
      {{R"({"error":{"code":"video_worker_timeout","retryable":true}})"}, "video_worker_timeout", true},
      {{R"({"error":{"code":"x"}})"}, "x", false},
      {{R"({"error":{"code":"x","retryable":"true"}})"}, "x", false},
      {{R"({"error":{"code":7,"retryable":true}})"}, std::nullopt, false},
      {{R"({"error":"broken"})", R"([{"error":{"code":"x"}}])", "not json"}, std::nullopt, false},
      {{R"({"error":{"code":1}})", R"({"error":{"code":"second"}})"}, "second", false},
      {{}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const ToolErrorCode result = toolErrorCode(c.texts);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.retryable, c.retryable);
  }
}

TEST(AnalyticsProbes, TextRules) {
  EXPECT_EQ(analyticsLowercased("AURORA Borealis"), "aurora borealis");
  // The literals are split because a hexadecimal escape would otherwise swallow the following C,
  // itself a hexadecimal digit.
  EXPECT_EQ(analyticsLowercased("\xC3\x89" "CLAIR"), "\xC3\xA9" "clair");  // ÉCLAIR

  EXPECT_EQ(analyticsPrefix(std::string(100, 'a'), 80), std::string(80, 'a'));
  EXPECT_EQ(analyticsPrefix("short", 80), "short");
  // A family emoji (joined by zero-width joiners) and an accent on its letter are one character each.
  const std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  const std::string accented = "e\xCC\x81";
  // The family takes 18 bytes and the accented letter 3, so a limit of 2 keeps 21 bytes. Cutting
  // by bytes or code points would tear them apart.
  EXPECT_EQ(analyticsPrefix(family + accented + "xyz", 2), family + accented);

  EXPECT_EQ(analyticsTrimmed(" \n\tid \r\n"), "id");
  EXPECT_EQ(analyticsTrimmed("  "), "");
}

TEST(AnalyticsProbes, EnvironmentProbesAnswer) {
  EXPECT_NE(operatingSystemVersionString().find("Linux"), std::string::npos);
  const auto parent = parentProcessName();
  // Must stop the test here, since the lines below dereference the value.
  ASSERT_TRUE(parent.has_value());
  EXPECT_FALSE(parent->empty());
  // A bare program name is wanted, not a path, which could reveal the user's folders.
  EXPECT_EQ(parent->find('/'), std::string::npos);
}

}  // namespace
}  // namespace tarnwick

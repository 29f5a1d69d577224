/*
 * Checks a settings store that keeps each domain in a JSON file, and the lookup of the folder it
 * lives in. Tests ask suite() for a domain inside a scratch folder, then compare what the getters
 * return with what lies on disk. suite() hands out the same object for the same file, so tests
 * that reuse the domain "d" stay apart through their separate folders. The last two tests change
 * environment variables of the whole process and restore them when the scope ends.
 */
#include "platform/settings/user_defaults.h"
#include "platform/settings/user_folders.h"

#include "helpers/scratch_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>

using tarnwick::settings::UserDefaults;
using tarnwick::fixtures::readFile;
using tarnwick::fixtures::ScratchFolder;
using tarnwick::fixtures::writeFile;
using Json = tarnwick::json::Json;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change, because the text getenv points to may not outlive setenv or
    // unsetenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  // Empty when the variable was not set before, so the destructor removes it instead of leaving an
  // empty text.
  std::optional<std::string> old_;
};

}  // namespace

TEST(UserDefaults, StoresTypedValuesInOneJsonFilePerDomain) {
  ScratchFolder dir;
  UserDefaults* defaults = UserDefaults::suite("com.example.Settings", dir.path() / "defaults");
  ASSERT_NE(defaults, nullptr);
  EXPECT_EQ(defaults->filePath(), dir.path() / "defaults" / "com.example.Settings.json");

  EXPECT_TRUE(defaults->setDouble("GrainTuning.grainScale", 1.5));
  EXPECT_TRUE(defaults->setBool("flag", true));
  EXPECT_TRUE(defaults->setString("name", "Aurora"));

  EXPECT_EQ(defaults->doubleValue("GrainTuning.grainScale"), 1.5);
  EXPECT_EQ(defaults->boolValue("flag"), true);
  EXPECT_EQ(defaults->stringValue("name"), "Aurora");
  EXPECT_FALSE(defaults->object("missing").has_value());

  // The dotted key stays one flat key in the file; it does not become a nested object.
  const Json onDisk = Json::parse(readFile(defaults->filePath()));
  EXPECT_EQ(onDisk, (Json{{"GrainTuning.grainScale", 1.5}, {"flag", true}, {"name", "Aurora"}}));
  // The mask keeps the nine read, write and execute bits, which must come to 0600: other users
  // can't read the settings.
  EXPECT_EQ(fs::status(defaults->filePath()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(UserDefaults, TypedGettersOnlyConvertBetweenNumbersAndBooleans) {
  ScratchFolder dir;
  // Written before the domain is opened, so the getters work on parsed JSON and not on values a
  // setter left in memory.
  writeFile(dir.path() / "d.json", R"({"text": "1.5", "int": 3, "zero": 0, "yes": true, "no": false, "list": [1]})");
  UserDefaults* defaults = UserDefaults::suite("d", dir.path());
  ASSERT_NE(defaults, nullptr);

  struct Case {
    const char* key;
    std::optional<double> number;
    std::optional<bool> flag;
    std::optional<std::string> text;
  };
  // The number 3 also reads as true and 0 as false, while true reads as 1.0. Text converts to
  // nothing else, and nothing converts to text.
  const Case cases[] = {
      {"text", std::nullopt, std::nullopt, "1.5"},  // a number stored as text is no number
      {"int", 3.0, true, std::nullopt},
      {"zero", 0.0, false, std::nullopt},
      {"yes", 1.0, true, std::nullopt},
      {"no", 0.0, false, std::nullopt},
      {"list", std::nullopt, std::nullopt, std::nullopt},
      {"absent", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(defaults->doubleValue(c.key), c.number) << c.key;
    EXPECT_EQ(defaults->boolValue(c.key), c.flag) << c.key;
    EXPECT_EQ(defaults->stringValue(c.key), c.text) << c.key;
  }
  EXPECT_EQ(defaults->object("list"), Json::array({1}));
}

TEST(UserDefaults, RefusesValuesItCannotStoreAndChangesNothing) {
  ScratchFolder dir;
  UserDefaults* defaults = UserDefaults::suite("d", dir.path());
  ASSERT_TRUE(defaults->setDouble("x", 2.0));
  const std::string before = readFile(defaults->filePath());

  // JSON has no form for NaN or infinity, and the check has to reach inside arrays too. The byte
  // 0xFF never occurs in UTF-8, and 0xC3 opens a two-byte character that the key leaves
  // unfinished.
  EXPECT_FALSE(defaults->setDouble("x", std::nan("")));
  EXPECT_FALSE(defaults->setDouble("x", INFINITY));
  EXPECT_FALSE(defaults->set("x", Json()));
  EXPECT_FALSE(defaults->setString("x", "\xff\xfe"));
  EXPECT_FALSE(defaults->set("x", Json::array({1.0, std::nan("")})));
  EXPECT_FALSE(defaults->setDouble("\xc3", 1.0));

  EXPECT_EQ(defaults->doubleValue("x"), 2.0);
  EXPECT_EQ(readFile(defaults->filePath()), before);
}

TEST(UserDefaults, AWriteThatCannotReachTheDiskChangesNothing) {
  ScratchFolder dir;
  // A plain file in the path makes creating the folder fail even for root, which permission bits
  // would not. The domain still opens; only the write reports the failure.
  writeFile(dir.path() / "blocker", "a file where the folder should be");
  UserDefaults* defaults = UserDefaults::suite("d", dir.path() / "blocker" / "defaults");
  ASSERT_NE(defaults, nullptr);
  int told = 0;
  auto observation = defaults->observe([&](const std::string&) { ++told; });
  EXPECT_FALSE(defaults->setDouble("x", 1.0));
  // A failed write must not linger in memory, or this process would see a value that is gone after
  // a restart.
  EXPECT_FALSE(defaults->doubleValue("x").has_value());
  EXPECT_EQ(told, 0);
}

TEST(UserDefaults, OneObjectPerDomainFileAndOnlyPlainDomainNames) {
  ScratchFolder dir;
  // The second path names the same folder in another spelling, so paths have to be normalised
  // before objects are matched.
  EXPECT_EQ(UserDefaults::suite("a.b", dir.path()), UserDefaults::suite("a.b", dir.path() / "." / ""));
  EXPECT_NE(UserDefaults::suite("a.b", dir.path()), UserDefaults::suite("a.c", dir.path()));
  for (const char* bad : {"", ".", "..", "a/b", "../x"}) EXPECT_EQ(UserDefaults::suite(bad, dir.path()), nullptr) << bad;
  // The explicit length carries the zero byte into the name; read as a C string it would be the
  // valid name "a".
  EXPECT_EQ(UserDefaults::suite(std::string("a\0b", 3), dir.path()), nullptr);
  EXPECT_EQ(UserDefaults::suite("a", fs::path()), nullptr);
}

TEST(UserDefaults, ObserversHearOfWritesUntilTheirObservationEnds) {
  ScratchFolder dir;
  UserDefaults* defaults = UserDefaults::suite("d", dir.path());
  std::vector<std::string> heard;
  {
    // The callback reads the store itself, so the change must already be visible, and the getter
    // callable, when observers are told.
    auto observation = defaults->observe([&](const std::string& key) {
      heard.push_back(key + "=" + (defaults->doubleValue(key) ? "set" : "absent"));
    });
    // The registration follows the move: the emptied source must not end it, and `moved` ends it
    // at the closing brace, before "b" is written.
    auto moved = std::move(observation);
    defaults->setDouble("a", 1.0);
    defaults->setDouble("a", 1.0);  // an equal value is still a write
    defaults->remove("a");
    defaults->remove("a");  // nothing to remove: nothing to tell
  }
  defaults->setDouble("b", 2.0);
  EXPECT_EQ(heard, (std::vector<std::string>{"a=set", "a=set", "a=absent"}));
}

TEST(UserDefaults, ReadsWhatAnotherProcessWroteAndKeepsItsKeysOnWrite) {
  ScratchFolder dir;
  UserDefaults* defaults = UserDefaults::suite("shared", dir.path());
  ASSERT_TRUE(defaults->setDouble("ours", 1.0));
  writeFile(defaults->filePath(), R"({"ours": 1, "theirs": "written elsewhere, and longer"})");
  EXPECT_EQ(defaults->stringValue("theirs"), "written elsewhere, and longer");
  // The write has to merge into what the file holds now; writing back only the keys set here would
  // drop "theirs".
  ASSERT_TRUE(defaults->setDouble("ours", 3.0));
  EXPECT_EQ(Json::parse(readFile(defaults->filePath())),
            (Json{{"ours", 3.0}, {"theirs", "written elsewhere, and longer"}}));
}

TEST(UserDefaults, ACorruptFileReadsAsEmptyAndIsMovedAsideBeforeBeingReplaced) {
  ScratchFolder dir;
  const auto path = dir.path() / "broken.json";
  // The second text is valid JSON but no object, so it has no keys to read and counts as corrupt
  // too.
  for (const char* text : {"{not json", "[1, 2]"}) {
    writeFile(path, text);
    // Without this, the copy set aside in the first round would still be there in the second.
    fs::remove(dir.path() / "broken.json.corrupt");
    UserDefaults* defaults = UserDefaults::suite("broken", dir.path());
    EXPECT_FALSE(defaults->object("x").has_value());
    ASSERT_TRUE(defaults->setDouble("x", 1.0));
    EXPECT_EQ(readFile(dir.path() / "broken.json.corrupt"), text);
    EXPECT_EQ(Json::parse(readFile(path)), (Json{{"x", 1.0}}));
  }
}

TEST(UserDefaults, ConcurrentWritersLoseNoKey) {
  ScratchFolder dir;
  UserDefaults* defaults = UserDefaults::suite("busy", dir.path());
  {
    // Leaving the inner scope joins the threads, so the file is read after the last write.
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; ++t)
      writers.emplace_back([=] {
        // Thread 2 writes k20 to k29, so no two threads share a key and an overwritten update
        // shows as fewer than 40.
        for (int i = 0; i < 10; ++i) defaults->setDouble("k" + std::to_string(t * 10 + i), i);
      });
  }
  const Json onDisk = Json::parse(readFile(defaults->filePath()));
  EXPECT_EQ(onDisk.size(), 40u);
}

TEST(UserFolders, DefaultsLiveUnderTheXdgConfigFolderElseUnderHome) {
  struct Case {
    const char* xdg;
    const char* home;
    fs::path expected;
  };
  // An empty or relative XDG_CONFIG_HOME counts as unset, and nullptr really unsets it.
  const Case cases[] = {
      {"/cfg", "/home/u", "/cfg/tarnwick/defaults"},
      {nullptr, "/home/u", "/home/u/.config/tarnwick/defaults"},
      {"", "/home/u", "/home/u/.config/tarnwick/defaults"},
      {"relative/cfg", "/home/u", "/home/u/.config/tarnwick/defaults"},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(tarnwick::settings::defaultsDirectory(), c.expected) << (c.xdg ? c.xdg : "(unset)");
    EXPECT_EQ(tarnwick::settings::homeDirectory(), "/home/u");
  }
}

TEST(UserFolders, StandardDefaultsFollowTheDefaultsFolder) {
  ScratchFolder dir;
  // Set before standard() is asked, since the file's path derives from it.
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
  UserDefaults& standard = UserDefaults::standard();
  EXPECT_EQ(standard.filePath(), dir.path() / "tarnwick" / "defaults" / "tarnwick-mcp.json");
  ASSERT_TRUE(standard.setDouble("TarnwickTapXOffset", 0.01));
  EXPECT_EQ(UserDefaults::standard().doubleValue("TarnwickTapXOffset"), 0.01);
}

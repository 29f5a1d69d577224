// The opener: deep links and command texts, the opener's outcome (output, status, launch errors, the deadline, a
// launched program that keeps the pipe), opening through the desktop app with its fallback, and the warnings.
#include "tarnwick_mcp/desktop_app/external_opener.h"

#include "desktop_fixtures.h"
#include "tarnwick_mcp/desktop_app/query_item_encoding.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

namespace tarnwick {
namespace {

using namespace testing;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// Each row pins a whole URL, so both sides of the rule are checked. Spaces, quotes, brackets, the
// newline and &, =, # and % become %XX, and a letter outside ASCII is escaped byte by byte in
// UTF-8, so é gives %C3%A9. The apostrophe and the punctuation in the fourth row pass through
// unchanged.
TEST(EditorDeepLink, EncodesThePathByTheQueryItemRules) {
  struct Case {
    std::string path, url;
  };
  const Case cases[] = {
      {"/home/me/Library/Application Support/Tarnwick/Screenshots/Demo editable.png",
       "tarnwick://open-editor?path=/home/me/Library/Application%20Support/Tarnwick/Screenshots/Demo%20editable.png"},
      {"/lib/Bob's & Co = #1 100%.png", "tarnwick://open-editor?path=/lib/Bob's%20%26%20Co%20%3D%20%231%20100%25.png"},
      {"/lib/Café 日本.mp4", "tarnwick://open-editor?path=/lib/Caf%C3%A9%20%E6%97%A5%E6%9C%AC.mp4"},
      {"/a-b_c.d~e!$()*+,;:@/?x", "tarnwick://open-editor?path=/a-b_c.d~e!$()*+,;:@/?x"},
      {"/q\"<>[]\\^`{|}\n", "tarnwick://open-editor?path=/q%22%3C%3E%5B%5D%5C%5E%60%7B%7C%7D%0A"},
  };
  for (const auto& c : cases) EXPECT_EQ(makeOpenEditorURL(c.path), c.url) << c.path;
  // Separators inside a value are escaped while the joining ones stay plain, so x&y=z becomes
  // x%26y%3Dz and cannot be read as a further item. The items keep the order they were given in.
  EXPECT_EQ(encodedQuery({{"action", "start"}, {"request_id", "a b"}, {"auth_token", "x&y=z"}}),
            "action=start&request_id=a%20b&auth_token=x%26y%3Dz");
  EXPECT_EQ(encodedQuery({}), "");
}

TEST(EditorDeepLink, CommandTextsNameTheOpenerReallyRun) {
  const std::string url = makeOpenEditorURL("/lib/Bob's & Co #1 é.png");
  {
    ScopedEnv opener("TARNWICK_OPEN_TOOL", nullptr);
    EXPECT_EQ(openerProgram(), "xdg-open");
    EXPECT_FALSE(openerAcceptsApp());
    // URL encoding leaves the apostrophe alone, so the shell quoting has to handle it: the quoted
    // text is closed, an escaped quote is added and the text is reopened, which turns Bob's into
    // Bob'\''s.
    EXPECT_EQ(openCommandText(url), "xdg-open 'tarnwick://open-editor?path=/lib/Bob'\\''s%20%26%20Co%20%231%20%C3%A9.png'");
  }
  struct Case {
    const char* configured;
    std::string word;
  };
  // The configured value is trimmed first, and a blank one counts as unset. Quotes appear just
  // where the shell needs them: the path with dots, plus and hyphen stays bare, while a space or
  // an apostrophe forces them.
  const Case cases[] = {
      {"  /usr/local/bin/my-open+2.x \n", "/usr/local/bin/my-open+2.x"},
      {"/opt/my tools/open", "'/opt/my tools/open'"},
      {"/opt/it's/open", "'/opt/it'\\''s/open'"},
      {"   ", "xdg-open"},
  };
  for (const auto& c : cases) {
    ScopedEnv opener("TARNWICK_OPEN_TOOL", c.configured);
    EXPECT_EQ(openerCommandWord(), c.word) << c.configured;
    // The bundle and the URL are quoted even when they are plain, unlike the opener's own word.
    // The blank row yields "xdg-open -a ...", so this function builds text without asking
    // openerAcceptsApp; callers have to ask that first.
    EXPECT_EQ(openThroughAppCommandText("/Apps/Bob's Tarnwick.app", "tarnwick://x"),
              c.word + " -a '/Apps/Bob'\\''s Tarnwick.app' 'tarnwick://x'");
  }
}

TEST(EditorDeepLink, FailureWarningsHaveThreeForms) {
  struct Case {
    OpenExternalResult result;
    std::string warning;
  };
  // A message that is not empty wins over the status, and the fixed sentence is used when neither
  // is there; an empty message counts as none. The closing period is added without looking at the
  // message's end, hence the two periods in the second row.
  const Case cases[] = {
      {{true, false, "x", 1, "no handler"}, "Ctx: no handler."},
      {{true, false, "x", 1, "ends with a period."}, "Ctx: ends with a period.."},
      {{true, false, "x", std::nullopt, ""}, "Ctx: open did not report a status."},
      {{true, false, "x", std::nullopt, std::nullopt}, "Ctx: open did not report a status."},
      {{true, false, "x", 1, std::nullopt}, "Ctx: open exited with status 1."},
      {{true, false, "x", -3, std::nullopt}, "Ctx: open exited with status -3."},
  };
  for (const auto& c : cases) EXPECT_EQ(openFailureWarning("Ctx", c.result), c.warning);
}

// The order of the members matters: log is built from folder, and logEnv from log. Destruction
// runs backwards, so the environment is restored before the scratch folder object goes away.
class Opener : public ::testing::Test {
 protected:
  fixtures::ScratchFolder folder{"tarnwick-opener-"};
  fs::path log = folder / "opener.log";
  ScopedEnv tool{"TARNWICK_OPEN_TOOL", kStandInOpener};
  ScopedEnv logEnv{"STAND_IN_OPENER_LOG", log.string()};
};

TEST_F(Opener, ReportsStatusAndTheCombinedTrimmedOutput) {
  struct Case {
    const char* out;
    const char* err;
    const char* exit;
    bool succeeded;
    int exitCode;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, true, 0, std::nullopt},
      {"  \n", nullptr, "0", true, 0, std::nullopt},
      {"opened\n", nullptr, "0", true, 0, "opened"},
      {nullptr, " no handler for tarnwick\n", "4", false, 4, "no handler for tarnwick"},
      {"a\n", "b\n", "1", false, 1, "a\nb"},
      {"\xff\xfe", nullptr, "2", false, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    // These live for one pass of the loop, so no setting leaks into the next case.
    ScopedEnv out("STAND_IN_OPENER_OUTPUT", c.out), err("STAND_IN_OPENER_STDERR", c.err),
        exit("STAND_IN_OPENER_EXIT", c.exit);
    const auto result = runOpenCommand({"https://example.com/a b"}, "the command");
    EXPECT_TRUE(result.requested);
    EXPECT_EQ(result.succeeded, c.succeeded);
    EXPECT_EQ(result.command, "the command");
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.message, c.message);
  }
  const auto calls = openerCalls(log);
  ASSERT_EQ(calls.size(), std::size(cases));
  // The argument with a space arrives as one argv entry, which shows that it was not split into
  // words on the way.
  EXPECT_EQ(argumentsOf(calls[0]), Strings{"https://example.com/a b"});
}

TEST_F(Opener, AnOpenerThatCannotStartIsReportedWithoutStatus) {
  ScopedEnv missing("TARNWICK_OPEN_TOOL", (folder / "no-such-opener").string());
  const auto result = runOpenCommand({"x"}, "cmd");
  EXPECT_TRUE(result.requested);
  EXPECT_FALSE(result.succeeded);
  EXPECT_FALSE(result.exitCode);
  ASSERT_TRUE(result.message);
  EXPECT_NE(result.message->find("no-such-opener"), std::string::npos) << *result.message;
  // Four of the five fields are written: the absent exit status is left out instead of appearing
  // as null.
  EXPECT_EQ(toJSON(result).size(), 4u);
}

TEST_F(Opener, AHangingOpenerIsEndedAtTheDeadline) {
  ScopedEnv hang("STAND_IN_OPENER_HANG", "1");
  const auto result = runOpenCommand({"x"}, "cmd", std::chrono::seconds(1));
  EXPECT_FALSE(result.succeeded);
  EXPECT_FALSE(result.exitCode);
  EXPECT_EQ(result.message, "the opener did not finish within 1 s");
  EXPECT_EQ(openFailureWarning("Ctx", result), "Ctx: the opener did not finish within 1 s.");
}

// The script exits at once, but its background sleep inherits standard output and keeps the pipe
// open. Waiting for end of file would therefore last as long as the sleep, so the result has to
// follow from the opener's own exit.
TEST_F(Opener, AProgramTheOpenerLaunchedCannotHoldUsByKeepingThePipe) {
  const auto script = folder / "open-and-linger";
  const auto pidFile = folder / "lingering.pid";
  // The process id is written before the script ends, so the file is complete once a successful
  // run has been reported.
  fixtures::writeFile(script, "#!/bin/sh\nsleep 60 &\necho $! > '" + pidFile.string() + "'\necho launched\n");
  ::chmod(script.c_str(), 0755);
  ScopedEnv tool2("TARNWICK_OPEN_TOOL", script.string());
  const auto result = runOpenCommand({"x"}, "cmd", std::chrono::seconds(60));
  // The sleep is killed before the checks, so it does not linger for the rest of its minute; stoi
  // stops at the newline that echo wrote.
  const pid_t lingering = std::stoi(fixtures::readFile(pidFile));
  ::kill(lingering, SIGKILL);
  EXPECT_TRUE(result.succeeded);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.message, "launched");
}

// Opening through a named app: no process search takes part.
class OpenThroughApp : public Opener {
 protected:
  fs::path bundle = makeStandInApp(folder / "Apps With Space");
  // The padding around the path must be trimmed away, as the tests below expect the bare bundle
  // path in the opener's arguments.
  ScopedEnv app{"TARNWICK_APP_PATH", "  " + bundle.string() + "\n"};

  // What the app was started with, once it holds `expected` (the opener starts the app in the background).
  std::string launched(const std::string& expected) {
    const auto path = folder / "Apps With Space/launched.txt";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      text = fs::exists(path) ? fixtures::readFile(path) : "";
      if (text.find(expected) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return text;
  }
};

TEST_F(OpenThroughApp, ATarnwickURLGoesThroughTheApp) {
  // The second URL shows that the scheme is matched without regard to case, while the URL itself
  // is passed on as it was written.
  for (const std::string url : {"tarnwick://open-editor?path=/a%20b", "TARNWICK://open-editor?path=/c"}) {
    const auto result = openInEditor(url);
    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(result.command, openerCommandWord() + " -a '" + bundle.string() + "' '" + url + "'");
  }
  const auto calls = openerCalls(log);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(argumentsOf(calls[0]), (Strings{"-a", bundle.string(), "tarnwick://open-editor?path=/a%20b"}));
  const auto text = launched("tarnwick://open-editor?path=/a%20b");
  EXPECT_NE(text.find("tarnwick://open-editor?path=/a%20b"), std::string::npos) << text;
}

TEST_F(OpenThroughApp, AFailedAttemptThroughTheAppFallsBackToAPlainOpen) {
  // This makes just the attempt with -a fail. The plain attempt that follows succeeds, and the
  // result describes that second one, so its command has no -a.
  ScopedEnv failing("STAND_IN_OPENER_APP_EXIT", "3");
  const std::string url = "tarnwick://open-editor?path=/x";
  const auto result = openInEditor(url);
  EXPECT_TRUE(result.succeeded);
  EXPECT_EQ(result.command, openerCommandWord() + " '" + url + "'");
  const auto calls = openerCalls(log);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(argumentsOf(calls[0]), (Strings{"-a", bundle.string(), url}));
  EXPECT_EQ(argumentsOf(calls[1]), Strings{url});
}

TEST_F(OpenThroughApp, OtherSchemesAreAlwaysOpenedPlainly) {
  // "tarnwickx" begins with the app's scheme, so a mere prefix comparison would wrongly send it
  // through the app.
  for (const std::string url : {"file:///tmp/a.png", "https://example.com", "tarnwickx://a", "/tmp/a.png"}) {
    const auto result = openInEditor(url);
    EXPECT_TRUE(result.succeeded);
  }
  // Two entries are the program and the target; a call through the app has four.
  for (const auto& call : openerCalls(log)) EXPECT_EQ(call.size(), 2u);
}

TEST_F(OpenThroughApp, ATildeBundlePathReachesTheOpenerExpanded) {
  ScopedEnv home("HOME", folder.path().string());
  ScopedEnv tilde("TARNWICK_APP_PATH", "~/Apps With Space/Tarnwick.app");
  const auto result = openInEditor("tarnwick://open-editor?path=/x");
  EXPECT_TRUE(result.succeeded);
  const auto calls = openerCalls(log);
  ASSERT_EQ(calls.size(), 1u);
  // Entry 0 is the program, 1 is -a and 2 the bundle. With HOME set to the scratch folder, the
  // tilde path expands to exactly the fixture's bundle.
  EXPECT_EQ(calls[0][2], bundle.string());
}

TEST_F(OpenThroughApp, TheDefaultOpenerCannotNameAnAppSoItOpensPlainly) {
  const auto bin = folder / "bin";
  fs::create_directories(bin);
  fs::create_symlink(kStandInOpener, bin / "xdg-open");
  ScopedEnv unset("TARNWICK_OPEN_TOOL", nullptr);
  ScopedEnv path("PATH", bin.string());
  const std::string url = "tarnwick://open-editor?path=/x";
  const auto result = openInEditor(url);
  EXPECT_TRUE(result.succeeded);
  EXPECT_EQ(result.command, "xdg-open '" + url + "'");
  const auto calls = openerCalls(log);
  // A single call shows that no attempt with -a came first, although TARNWICK_APP_PATH names a
  // valid bundle: without a configured opener the app is not tried.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(argumentsOf(calls[0]), Strings{url});
}

}  // namespace
}  // namespace tarnwick

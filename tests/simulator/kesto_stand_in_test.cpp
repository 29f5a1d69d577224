// The stand-in Kesto app the demo recording tests drive: its key map against the host driver's, the meal titles
// the result detection needs, the screens it steps through on taps and keys, what text recognition reads on each
// screen, and the screen file it keeps for the stand-in xcrun.
#include "support/kesto_stand_in.h"

#include "helpers/scratch_folder.h"
#include "platform/image/image_io.h"
#include "simulator/simulator_fixtures.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/simulator/host_input_driver.h"
#include "tarnwick_mcp/simulator/screen_observation.h"
#include "tarnwick_mcp/video_tools/demo_screen_observation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using stand_in::KestoOptions;
using stand_in::KestoScreen;
using stand_in::KestoStandIn;

constexpr std::uint64_t kCommand = input::kCommandFlag;
const std::string kMeal = "salmon rice bowl with avocado, cucumber, and spicy mayo";

// Presses the keys the host driver would press for the text.
void typeKeys(KestoStandIn& app, std::string_view text) {
  for (const char c : text) {
    const auto key = keyCodeForCharacter(std::string(1, c));
    // A fatal assertion in a helper returns only from the helper: a character without a key ends
    // the typing here, and the calling test goes on with what was typed so far.
    ASSERT_TRUE(key) << c;
    // The lookup gives the key code and whether Shift is needed. Shift travels as a flag on the
    // one key event, with no press of its own.
    app.key(key->first, key->second ? input::kShiftFlag : 0);
  }
}

TEST(KestoStandInKeys, EveryCharacterTheDriverTypesComesOutAsItself) {
  // Covers printable ASCII from space to tilde. Tilde is 126, so the last increment gives 127,
  // which still fits a signed char, and the loop ends.
  for (char c = ' '; c <= '~'; ++c) {
    const auto key = keyCodeForCharacter(std::string(1, c));
    ASSERT_TRUE(key) << c;
    // A round trip through two separate tables: the driver's goes from character to key, the app's
    // from key back to character. A change to one without the other fails here.
    EXPECT_EQ(stand_in::kestoKeyCharacter(key->first, key->second), c) << "code " << key->first;
  }
  // Return and Delete must give no character, or the field would insert something where it has to
  // submit or erase.
  EXPECT_FALSE(stand_in::kestoKeyCharacter(stand_in::kKestoKeyReturn, false));
  EXPECT_FALSE(stand_in::kestoKeyCharacter(stand_in::kKestoKeyDelete, false));
}

TEST(KestoStandInTitles, TitlesCarryTwoLongWordsOfTheMeal) {
  struct Case {
    std::string meal, title;
  };
  // The first meal gives Salmon and Avocado, skipping the four-letter "rice", and "bowl" moves to
  // the end. "caesar" and "honey" are dropped once two long words are found, and the repeated
  // "ramen" counts once, without its comma. With no long word, as in "rice and egg", the whole
  // text is capitalized, and empty text falls back to "Meal".
  const std::vector<Case> cases = {
      {kMeal, "Salmon Avocado Bowl"},
      {"Grilled chicken caesar salad", "Grilled Chicken Salad"},
      {"oatmeal with berries and honey", "Oatmeal Berries"},
      {"bowl of ramen, ramen noodles", "Ramen Noodles Bowl"},
      {"rice and egg", "Rice And Egg"},
      {"", "Meal"},
  };
  for (const Case& c : cases) EXPECT_EQ(stand_in::kestoMealTitle(c.meal), c.title) << c.meal;
}

class KestoStandInFlow : public ::testing::Test {
 protected:
  static KestoOptions options(int pages, int overlays) {
    KestoOptions o;
    o.onboardingPages = pages;
    o.overlays = overlays;
    // With no delay the result is due as soon as Return is pressed, so a test can read the screen
    // straight away instead of polling.
    o.calculatingSeconds = 0;
    return o;
  }
};

TEST_F(KestoStandInFlow, OnboardingAndSheetsGiveWayOnlyToTheirButtons) {
  KestoStandIn app(options(3, 2));
  // Each row is a tap and the state expected after it. The sheet button does nothing while
  // onboarding is showing, and the onboarding button does nothing once page 3 is reached. The last
  // row taps slightly off the sheet button's usual point, since the button is an area and not a
  // single spot.
  const struct Step {
    double x, y;
    int page, overlays;
  } steps[] = {
      {0.5, 0.5, 0, 2},    {0.91, 0.065, 0, 2}, {0.5, 0.92, 1, 2},   {0.5, 0.92, 2, 2},  {0.2, 0.3, 2, 2},
      {0.5, 0.92, 3, 2},   {0.5, 0.92, 3, 2},   {0.5, 0.24, 3, 2},   {0.91, 0.065, 3, 1}, {0.89, 0.07, 3, 0},
  };
  // One app takes all the taps, so the rows build on each other and their order matters.
  for (const Step& step : steps) {
    app.tap(step.x, step.y);
    const KestoScreen s = app.screen();
    EXPECT_EQ(s.onboardingPage, step.page) << step.x << "," << step.y;
    EXPECT_EQ(s.overlaysOpen, step.overlays) << step.x << "," << step.y;
    // This includes the tap at (0.5, 0.24), where the field is: under two open sheets it must not
    // get the focus.
    EXPECT_FALSE(s.focused);
  }
  app.tap(0.91, 0.065);  // the demo taps twice: a second tap on the bare screen does nothing
  // The same tap that was ignored under the sheets now reaches the field.
  app.tap(0.5, 0.24);
  EXPECT_TRUE(app.screen().focused);
}

TEST_F(KestoStandInFlow, TheFieldTakesKeysOnlyWithFocus) {
  KestoOptions o = options(0, 0);
  o.initialText = "left from before";
  KestoStandIn app(o);
  // No tap has come yet, so the typed word and the Delete after it must both be dropped and the
  // initial text stay whole.
  typeKeys(app, "lost");
  app.key(stand_in::kKestoKeyDelete, 0);
  EXPECT_EQ(app.screen().fieldText, "left from before");

  app.tap(0.5, 0.24);
  // Without a selection, Delete takes one character off the end, so focusing the field by a tap
  // neither selects nor clears its text.
  app.key(stand_in::kKestoKeyDelete, 0);
  EXPECT_EQ(app.screen().fieldText, "left from befor");
  // The command flag turns the A key into select all; no "a" may end up in the text.
  app.key(stand_in::kKestoKeyA, kCommand);
  EXPECT_TRUE(app.screen().allSelected);
  // With everything selected, a single Delete empties the field. The loop that follows then runs
  // entirely on empty text.
  app.key(stand_in::kKestoKeyDelete, 0);
  for (int i = 0; i < 140; ++i) app.key(stand_in::kKestoKeyDelete, 0);  // more Deletes than text: harmless
  EXPECT_EQ(app.screen().fieldText, "");
  EXPECT_FALSE(app.screen().allSelected);
  app.key(stand_in::kKestoKeyA, kCommand);  // nothing to select
  EXPECT_FALSE(app.screen().allSelected);

  typeKeys(app, "Hi there");
  app.key(stand_in::kKestoKeyA, kCommand);
  typeKeys(app, "X");  // typing replaces the selection
  EXPECT_EQ(app.screen().fieldText, "X");
  // This hands over a whole string without key codes. It lands after the X because typing the X
  // also ended the selection.
  app.text("yz");
  EXPECT_EQ(app.screen().fieldText, "Xyz");
  app.tap(0.5, 0.6);  // elsewhere: the field loses the focus
  typeKeys(app, "q");
  EXPECT_EQ(app.screen().fieldText, "Xyz");
}

TEST_F(KestoStandInFlow, ReturnCalculatesThenShowsTheResult) {
  KestoOptions o = options(0, 0);
  // An hour's delay keeps the result from arriving during the test, so the calculating state can
  // be checked without a race.
  o.calculatingSeconds = 3600;
  {
    // The app is destroyed at the end of this block with its result still pending, so a destructor
    // that waited out the delay would hang the test.
    KestoStandIn app(o);
    app.tap(0.5, 0.24);
    app.key(stand_in::kKestoKeyReturn, 0);  // nothing to send
    EXPECT_FALSE(app.screen().calculatingMeal);
    typeKeys(app, kMeal);
    app.key(stand_in::kKestoKeyReturn, 0);
    const KestoScreen s = app.screen();
    // Return moves the text: it leaves the field and becomes the meal being calculated, while the
    // list of meals stays empty.
    EXPECT_EQ(s.calculatingMeal, kMeal);
    EXPECT_EQ(s.fieldText, "");
    EXPECT_TRUE(s.meals.empty());
    // Exactly one entry also shows that the earlier Return on the empty field was not recorded as
    // a submission.
    EXPECT_EQ(app.submittedMeals(), std::vector<std::string>{kMeal});
  }
  for (const bool shows : {true, false}) {
    o.calculatingSeconds = 0;
    o.showsResult = shows;
    KestoStandIn app(o);
    app.tap(0.5, 0.24);
    typeKeys(app, kMeal);
    app.key(stand_in::kKestoKeyReturn, 0);
    const KestoScreen s = app.screen();
    // The two outcomes exclude each other: either the calculation has given way to a meal, or,
    // with showsResult off, it stays on the screen with no meal added.
    EXPECT_EQ(s.calculatingMeal.has_value(), !shows);
    // Fatal on a mismatch, because the first meal is indexed below.
    ASSERT_EQ(s.meals.size(), shows ? 1u : 0u);
    if (shows) {
      EXPECT_EQ(s.meals[0].title, "Salmon Avocado Bowl");
      EXPECT_EQ(s.meals[0].calories, 650);
    }
  }
}

// ---- What text recognition reads ----

struct Reading {
  SimulatorScreenObservation observation;
  std::string token;  // all texts joined, reduced to letters and digits

  // Matches one whole item exactly, case included, so a single misread character gives null. The
  // pointer leads into this reading's own items, so the Reading must be kept in a variable while
  // it is used.
  const RecognizedTextItem* item(const std::string& text) const {
    for (const auto& item : observation.recognizedItems) {
      if (item.text == text) return &item;
    }
    return nullptr;
  }
  // Looks for a fragment within single items. Only the recognized text is lowercased, so the
  // argument must already be lowercase, and a phrase split over two items is not found.
  bool mentions(const std::string& lowercase) const {
    for (const auto& item : observation.recognizedItems) {
      std::string text = item.text;
      // Taking each byte as unsigned char matters: tolower is undefined for negative values, which
      // the bytes of non-ASCII text can be where char is signed.
      std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
      if (text.find(lowercase) != std::string::npos) return true;
    }
    return false;
  }
};

class KestoStandInReading : public ::testing::Test {
 protected:
  // Draws the given state directly, without a running app, and passes it through a PNG file to the
  // same observation function that reads Simulator screenshots.
  Reading read(const KestoScreen& screen, int width = 1179, int height = 2556) {
    const fs::path file = folder / ("screen-" + std::to_string(++count) + ".png");
    writePNG(stand_in::drawKestoScreen(screen, width, height), file);
    // The token starts empty because it is built from the observation, which has to exist first.
    Reading reading{observeSimulatorScreen(file), {}};
    std::string joined;
    for (const auto& text : reading.observation.recognizedTexts()) joined += (joined.empty() ? "" : " ") + text;
    // Joining before normalizing lets a marker match even when recognition split its words into
    // several items: "Get" and "started" still give "getstarted".
    reading.token = normalizedToken(joined);
    return reading;
  }

  fixtures::ScratchFolder folder{"tarnwick-kesto-"};
  int count = 0;
};

// Written in the form of the token, lowercase and without spaces, since they are searched for in
// it as substrings.
const std::vector<std::string> kMarkers = {"welcometokesto", "getstarted", "alreadyhaveanaccount",
                                           "frictionlesscalorietracking"};

TEST_F(KestoStandInReading, EveryOnboardingPageShowsAMarker) {
  KestoScreen screen;
  screen.onboardingPages = 5;
  const Reading first = read(screen);
  for (const auto& marker : kMarkers) EXPECT_THAT(first.token, ::testing::HasSubstr(marker));
  // The screen's own page field is the loop counter, so each pass draws the next page, 1 to 4. A
  // value of 5 would equal the page count and mean that onboarding is over.
  for (screen.onboardingPage = 1; screen.onboardingPage < 5; ++screen.onboardingPage) {
    EXPECT_THAT(read(screen).token, ::testing::HasSubstr("getstarted")) << screen.onboardingPage;
  }
}

TEST_F(KestoStandInReading, SheetsAndTheEmptyFieldShowNoMarkerAndNoResult) {
  KestoScreen screen;
  for (const int sheets : {2, 1, 0}) {
    screen.overlaysOpen = sheets;
    const Reading reading = read(screen);
    for (const auto& marker : kMarkers) EXPECT_THAT(reading.token, ::testing::Not(::testing::HasSubstr(marker)));
    // The leading space matches the way "650 cal" reads, while "calor" below catches the longer
    // word. Either one on a screen without a result could be taken for a calorie figure.
    EXPECT_FALSE(reading.mentions(" cal")) << sheets;
    EXPECT_FALSE(reading.mentions("calor")) << sheets;
    EXPECT_FALSE(detectDemoResult(reading.observation, kMeal)) << sheets;
    if (sheets == 0) {
      EXPECT_TRUE(reading.item(stand_in::kKestoPlaceholder)) << ::testing::PrintToString(reading.observation.recognizedTexts());
    }
  }
}

// The field as the demo leaves it before recording (focused and empty), at screen sizes where a focus ring once
// turned the placeholder into "[ pescrte your meal": the opening frame of every recording.
TEST_F(KestoStandInReading, TheFocusedEmptyFieldReadsAsItsPlaceholder) {
  KestoScreen screen;
  screen.focused = true;
  for (const bool withResult : {false, true}) {
    screen.meals.clear();
    if (withResult) screen.meals = {{"Salmon Avocado Bowl", 650}};
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{400, 867}, {590, 1278}, {700, 1516}}) {
      const Reading reading = read(screen, width, height);
      // The item must equal the placeholder exactly, so one stray character read from the frame
      // around the field is enough to fail.
      EXPECT_TRUE(reading.item(stand_in::kKestoPlaceholder))
          << width << (withResult ? " with a result: " : ": ")
          << ::testing::PrintToString(reading.observation.recognizedTexts());
    }
  }
}

TEST_F(KestoStandInReading, TheResultRowReadsAsMealLeftOfCaloriesOnOneRow) {
  KestoScreen screen;
  screen.calculatingMeal = kMeal;
  const Reading calculating = read(screen);
  EXPECT_TRUE(calculating.item("Calculating...")) << ::testing::PrintToString(calculating.observation.recognizedTexts());
  EXPECT_TRUE(calculating.item(stand_in::kKestoPlaceholder) != nullptr);
  // The wait for a result polls with this detection, so a match on the calculating screen would
  // end it too early.
  EXPECT_FALSE(detectDemoResult(calculating.observation, kMeal));

  // Puts the state where the app would be once the result has arrived: nothing being calculated
  // and one meal in the list.
  screen.calculatingMeal.reset();
  screen.meals = {{"Salmon Avocado Bowl", 650}};
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1179, 2556}, {590, 1278}}) {
    const Reading result = read(screen, width, height);
    const auto texts = ::testing::PrintToString(result.observation.recognizedTexts());
    const RecognizedTextItem* meal = result.item("Salmon Avocado Bowl");
    const RecognizedTextItem* calories = result.item("650 cal");
    ASSERT_TRUE(meal && calories) << width << ": " << texts;
    // Boxes are fractions of the screen, so the centres may differ by about 140 px at a height of
    // 2556 and about 70 px at 1278.
    EXPECT_LT(std::abs(meal->boundingBox.midY() - calories->boundingBox.midY()), 0.055);
    EXPECT_GT(calories->boundingBox.midX(), meal->boundingBox.midX());
    EXPECT_FALSE(result.mentions("calculating"));
    EXPECT_TRUE(detectDemoResult(result.observation, kMeal));
  }
}

// ---- The screen file ----

TEST(KestoStandInScreenFile, TheStandInXcrunShowsWhatTheAppDraws) {
  StandInXcrun xcrun;
  xcrun.setDevices({{kUDID1, "iPhone 16 Pro", "Booted"}});
  fixtures::ScratchFolder folder{"tarnwick-kesto-"};
  KestoOptions o;
  o.overlays = 0;
  o.width = 240;
  o.height = 520;
  o.calculatingSeconds = 0.2;
  o.screenPath = xcrun.stateFolder() / "screens" / (std::string(kUDID1) + ".png");
  KestoStandIn app(o);
  ASSERT_TRUE(fs::exists(o.screenPath));  // the first screen is there once the app is

  SimctlClient client(xcrun.executable());
  auto expectScreenshotShows = [&](const std::string& label) {
    // The file follows the app's state with a lag. Without this wait the screenshot could still
    // show the screen from before the last key.
    ASSERT_TRUE(app.waitUntilWritten()) << label;
    const fs::path shot = folder / (label + ".png");
    client.captureScreenshot(kUDID1, shot);
    const auto taken = readImageFile(shot);
    ASSERT_TRUE(taken) << label;
    // Draws the state as it is now, so nothing may change between the wait above and this line.
    // That is why the result is awaited before the last call.
    const Image drawn = app.render();
    ASSERT_EQ(taken->width(), drawn.width());
    ASSERT_EQ(taken->height(), drawn.height());
    // The length comes from the drawn image alone, so the sizes are asserted first; a smaller
    // screenshot would be read past its end.
    EXPECT_EQ(std::memcmp(taken->data(), drawn.data(), static_cast<std::size_t>(drawn.stride()) * drawn.height()), 0)
        << label;
  };
  expectScreenshotShows("empty");
  app.tap(0.5, 0.24);
  typeKeys(app, kMeal);
  expectScreenshotShows("typed");
  app.key(stand_in::kKestoKeyReturn, 0);
  // The result comes by itself, and the file follows.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The deadline turns a result that never comes into a failed assertion below instead of an
  // endless loop.
  while (app.screen().meals.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(app.screen().meals.size(), 1u);
  expectScreenshotShows("result");
}

}  // namespace
}  // namespace tarnwick::testing

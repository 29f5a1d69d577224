/*
 * Exercises the readers that turn loosely typed JSON tool arguments into C++ values, the number
 * formatter and the preset list filters. For the readers, an absent key gives nullopt, a good
 * value gives the parsed result, and a refused one throws an error that errorOf captures and
 * expectError compares. They differ in what they refuse: the text and boolean readers treat a
 * wrong type as absent, while the numeric ones throw. Two of the list filters take a set of keys
 * already seen and add to it, so one set can serve several lists in turn.
 */
#include "TarnwickCore/model/preset.h"
#include "tarnwick_mcp/catalogue/preset_lists.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/results/guidance_records.h"
#include "tarnwick_mcp/server/tool_error.h"

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace tarnwick {
namespace {

// The error a reader throws for `arguments`, or nullopt when it throws nothing.
template <class Read>
std::optional<TarnwickMCPError> errorOf(Read read) {
  // Only TarnwickMCPError is caught. Another exception type passes through and fails the test
  // instead of looking like a refused argument.
  try {
    read();
  } catch (const TarnwickMCPError& error) {
    return error;
  }
  return std::nullopt;
}

// Must return void, because ASSERT_TRUE can only be used in such a function. A failed assertion
// leaves this helper before the optional is dereferenced, and the calling test goes on with its
// next case.
void expectError(const std::optional<TarnwickMCPError>& error, const std::string& code, const std::string& message,
                 const std::string& suggestion) {
  ASSERT_TRUE(error.has_value()) << "expected " << message;
  EXPECT_EQ(error->code, code);
  EXPECT_EQ(error->message, message);
  // The whole vector is compared, so the error must carry exactly one suggestion.
  EXPECT_EQ(error->suggestions, std::vector<std::string>{suggestion});
  EXPECT_FALSE(error->retryable);
}

TEST(ScalarArguments, NormalizedToken) {
  const std::map<std::string, std::string> cases = {
      {"Cohesive-Series", "cohesiveseries"}, {"App Store", "appstore"}, {"16:9", "169"},
      {"?!-_ .", ""},                       {"\u00C9t\u00C9", "\u00e9t\u00e9"}, {"\u0661\u0662x", "\u0661\u0662x"},
      {"STRASSE\u1E9E", "strasse\u00df"},
  };
  for (const auto& [text, token] : cases) EXPECT_EQ(normalizedToken(text), token) << text;
}

TEST(ScalarArguments, StringArgument) {
  // The blank case mixes ASCII white space with a no-break space and a line separator, so trimming
  // by ASCII rules alone would leave text behind.
  const Json arguments{{"a", "  hi there \n"}, {"empty", ""}, {"blank", " \n\t\u00a0\u2028"}, {"number", 1},
                       {"null", nullptr}, {"inner", "x\u3000"}};
  EXPECT_EQ(stringArgument("a", arguments), "hi there");
  EXPECT_EQ(stringArgument("inner", arguments), "x");  // ideographic space is white space
  // Empty, blank, wrongly typed, null and missing values all read as absent, with no error thrown.
  for (const char* key : {"empty", "blank", "number", "null", "missing"}) EXPECT_EQ(stringArgument(key, arguments), std::nullopt) << key;
  EXPECT_EQ(stringArgument("a", Json::object()), std::nullopt);
  // The arguments value may itself be null and is then treated like an empty object.
  EXPECT_EQ(stringArgument("a", Json(nullptr)), std::nullopt);
}

TEST(ScalarArguments, MediaKind) {
  EXPECT_EQ(parseMediaKind("media_kind", Json{{"media_kind", "Screenshot"}}), LibraryItemKind::screenshot);
  EXPECT_EQ(parseMediaKind("media_kind", Json{{"media_kind", " VIDEO \n"}}), LibraryItemKind::video);
  EXPECT_EQ(parseMediaKind("media_kind", Json{{"media_kind", "   "}}), std::nullopt);
  EXPECT_EQ(parseMediaKind("media_kind", Json{{"media_kind", 3}}), std::nullopt);
  // Outer spaces and case are forgiven, but an inner space is not, and the message quotes the text
  // after trimming.
  expectError(errorOf([] { parseMediaKind("media_kind", Json{{"media_kind", " screen shot "}}); }), "invalid_media_kind",
              "Unknown media_kind \"screen shot\".", "Use screenshot or video.");
  // The key read here is "kind", yet the code and message still say media_kind: they are fixed and
  // do not follow the key.
  expectError(errorOf([] { parseMediaKind("kind", Json{{"kind", "Videos"}}); }), "invalid_media_kind",
              "Unknown media_kind \"Videos\".", "Use screenshot or video.");
}

TEST(ScalarArguments, AspectRatio) {
  // The App Store name matches in any of these cases and with a space, underscore, hyphen or
  // nothing between the words. Numeric ratios need their colon, as the rejected 1x1 and 16/9 show.
  const std::map<std::string, AspectRatioPreset> accepted = {
      {"1:1", AspectRatioPreset::square},           {" 1:1\n", AspectRatioPreset::square},
      {"16:9", AspectRatioPreset::sixteenNine},     {"4:5", AspectRatioPreset::portrait},
      {"app store", AspectRatioPreset::appStoreIPhone}, {"AppStore", AspectRatioPreset::appStoreIPhone},
      {"App Store", AspectRatioPreset::appStoreIPhone}, {"app_store", AspectRatioPreset::appStoreIPhone},
      {"APP-STORE", AspectRatioPreset::appStoreIPhone}, {"9:16 ", AspectRatioPreset::nineSixteen},
  };
  for (const auto& [text, ratio] : accepted)
    EXPECT_EQ(parseAspectRatio("aspect_ratio", Json{{"aspect_ratio", text}}), ratio) << text;
  // A number is treated as absent, not as an error, which matches how stringArgument handles wrong
  // types.
  EXPECT_EQ(parseAspectRatio("aspect_ratio", Json{{"aspect_ratio", 1}}), std::nullopt);
  EXPECT_EQ(parseAspectRatio("aspect_ratio", Json{{"aspect_ratio", ""}}), std::nullopt);
  // The message quotes the trimmed text as written.
  const std::map<std::string, std::string> rejected = {{"1x1", "1x1"}, {"16/9", "16/9"}, {" app\n", "app"}};
  for (const auto& [text, shown] : rejected)
    expectError(errorOf([&] { parseAspectRatio("aspect_ratio", Json{{"aspect_ratio", text}}); }),
                "invalid_aspect_ratio", "Unknown aspect_ratio \"" + shown + "\".",
                "Use one of: 16:9, 1:1, 4:3, 9:16, App Store, 3:4, 4:5.");
}

TEST(ScalarArguments, AspectRatioArgumentLabels) {
  std::vector<std::string> labels;
  for (AspectRatioPreset ratio : allAspectRatioPresets) labels.push_back(aspectRatioArgumentLabel(ratio));
  // The argument label is "app_store", whereas the error text above and the renderable list below
  // say "App Store". Both spellings are accepted as input. The order follows
  // allAspectRatioPresets.
  EXPECT_EQ(labels, (std::vector<std::string>{"16:9", "1:1", "4:3", "9:16", "app_store", "3:4", "4:5"}));
}

TEST(ScalarArguments, PositiveInteger) {
  struct Case {
    Json value;
    std::optional<std::int64_t> result;  // nullopt: an error
    const char* message;
  };
  const char* notNumber = "count must be a number.";
  const char* notPositive = "count must be greater than 0.";
  // A whole JSON number may be written 3.0, but text must be an optional sign and digits, so "3.0"
  // and " 3" are refused. The limits are those of int64: 9223372036854775807 passes and one more
  // is "not a number". The lowest int64 does fit, so it parses and then fails as not positive.
  const Case cases[] = {
      {Json(3), 3, ""},
      {Json(3.0), 3, ""},
      {Json("3"), 3, ""},
      {Json("+3"), 3, ""},
      {Json("9223372036854775807"), INT64_MAX, ""},
      {Json(std::uint64_t{9223372036854775807ull}), INT64_MAX, ""},
      {Json(0), std::nullopt, notPositive},
      {Json(-2), std::nullopt, notPositive},
      {Json("0"), std::nullopt, notPositive},
      {Json("-2"), std::nullopt, notPositive},
      {Json("-0"), std::nullopt, notPositive},
      {Json("-9223372036854775808"), std::nullopt, notPositive},
      {Json(-9223372036854775808.0), std::nullopt, notPositive},
      {Json(2.5), std::nullopt, notNumber},
      {Json("3.0"), std::nullopt, notNumber},
      {Json(" 3"), std::nullopt, notNumber},
      {Json("3 "), std::nullopt, notNumber},
      {Json(""), std::nullopt, notNumber},
      {Json("+"), std::nullopt, notNumber},
      {Json("9223372036854775808"), std::nullopt, notNumber},
      {Json(std::uint64_t{9223372036854775808ull}), std::nullopt, notNumber},
      {Json(9223372036854775808.0), std::nullopt, notNumber},
      {Json(std::nan("")), std::nullopt, notNumber},
      {Json(true), std::nullopt, notNumber},
      {Json(nullptr), std::nullopt, notNumber},
      {Json::array({1}), std::nullopt, notNumber},
      {Json::object(), std::nullopt, notNumber},
  };
  for (const auto& c : cases) {
    // JSON has no NaN and dump() writes it as null, so floats are printed with std::to_string to
    // keep that case apart from the real null.
    SCOPED_TRACE(c.value.is_number_float() ? std::to_string(c.value.get<double>()) : c.value.dump());
    const Json arguments{{"count", c.value}};
    if (c.result) {
      EXPECT_EQ(positiveIntegerArgument("count", arguments), c.result);
    } else {
      expectError(errorOf([&] { positiveIntegerArgument("count", arguments); }), "invalid_count", c.message,
                  "Use a positive integer or omit count.");
    }
  }
  // A missing key gives nullopt, while a key holding null is an error, as the table shows.
  EXPECT_EQ(positiveIntegerArgument("count", Json::object()), std::nullopt);
  EXPECT_EQ(positiveIntegerArgument("count", Json{{"other", 1}}), std::nullopt);
}

TEST(ScalarArguments, Number) {
  struct Case {
    Json value;
    std::optional<double> result;  // nullopt: an error
    const char* message;
  };
  const char* notNumber = "zoom_scale must be a number.";
  const char* notFinite = "zoom_scale must be finite.";
  // Text may use a sign, an exponent or hex, so "0x1p3" is 1 * 2^3 = 8. It must be consumed to the
  // end: spaces, a trailing letter and even an embedded zero byte make it not a number. Text that
  // parses to infinity or NaN gets the other message, including "1e999", which overflows a double.
  const Case cases[] = {
      {Json(2), 2.0, ""},          {Json(2.0), 2.0, ""},         {Json("2"), 2.0, ""},
      {Json("0.5"), 0.5, ""},      {Json("-2"), -2.0, ""},       {Json("1e3"), 1000.0, ""},
      {Json("0x1p3"), 8.0, ""},    {Json("+1.5"), 1.5, ""},      {Json(std::uint64_t{1} << 63), 9223372036854775808.0, ""},
      {Json("2x"), std::nullopt, notNumber},  {Json(" 2"), std::nullopt, notNumber},
      {Json("2 "), std::nullopt, notNumber},  {Json("\t2"), std::nullopt, notNumber},
      {Json("1,5"), std::nullopt, notNumber}, {Json(""), std::nullopt, notNumber},
      {Json(true), std::nullopt, notNumber},  {Json(nullptr), std::nullopt, notNumber},
      {Json::array(), std::nullopt, notNumber},
      {Json(std::string("2\0", 2)), std::nullopt, notNumber},
      {Json("inf"), std::nullopt, notFinite}, {Json("-Infinity"), std::nullopt, notFinite},
      {Json("nan"), std::nullopt, notFinite}, {Json("NAN"), std::nullopt, notFinite},
      {Json("1e999"), std::nullopt, notFinite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    const Json arguments{{"zoom_scale", c.value}};
    if (c.result) {
      EXPECT_EQ(numberArgument("zoom_scale", arguments), c.result);
    } else {
      expectError(errorOf([&] { numberArgument("zoom_scale", arguments); }), "invalid_zoom_scale", c.message,
                  "Use a numeric value or omit zoom_scale.");
    }
  }
  // Null as the whole arguments value means that nothing was passed. Null as the value of the key
  // is refused above.
  EXPECT_EQ(numberArgument("zoom_scale", Json(nullptr)), std::nullopt);
  EXPECT_EQ(numberArgument("zoom_scale", Json::object()), std::nullopt);
}

// Sets the process's numbers to the German locale compiled into the build folder (tests/CMakeLists.txt) and
// puts back what was there. setlocale reads LOCPATH on every call, so only this one finds the build's locales.
class DecimalCommaLocale {
 public:
  // previous_ is filled by its default initializer before this body runs, so it holds the locale
  // in force before the change.
  DecimalCommaLocale() {
    const char* path = std::getenv("LOCPATH");
    // Copied into a string because the setenv call below may invalidate the pointer from getenv.
    // An empty optional means that the variable was not set, so it is later removed rather than
    // set to empty text.
    if (path) previousPath_ = path;
    ::setenv("LOCPATH", TARNWICK_TEST_LOCALE_DIR, 1);
    // setlocale returns null and leaves the locale alone when it cannot find the name. The result
    // is kept so that the test can stop with a clear message.
    set_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    if (previousPath_) {
      ::setenv("LOCPATH", previousPath_->c_str(), 1);
    } else {
      ::unsetenv("LOCPATH");
    }
  }
  // The locale belongs to the whole process, so without this the tests that run later would format
  // and parse with a decimal comma.
  ~DecimalCommaLocale() { std::setlocale(LC_NUMERIC, previous_.c_str()); }
  // A copy would restore the locale a second time, at the end of its own lifetime.
  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

  bool set() const { return set_; }

 private:
  // Passing nullptr only queries the current name. It is copied because later setlocale calls may
  // overwrite the returned buffer.
  std::string previous_ = std::setlocale(LC_NUMERIC, nullptr);
  std::optional<std::string> previousPath_;
  bool set_ = false;
};

TEST(ScalarArguments, NumbersIgnoreTheProcessLocale) {
  // Has to be a named variable: an unnamed temporary would put the old locale back at the end of
  // this statement.
  const DecimalCommaLocale locale;
  ASSERT_TRUE(locale.set()) << "no de_DE.UTF-8 in " TARNWICK_TEST_LOCALE_DIR " (the build makes it with localedef "
                               "from the locales package)";
  // Proves that the comma is really in force. Otherwise the checks below would pass without
  // testing anything.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  // A parser that follows the locale would stop at the point and read only "0". The next line
  // checks the reverse, that the locale's own "0,5" is still refused.
  EXPECT_EQ(numberArgument("x", Json{{"x", "0.5"}}), 0.5);
  EXPECT_TRUE(errorOf([] { numberArgument("x", Json{{"x", "0,5"}}); }).has_value());
  EXPECT_EQ(shortestNumberText(0.25), "0.25");
}

TEST(ScalarArguments, Bool) {
  // Only real JSON booleans count. The text "true" and the number 1 read as absent and raise no
  // error, unlike the wrong types given to the numeric readers.
  const Json arguments{{"t", true}, {"f", false}, {"yes", "yes"}, {"text", "true"}, {"one", 1}, {"null", nullptr}};
  EXPECT_EQ(boolArgument("t", arguments), true);
  EXPECT_EQ(boolArgument("f", arguments), false);
  for (const char* key : {"yes", "text", "one", "null", "missing"}) EXPECT_EQ(boolArgument(key, arguments), std::nullopt) << key;
}

TEST(ScalarArguments, MaxDimension) {
  const char* range = "max_dimension must be greater than 0 and no more than 8000.";
  const char* rangeSuggestion = "1600 is a good review default; omit max_dimension for full output.";
  struct Case {
    Json value;
    std::optional<double> result;
    const char* message;
  };
  // The upper limit is inclusive, so 8000 passes and 8000.5 does not. Infinity and NaN get the
  // range message here, not the "must be finite" one of numberArgument.
  const Case cases[] = {
      {Json(8000), 8000.0, ""},       {Json(1200.5), 1200.5, ""},     {Json("1600"), 1600.0, ""},
      {Json(0.001), 0.001, ""},       {Json(0), std::nullopt, range}, {Json(-5), std::nullopt, range},
      {Json(8000.5), std::nullopt, range}, {Json("inf"), std::nullopt, range}, {Json("nan"), std::nullopt, range},
      {Json("big"), std::nullopt, "max_dimension must be a number."},
      {Json(false), std::nullopt, "max_dimension must be a number."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    const Json arguments{{"max_dimension", c.value}};
    if (c.result) {
      EXPECT_EQ(parseMaxDimension(arguments), c.result);
    } else {
      // The two messages come with different suggestions. The std::string makes this a comparison
      // of contents, since comparing two char pointers would compare addresses.
      const bool isRange = std::string(c.message) == range;
      expectError(errorOf([&] { parseMaxDimension(arguments); }), "invalid_max_dimension", c.message,
                  isRange ? rangeSuggestion : "Use a value like 1600 or omit max_dimension.");
    }
  }
  EXPECT_EQ(parseMaxDimension(Json::object()), std::nullopt);
}

TEST(ScalarArguments, ShortestNumberText) {
  // The text is the shortest that reads back as the same double, with ".0" added to whole numbers.
  // Exponents start below 0.0001 and at 1e16, and have at least two digits, so 0.00001 gives
  // "1e-05".
  const std::map<double, std::string> cases = {
      {20.0, "20.0"},     {14.0, "14.0"},          {0.3, "0.3"},          {0.25, "0.25"},
      {0.00001, "1e-05"}, {0.0001, "0.0001"},      {0.000123, "0.000123"}, {1.5e-7, "1.5e-07"},
      {0.0, "0.0"},       {-2.5, "-2.5"},          {1.0, "1.0"},           {100.0, "100.0"},
      {1759.9999999999998, "1759.9999999999998"}, {9007199254740992.0, "9007199254740992.0"},
      {1e16, "1e+16"},    {1.25e300, "1.25e+300"}, {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(shortestNumberText(value), text);
  // Kept out of the map because -0.0 equals 0.0 as a key and would be dropped as a duplicate. NaN
  // cannot be a key either, since it breaks the ordering that std::map needs.
  EXPECT_EQ(shortestNumberText(-0.0), "-0.0");
  EXPECT_EQ(shortestNumberText(std::nan("")), "nan");
  EXPECT_EQ(shortestNumberText(-INFINITY), "-inf");
}

// Builds a preset whose id depends only on idByte, so two calls with the same number give equal
// ids. Only the low byte is kept, so numbers should stay within 0 to 255.
Preset presetWith(int idByte, std::vector<std::string> ratios = {}) {
  Preset preset;
  std::array<std::uint8_t, 16> bytes{};
  bytes[15] = static_cast<std::uint8_t>(idByte);
  preset.id = UUID(bytes);
  // The ratio count in the name tells apart presets that share an id: presetWith(1) is "p1-0" and
  // presetWith(1, {"9:16"}) is "p1-1".
  preset.name = "p" + std::to_string(idByte) + "-" + std::to_string(ratios.size());
  for (const auto& ratio : ratios) preset.ratioConfigs[ratio] = PresetConfig{};
  return preset;
}

TEST(PresetLists, ExcludingIDsKeepsFirstOfEach) {
  const std::vector<Preset> presets{presetWith(1), presetWith(2), presetWith(1, {"9:16"}), presetWith(3), presetWith(1)};
  std::set<UUID> seen;
  // The ids run 1, 2, 1, 3, 1. The first of each is kept in input order, so "p1-1" is dropped in
  // favour of "p1-0", and the set gains the three ids.
  const auto kept = presetsExcludingIDs(presets, seen);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].name, "p1-0");
  EXPECT_EQ(kept[1].name, "p2-0");
  EXPECT_EQ(kept[2].name, "p3-0");
  EXPECT_EQ(seen.size(), 3u);

  // With id 1 already in the set, all three presets that carry it are skipped, leaving 2 and 3.
  std::set<UUID> holding{presetWith(1).id};
  EXPECT_EQ(presetsExcludingIDs(presets, holding).size(), 2u);
}

TEST(PresetLists, RenderableAspectRatios) {
  EXPECT_TRUE(renderableAspectRatios(presetWith(1)).empty());
  // A single stored ratio is enough to make all seven renderable, while a preset with no ratio
  // configs gives an empty list.
  EXPECT_EQ(renderableAspectRatios(presetWith(1, {"9:16"})),
            (std::vector<std::string>{"16:9", "1:1", "4:3", "9:16", "App Store", "3:4", "4:5"}));
}

TEST(PresetLists, FirstSummaryPerFamily) {
  std::vector<PresetSummary> summaries(5);
  // One entry for each summary, named a to e in the loop below. The second has no family at all.
  const std::vector<std::optional<std::string>> families{"bloom", std::nullopt, "frost", "bloom", "sky"};
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    summaries[i].name = std::string(1, static_cast<char>('a' + i));
    summaries[i].familyId = families[i];
  }
  // Starts with "sky" taken, so e is skipped. b has no family and is dropped, d repeats bloom, and
  // a and c remain. The set ends with the two new families added.
  std::set<std::string> seen{"sky"};
  const auto kept = firstSummaryPerFamily(summaries, seen);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].name, "a");
  EXPECT_EQ(kept[1].name, "c");
  EXPECT_EQ(seen, (std::set<std::string>{"bloom", "frost", "sky"}));
}

}  // namespace
}  // namespace tarnwick

/*
 * Checks the texts and records that surround a framing solve: the note that translates legacy
 * settings into a framing statement, the prefix on warnings, and the sidecar echo. The migration
 * tests build a PresetConfig, ask for the note and compare the statement cut out of it. The echo
 * tests combine what the caller asked for with what the solver returned, first with hand-made
 * solutions and then through a real parse and solve.
 */
#include "tarnwick_mcp/catalogue/framing_texts.h"

#include "TarnwickCore/model/device_mockup.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using Edge = EdgeBreathingPolicy::Edge;

// The focus is in percent of the content, so 50 means the middle. A focus left out stays empty,
// which the note treats as centred. The other settings keep their defaults.
PresetConfig zoomed(double zoom, std::optional<double> fx = std::nullopt, std::optional<double> fy = std::nullopt) {
  PresetConfig config;
  config.zoomLevel = zoom;
  config.focusX = fx;
  config.focusY = fy;
  return config;
}

// The framing statement inside the migration sentence.
std::string statement(const std::string& note) {
  // The note must contain both markers, since neither search result is checked. The 10 is the
  // length of the opening marker, so the cut starts just after the brace.
  const auto open = note.find("framing: {");
  const auto close = note.find("} — ");
  return note.substr(open + 10, close - open - 10);
}

TEST(FramingTexts, MigrationNoteExample) {
  // Zoom 2 shows half the width and height. Around a focus of 50 and 30 percent the window starts
  // at 0.50 - 0.25 = 0.250 across and 0.30 - 0.25 = 0.050 down.
  EXPECT_EQ(legacyFramingMigrationNote({"zoom_scale", "edge_breathing"}, zoomed(2, 50, 30), 0.08,
                                       AspectRatioPreset::square),
            "migration: zoom_scale, edge_breathing are the legacy framing surface. The equivalent Model A call is "
            "framing: {\"show\": [0.250, 0.050, 0.500, 0.500], \"margin\": 0.08} — one statement (show/margin/place) "
            "replaces zoom/padding/edge_breathing, with equidistant margins and the corner no-crop rule built in.");
  const std::string single =
      legacyFramingMigrationNote({"composition"}, std::nullopt, std::nullopt, AspectRatioPreset::square);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  // One parameter takes "is" where several take "are".
  EXPECT_EQ(single.rfind("migration: composition is the legacy framing surface.", 0), 0u);
  EXPECT_EQ(statement(single), "\"show\": \"full-device\"");
}

TEST(FramingTexts, MigrationShowPart) {
  struct Case {
    std::optional<PresetConfig> config;
    const char* show;
  };
  // The window side is 1 / zoom: 1.02 gives 0.980 with an origin of 0.010, while 1.01 still counts
  // as the full device. Zoom 6 would give 0.167 but the side stops at 0.250. A window near an edge
  // is pushed back inside: focus 95 at zoom 2 would start at 0.70 and is held at 0.500.
  const Case cases[] = {
      {std::nullopt, "\"show\": \"full-device\""},
      {PresetConfig{}, "\"show\": \"full-device\""},
      {zoomed(1), "\"show\": \"full-device\""},
      {zoomed(1.01), "\"show\": \"full-device\""},
      {zoomed(1.02), "\"show\": [0.010, 0.010, 0.980, 0.980]"},
      {zoomed(6), "\"show\": [0.375, 0.375, 0.250, 0.250]"},
      {zoomed(2, 95, 95), "\"show\": [0.500, 0.500, 0.500, 0.500]"},
      {zoomed(2, 0, std::nullopt), "\"show\": [0.000, 0.250, 0.500, 0.500]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(statement(legacyFramingMigrationNote({"zoom_scale"}, c.config, std::nullopt, AspectRatioPreset::square)),
              c.show);
}

TEST(FramingTexts, MigrationMarginAndPlaceParts) {
  // The same config serves the three calls below; what changes is the list of named parameters and
  // the explicit margin. The first result is 434.88 / 4493.76 = 0.097, printed as 0.10, and
  // bottomLeading becomes left.
  PresetConfig config;
  config.devicePadding = 0.12;
  config.contentAlignment = ContentAlignment::bottomLeading;
  // 0.12 of the 3624-point frame height on a 1:1 canvas of 3624 + 2 x 434.88 points.
  EXPECT_EQ(statement(legacyFramingMigrationNote({"style_overrides.device_padding", "style_overrides.content_alignment"},
                                                 config, std::nullopt, AspectRatioPreset::square)),
            "\"show\": \"full-device\", \"margin\": 0.10, \"place\": \"left\"");
  // The explicit margin wins over the padding.
  EXPECT_EQ(statement(legacyFramingMigrationNote({"style_overrides.device_padding"}, config, 0.125,
                                                 AspectRatioPreset::square)),
            "\"show\": \"full-device\", \"margin\": 0.12");
  // Settings the caller did not name stay out of the statement.
  EXPECT_EQ(statement(legacyFramingMigrationNote({"zoom_scale"}, config, std::nullopt, AspectRatioPreset::square)),
            "\"show\": \"full-device\"");

  struct Case {
    ContentAlignment alignment;
    const char* place;
  };
  // A corner alignment keeps its horizontal side, so topTrailing and bottomTrailing both become
  // right. Centre adds no place part at all.
  const Case cases[] = {
      {ContentAlignment::top, ", \"place\": \"top\""},          {ContentAlignment::bottom, ", \"place\": \"bottom\""},
      {ContentAlignment::leading, ", \"place\": \"left\""},     {ContentAlignment::topTrailing, ", \"place\": \"right\""},
      {ContentAlignment::bottomTrailing, ", \"place\": \"right\""}, {ContentAlignment::center, ""},
  };
  for (const auto& c : cases) {
    PresetConfig aligned;
    aligned.contentAlignment = c.alignment;
    EXPECT_EQ(statement(legacyFramingMigrationNote({"style_overrides.content_alignment"}, aligned, std::nullopt,
                                                   AspectRatioPreset::nineSixteen)),
              std::string("\"show\": \"full-device\"") + c.place);
  }
}

TEST(FramingTexts, PrefixOnlyWithAFramingArgument) {
  const std::vector<std::string> warnings = {"a", "b"};
  EXPECT_EQ(prefixFramingWarnings(warnings, std::nullopt), warnings);
  // A default parse result is enough to add the prefix: what counts is that framing was given, not
  // what it holds.
  EXPECT_EQ(prefixFramingWarnings(warnings, FramingArgParse{}),
            (std::vector<std::string>{"framing: a", "framing: b"}));
  EXPECT_TRUE(prefixFramingWarnings({}, FramingArgParse{}).empty());
}

TEST(FramingTexts, SidecarEcho) {
  FramingArgParse framing;
  framing.showDisplay = "top_half";
  framing.marginDisplay = 0.7;
  framing.placeDisplay = "left";

  FramingSolver::Solution solution;
  // The short side is 1000, so the left margin of 150 must come out as 0.15; dividing by the width
  // would give 0.075.
  solution.canvas = {2000, 1000};
  solution.scale = 0.42;
  // Listed out of alphabetical order on purpose: the echo must return bottom, right, top.
  solution.bleedEdges = {Edge::top, Edge::right, Edge::bottom};
  solution.margins = {{Edge::left, 150}};
  solution.marginFraction = 0.15;
  solution.requestedShowRect = CGRect(0, 0, 1, 0.5);
  solution.visibleContentRect = CGRect(0.1, 0, 0.9, 0.6);
  solution.snaps = {{Edge::bottom, FramingSolver::CornerSnap::Resolution::deepened},
                    {Edge::right, FramingSolver::CornerSnap::Resolution::fullEdge}};
  solution.zoomEquivalent = {2, 0.5, 0.25};

  const FramingSidecarEcho echo = makeFramingSidecarEcho(framing, solution);
  EXPECT_EQ(echo.show, "top_half");
  // The requested margin and the solved marginFraction are separate fields, so 0.7 here stands
  // beside 0.15 below.
  EXPECT_EQ(echo.margin, 0.7);
  EXPECT_EQ(echo.place, "left");
  EXPECT_EQ(echo.resolvedShowRect, (std::vector<double>{0, 0, 1, 0.5}));
  EXPECT_EQ(echo.visibleContentRect, (std::vector<double>{0.1, 0, 0.9, 0.6}));
  EXPECT_EQ(echo.bleedEdges, (std::vector<std::string>{"bottom", "right", "top"}));
  EXPECT_EQ(echo.airMarginFractions, (std::map<std::string, double>{{"left", 0.15}}));
  EXPECT_EQ(echo.marginFraction, 0.15);
  EXPECT_EQ(echo.deviceScale, 0.42);
  EXPECT_EQ(echo.zoomEquivalentScale, 2);
  EXPECT_EQ(echo.zoomEquivalentFocusX, 0.5);
  EXPECT_EQ(echo.zoomEquivalentFocusY, 0.25);
  EXPECT_EQ(echo.snaps, (std::vector<std::string>{"bottom: deepened", "right: fullEdge"}));

  FramingSolver::Solution bare;
  // No canvas size is set, and both margins must then come back as 0 with their edges still
  // listed. Fields with nothing to report stay empty instead of holding empty lists.
  bare.margins = {{Edge::top, 10}, {Edge::left, 20}};
  const FramingSidecarEcho plain = makeFramingSidecarEcho(FramingArgParse{{}, "full-device", {}, {}}, bare);
  EXPECT_FALSE(plain.snaps);
  EXPECT_FALSE(plain.margin);
  EXPECT_FALSE(plain.place);
  EXPECT_FALSE(plain.resolvedShowRect);
  EXPECT_EQ(plain.airMarginFractions, (std::map<std::string, double>{{"left", 0}, {"top", 0}}));
}

TEST(FramingTexts, EchoOfARealSolve) {
  const auto framing = parseFraming(Json{{"framing", {{"show", "top-half"}, {"margin", 0.6}}}});
  ASSERT_TRUE(framing);
  const auto device = FramingSolver::DeviceGeometry::from(DeviceMockup::iPhone17Pro(), true);
  const auto solution = FramingSolver::solve(framing->request, {1600, 1600}, device);
  const auto echo = makeFramingSidecarEcho(*framing, solution);
  EXPECT_EQ(echo.margin, 0.6);               // as the agent asked
  EXPECT_EQ(echo.marginFraction, 0.45);      // as the solve clamped it
  // The solver's own warning carries no prefix; it is added here because the parse result is
  // present.
  const auto warnings = prefixFramingWarnings(solution.warnings, framing);
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings.front(), "framing: margin 0.60 was clamped to 0.45 (valid range 0...0.45).");
}

}  // namespace
}  // namespace tarnwick

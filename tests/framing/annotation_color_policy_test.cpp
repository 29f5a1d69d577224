/*
 * Checks which signal colour is suggested for annotations on a screen with given accents, and the
 * exact sentence that justifies it. The candidates rank red, blue, green, and the first one at
 * least 60 degrees of hue from every accent is taken. If none is that clear, the one with the
 * widest clearance wins and the sentence asks for a check on the render. Hue distance is tested on
 * its own as well, because the choice rests on measuring it round the colour wheel.
 */
#include "TarnwickCore/framing/annotation_color_policy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace tarnwick;
using Accent = ScreenContentAnalyzer::Accent;

TEST(AnnotationColorPolicy, ChoosesAndExplains) {
  struct Case {
    const char* what;
    std::vector<Accent> accents;
    AnnotationColorPolicy::Suggestion expected;
  };
  // The messages imply hue 3 for red, 210 for blue and 135 for green. With accents at 10 and 200,
  // red is 7 away and blue 10, while green is 65 from the nearer one and so clear. The reported
  // distance is rounded: 37.5 appears as 38. On a tie the earlier entry wins, for signal colours
  // and accents alike.
  const Case cases[] = {
      {"no accents",
       {},
       {"#FF3B30", "signal red",
        "signal red is the measured annotation winner (round 009: it beat app-accent purple, white, and near-black — "
        "neutrals blend with UI text); no competing accent detected"}},
      {"violet far from red",
       {{"violet", 270, 0.2}},
       {"#FF3B30", "signal red",
        "signal red is the measured annotation winner (round 009: it beat app-accent purple, white, and near-black — "
        "neutrals blend with UI text); the screen's violet accent sits 93° away, so it will not read as part of the "
        "app"}},
      {"red across 0 degrees",
       {{"red", 350, 0.1}},
       {"#0A84FF", "signal blue",
        "signal red is only 13° from the screen's red accent — an accent-adjacent annotation reads as part of the app "
        "(round 009), so use signal blue instead (contrast-rule inference, not directly preference-tested)"}},
      {"red and blue choose green",
       {{"red", 10, 0.3}, {"blue", 200, 0.1}},
       {"#30D158", "signal green",
        "signal red is only 7° from the screen's red accent; signal blue is only 10° from the screen's blue accent — "
        "an accent-adjacent annotation reads as part of the app (round 009), so use signal green instead "
        "(contrast-rule inference, not directly preference-tested)"}},
      {"exactly 60 degrees is clear",
       {{"yellow", 63, 0.1}},
       {"#FF3B30", "signal red",
        "signal red is the measured annotation winner (round 009: it beat app-accent purple, white, and near-black — "
        "neutrals blend with UI text); the screen's yellow accent sits 60° away, so it will not read as part of the "
        "app"}},
      {"every hue taken",
       {{"red", 3, 0.1}, {"green", 135, 0.1}, {"blue", 210, 0.1}},
       {"#FF3B30", "signal red",
        "every signal hue sits near a detected accent — signal red has the most hue clearance (0° from the red "
        "accent); verify contrast on the render (round 009: annotations must contrast, never echo the screen palette; "
        "neutrals blend with UI text)"}},
      {"most clearance wins when all are near",
       {{"orange", 40, 0.1}, {"teal", 172.5, 0.1}},
       // red 37 from orange, blue 37.5 from teal, green 37.5 from teal: blue is first among the widest.
       {"#0A84FF", "signal blue",
        "every signal hue sits near a detected accent — signal blue has the most hue clearance (38° from the teal "
        "accent); verify contrast on the render (round 009: annotations must contrast, never echo the screen palette; "
        "neutrals blend with UI text)"}},
      {"equal distances name the earlier accent",
       {{"pink", 333, 0.1}, {"orange", 33, 0.1}},
       {"#0A84FF", "signal blue",
        "signal red is only 30° from the screen's pink accent — an accent-adjacent annotation reads as part of the app "
        "(round 009), so use signal blue instead (contrast-rule inference, not directly preference-tested)"}},
      {"hues that are not numbers are passed over",
       {{"red", std::nan(""), 0.5}, {"violet", 270, 0.2}},
       {"#FF3B30", "signal red",
        "signal red is the measured annotation winner (round 009: it beat app-accent purple, white, and near-black — "
        "neutrals blend with UI text); the screen's violet accent sits 93° away, so it will not read as part of the "
        "app"}},
  };
  for (const auto& c : cases) {
    // The whole suggestion is compared, so a changed word in the explanation fails as surely as a
    // changed colour.
    EXPECT_EQ(AnnotationColorPolicy::suggest(c.accents), c.expected) << c.what;
  }
}

TEST(AnnotationColorPolicy, HueDistanceGoesRoundTheWheel) {
  struct Case {
    double a, b, distance;
  };
  // The shorter way round counts: 3 to 350 is 347 one way and 13 the other, in either argument
  // order. Full turns drop out, so 10 and 730, two turns apart, give 0.
  const Case cases[] = {{3, 350, 13}, {350, 3, 13}, {0, 180, 180}, {10, 730, 0}, {-30, 30, 60}, {3, 270, 93}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(AnnotationColorPolicy::hueDistance(c.a, c.b), c.distance);
}

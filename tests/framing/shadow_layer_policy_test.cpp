/*
 * Checks two small numeric policies: one derives a pair of shadow layers from a radius and an
 * opacity, the other decides whether a changed padding deserves a warning. Both are plain
 * functions fed from tables of cases, with no state carried between cases.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "TarnwickCore/framing/padding_warning_policy.h"
#include "TarnwickCore/framing/shadow_layer_policy.h"

namespace ShadowLayerPolicy = tarnwick::ShadowLayerPolicy;
namespace PaddingWarningPolicy = tarnwick::PaddingWarningPolicy;

TEST(ShadowLayerPolicy, DerivesContactAndAmbientLayers) {
  struct Case {
    double radius, opacity;
    ShadowLayerPolicy::Layer contact, ambient;
  };
  // Blur and offset scale with the radius, and layer opacity with the given opacity: 10 and 0.5
  // give a contact layer of 0.38 * 10 and 0.95 * 0.5. In the second row opacity 2 counts as 1.
  const Case cases[] = {
      {10, 0.5, {3.8, 0.475, 2.2}, {16, 0.225, 5.5}},
      {10, 2, {3.8, 0.95, 2.2}, {16, 0.45, 5.5}},
  };
  for (const auto& c : cases) {
    const auto layers = ShadowLayerPolicy::derive(c.radius, c.opacity);
    ASSERT_TRUE(layers);
    EXPECT_DOUBLE_EQ(layers->contact.blurRadius, c.contact.blurRadius);
    EXPECT_DOUBLE_EQ(layers->contact.opacity, c.contact.opacity);
    EXPECT_DOUBLE_EQ(layers->contact.downwardOffset, c.contact.downwardOffset);
    EXPECT_DOUBLE_EQ(layers->ambient.blurRadius, c.ambient.blurRadius);
    EXPECT_DOUBLE_EQ(layers->ambient.opacity, c.ambient.opacity);
    EXPECT_DOUBLE_EQ(layers->ambient.downwardOffset, c.ambient.downwardOffset);
  }
}

TEST(ShadowLayerPolicy, NoShadowWithoutRadiusAndOpacity) {
  // NaN needs its own cases because a comparison with it is false, so a bare "less than or equal
  // to zero" test would let it through.
  for (auto [r, o] : {std::pair{0.0, 0.5}, {10.0, 0.0}, {-1.0, 0.5}, {10.0, -0.2}, {std::nan(""), 0.5},
                      {10.0, std::nan("")}})
    EXPECT_FALSE(ShadowLayerPolicy::derive(r, o)) << r << " " << o;
}

TEST(PaddingWarningPolicy, WarnsOnlyAboutRealAdjustments) {
  struct Case {
    std::optional<double> original, adjusted;
    bool overridden, warns;
  };
  // A change of 0.02 warns while 0.005 and 0.01 do not. An override silences even 0.15, and a
  // missing value on either side leaves nothing to compare.
  const Case cases[] = {
      {0.15, 0.17, false, true},  {0.15, 0.155, false, false}, {0.01, 0.0, false, false},
      {0.15, 0.30, true, false},  {std::nullopt, 0.2, false, false}, {0.2, std::nullopt, false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PaddingWarningPolicy::shouldWarnAboutAdjustment(c.original, c.adjusted, c.overridden), c.warns);
}

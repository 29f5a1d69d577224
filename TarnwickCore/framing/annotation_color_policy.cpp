/*
 * Each candidate colour is paired with its nearest accent by hue, and the later decisions read
 * that one table of clearances. The first candidate in order of preference that is clear wins; if
 * none is, the one with the widest clearance does. The reason text is built from the same
 * clearances, so its figures match the choice.
 */
#include "TarnwickCore/framing/annotation_color_policy.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace tarnwick::AnnotationColorPolicy {
namespace {

using ScreenContentAnalyzer::Accent;

struct Clearance {
  // Infinity passes the proximity test, so with no accents the first candidate wins, and a
  // clearance that fails the test is sure to have a nearest accent.
  double distance = std::numeric_limits<double>::infinity();
  const Accent* nearest = nullptr;  // none when there are no accents
};

Clearance clearance(const Candidate& candidate, const std::vector<const Accent*>& accents) {
  Clearance result;
  for (const Accent* accent : accents) {
    const double distance = hueDistance(candidate.hueDegrees, accent->hueDegrees);
    if (distance < result.distance) result = {distance, accent};  // the earlier accent keeps a tie
  }
  return result;
}

// Degrees as a whole number, halves away from zero.
std::string degrees(double value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, std::llround(value)).ptr;
  return std::string(buffer, end);
}

}  // namespace

double hueDistance(double a, double b) {
  // Whole turns are dropped, then the shorter way round is taken: hues 350 and 3 differ by 347,
  // which gives 13.
  const double d = std::fmod(std::fabs(a - b), 360.0);
  return std::min(d, 360 - d);
}

Suggestion suggest(std::span<const Accent> accents) {
  std::vector<const Accent*> measurable;
  for (const Accent& accent : accents) {
    if (std::isfinite(accent.hueDegrees)) measurable.push_back(&accent);
  }
  std::array<Clearance, candidates.size()> clearances;
  for (std::size_t i = 0; i < candidates.size(); ++i) clearances[i] = clearance(candidates[i], measurable);

  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < candidates.size() && !chosen; ++i) {
    if (clearances[i].distance >= accentProximityDegrees) chosen = i;
  }

  if (!chosen) {
    // Accents at 0 and 170 leave red 3 degrees, blue 40 and green 35, so blue is taken. The strict
    // comparison keeps the preferred candidate on a tie.
    std::size_t widest = 0;
    for (std::size_t i = 1; i < candidates.size(); ++i) {
      if (clearances[i].distance > clearances[widest].distance) widest = i;
    }
    const Candidate& candidate = candidates[widest];
    const Clearance& best = clearances[widest];
    return {std::string(candidate.hex), std::string(candidate.name),
            "every signal hue sits near a detected accent — " + std::string(candidate.name) +
                " has the most hue clearance (" + degrees(best.distance) + "° from the " + best.nearest->hueName +
                " accent); verify contrast on the render (round 009: annotations must contrast, never echo the "
                "screen palette; neutrals blend with UI text)"};
  }

  const Candidate& candidate = candidates[*chosen];
  std::string reason;
  // The measured candidate is also first in the list, so choosing it passes over no other. Moved
  // further down, it would leave the skipped ones unexplained here.
  if (candidate.measured) {
    reason =
        "signal red is the measured annotation winner (round 009: it beat app-accent purple, white, and "
        "near-black — neutrals blend with UI text)";
    const Clearance& own = clearances[*chosen];
    if (own.nearest) {
      reason += "; the screen's " + own.nearest->hueName + " accent sits " + degrees(own.distance) +
                "° away, so it will not read as part of the app";
    } else {
      reason += "; no competing accent detected";
    }
  } else {
    // An accent at 350 puts red 13 degrees away, so the text explains red before it offers blue,
    // which is 140 away.
    for (std::size_t i = 0; i < *chosen; ++i) {
      const Clearance& passed = clearances[i];
      if (!passed.nearest || !(passed.distance < accentProximityDegrees)) continue;
      if (!reason.empty()) reason += "; ";
      reason += std::string(candidates[i].name) + " is only " + degrees(passed.distance) + "° from the screen's " +
                passed.nearest->hueName + " accent";
    }
    if (!reason.empty()) reason += " — ";
    reason += "an accent-adjacent annotation reads as part of the app (round 009), so use " +
              std::string(candidate.name) + " instead (contrast-rule inference, not directly preference-tested)";
  }
  return {std::string(candidate.hex), std::string(candidate.name), std::move(reason)};
}

}  // namespace tarnwick::AnnotationColorPolicy

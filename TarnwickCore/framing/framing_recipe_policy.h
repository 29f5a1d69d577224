#pragma once
// Framing recipes: one named use case ("twitter-feature-focus", "app-store-set", ...) compiled into defaults for
// the styled-screenshot tools: an aspect ratio, a framing statement (show/margin/place) or, when the caller
// already speaks the older zoom arguments, those zoom arguments; a device padding, status-bar staging, and notes
// and guidance sentences for the agent. Seeds are never produced for arguments the caller gave.
//
// Pure functions and constants. Rects and points are top-down unit coordinates: show rects and the focus in
// device-content space, place rects in canvas space.
#include "platform/geometry/geometry.h"

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct FramingRecipePolicy {
  // In listing order; the order also breaks ties of the nearest-name suggestion.
  static const std::vector<std::string>& recipeNames();
  // The older framing argument names.
  static const std::set<std::string>& legacyFramingKeys();

  struct SeedValue {
    enum class Kind { string, number, boolean };
    Kind kind = Kind::string;
    std::string text;   // string
    double number = 0;  // number
    bool flag = false;  // boolean

    static SeedValue ofString(std::string s) { return {Kind::string, std::move(s), 0, false}; }
    static SeedValue ofNumber(double n) { return {Kind::number, {}, n, false}; }
    static SeedValue ofBool(bool b) { return {Kind::boolean, {}, 0, b}; }

    // How the value is echoed to the agent: a text unchanged, "true"/"false", a whole number without a point
    // ("2"), any other number as printf "%g" would write it ("1.9", "0.12").
    std::string display() const;
    bool operator==(const SeedValue& o) const;
  };

  struct Seed {
    std::string key;  // a tool argument name
    SeedValue value;
    bool operator==(const Seed&) const = default;
  };

  struct FramingSeed {
    struct Show {
      enum class Kind { rect, fullDevice };
      Kind kind = Kind::fullDevice;
      CGRect rect;  // device-content space, for `rect`
      static Show fullDevice() { return {}; }
      static Show ofRect(CGRect r) { return {Kind::rect, r}; }
      bool operator==(const Show& o) const {
        return kind == o.kind && (kind == Kind::fullDevice || rect.equalToRect(o.rect));
      }
    };
    struct Place {
      enum class Kind { name, rect };
      Kind kind = Kind::rect;
      std::string name;  // a named canvas place, for `name`
      CGRect rect;       // canvas space, for `rect`
      static Place named(std::string n) { return {Kind::name, std::move(n), {}}; }
      static Place ofRect(CGRect r) { return {Kind::rect, {}, r}; }
      bool operator==(const Place& o) const {
        return kind == o.kind && (kind == Kind::name ? name == o.name : rect.equalToRect(o.rect));
      }
    };
    Show show;
    std::optional<double> margin;  // absent: the solver's own default margin applies
    std::optional<Place> place;
    bool operator==(const FramingSeed&) const = default;
  };

  struct Compilation {
    std::string recipe;  // the normalised name
    std::vector<Seed> seeds;
    std::optional<double> devicePaddingSeed;  // default for style_overrides.device_padding
    std::optional<FramingSeed> framingSeed;   // default for the framing argument
    std::vector<std::string> overriddenKeys;  // where the caller's explicit value beat a recipe default
    std::vector<std::string> notes;
    std::vector<std::string> guidance;
    bool operator==(const Compilation&) const = default;
  };

  // The one failure of compile; the recipe application turns it into a tool error.
  class CompilationFailure : public std::runtime_error {
   public:
    enum class Kind { unknownRecipe, focusRequired, subjectNotInCorner };

    static CompilationFailure unknownRecipe(std::string requested, std::optional<std::string> nearest);
    static CompilationFailure focusRequired(std::string recipe);
    static CompilationFailure subjectNotInCorner(std::string recipe, double x, double y);

    Kind kind;
    std::string requested;               // unknownRecipe: the text exactly as the caller gave it
    std::optional<std::string> nearest;  // unknownRecipe
    std::string recipe;                  // focusRequired, subjectNotInCorner: the normalised name
    double x = 0;                        // subjectNotInCorner: the caller's focus
    double y = 0;

    bool operator==(const CompilationFailure& o) const {
      return kind == o.kind && requested == o.requested && nearest == o.nearest && recipe == o.recipe &&
             x == o.x && y == o.y;
    }

   private:
    CompilationFailure(Kind kind, std::string what) : std::runtime_error(std::move(what)), kind(kind) {}
  };

  // Throws CompilationFailure; nothing else fails. Focus coordinates outside 0...1 are accepted.
  static Compilation compile(std::string_view recipe, const std::set<std::string>& providedKeys,
                             const std::set<std::string>& providedStyleOverrideKeys,
                             std::optional<CGPoint> focus, bool supportsCapture);

  // Both coordinates in the outer bands (<= 0.35 or >= 0.65).
  static bool focusIsInCorner(CGPoint focus);
  // The quadrant-sized window (0.62 x 0.5) that holds the focus and touches the two nearest device edges.
  static CGRect cornerShowRect(CGPoint focus);
  // The recipe sharing the most letter runs of the normalised text (earliest wins ties); none when no run matches.
  static std::optional<std::string> nearestRecipeName(std::string_view normalized);
  // Trimmed of white space and line breaks, then lower-cased.
  static std::string normalizedRecipeName(std::string_view recipe);
};

}  // namespace tarnwick

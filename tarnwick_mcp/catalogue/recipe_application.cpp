/*
 * Turns a named framing recipe into ordinary tool arguments. applyFramingRecipe copies the
 * arguments, tells FramingRecipePolicy::compile which keys the caller set, then writes the
 * returned seeds into the copy and records each one as display text in a summary.
 * runWithFramingRecipe wraps that around a handler, which sees just the resolved arguments, and
 * afterwards adds the summary and the recipe's warnings to the handler's result. Because the work
 * is done on a copy, an exception at any step leaves the caller's arguments as they were.
 */
#include "tarnwick_mcp/catalogue/recipe_application.h"

#include "TarnwickCore/validation/unicode_text.h"
#include "tarnwick_mcp/catalogue/framing_argument.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace tarnwick {
namespace {

using Policy = FramingRecipePolicy;

std::string joinedRecipeNames() {
  std::string out;
  for (const auto& name : Policy::recipeNames()) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// Keeps the seed's JSON type instead of writing its display text. This matters most for flags:
// boolArgument takes nothing but a JSON Boolean, so a flag written as "true" would read as not
// given.
Json seedJSONValue(const Policy::SeedValue& value) {
  switch (value.kind) {
    case Policy::SeedValue::Kind::string: return Json(value.text);
    case Policy::SeedValue::Kind::number: return Json(value.number);
    case Policy::SeedValue::Kind::boolean: return Json(value.flag);
  }
  return Json();
}

// Goes through SeedValue so that margins and paddings are printed the same way as the number seeds
// in the summary.
std::string numberDisplay(double value) { return Policy::SeedValue::ofNumber(value).display(); }

// Writes the framing seed into the arguments; returns its display text ("show \"full-device\", margin 0.12").
std::string applyFramingSeed(const Policy::FramingSeed& seed, Json& args) {
  Json framing = Json::object();
  std::vector<std::string> parts;
  if (seed.show.kind == Policy::FramingSeed::Show::Kind::fullDevice) {
    framing["show"] = "full-device";
    parts.push_back("show \"full-device\"");
  } else {
    framing["show"] = rectJSONValue(seed.show.rect);
    parts.push_back("show " + rectDisplayText(seed.show.rect));
  }
  if (seed.margin) {
    framing["margin"] = *seed.margin;
    parts.push_back("margin " + numberDisplay(*seed.margin));
  }
  if (seed.place) {
    if (seed.place->kind == Policy::FramingSeed::Place::Kind::rect) {
      framing["place"] = rectJSONValue(seed.place->rect);
      parts.push_back("place " + rectDisplayText(seed.place->rect));
    } else {
      framing["place"] = seed.place->name;
      parts.push_back("place \"" + seed.place->name + "\"");
    }
  }
  // Replaces the whole framing member, whatever was there. No check is made here for a caller's
  // own framing; compile is what receives the provided keys.
  args["framing"] = std::move(framing);
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += ", ";
    text += part;
  }
  return text;
}

}  // namespace

Json rectJSONValue(const CGRect& rect) {
  // Scales, rounds and scales back: 0.0625 becomes 62.5, then 63, then 0.063, and -0.0625 gives
  // -0.063.
  auto rounded = [](double v) { return std::round(v * 1000) / 1000; };
  return Json::array({rounded(rect.minX()), rounded(rect.minY()), rounded(rect.width()), rounded(rect.height())});
}

// Each return sits inside the switch, so the line after it is reached just for a kind outside the
// listed ones and falls back to the failure's own text.
TarnwickMCPError recipeFailureError(const Policy::CompilationFailure& failure) {
  using Kind = Policy::CompilationFailure::Kind;
  switch (failure.kind) {
    case Kind::unknownRecipe: {
      std::vector<std::string> suggestions;
      // The near match goes ahead of the full list, so the likeliest correction is the first
      // suggestion.
      if (failure.nearest) suggestions.push_back("Did you mean \"" + *failure.nearest + "\"?");
      suggestions.push_back("Recipes: " + joinedRecipeNames() + ".");
      return TarnwickMCPError("unknown_recipe", "Unknown recipe \"" + failure.requested + "\".",
                              std::move(suggestions), false);
    }
    case Kind::focusRequired:
      return TarnwickMCPError(
          "recipe_requires_focus",
          "recipe " + failure.recipe +
              " needs the feature's location: pass zoom_focus_x and zoom_focus_y (device-content-normalized 0...1, "
              "same space as annotations).",
          {"Measure the feature's rect via axe describe-ui and pass its center as zoom_focus_x/zoom_focus_y."},
          false);
    case Kind::subjectNotInCorner:
      return TarnwickMCPError(
          "recipe_subject_not_in_corner",
          "recipe " + failure.recipe +
              " fires only when the subject lives in a corner region — corner compositions are "
              "feature-location-driven, never a format aesthetic (round 027). Focus (" +
              shortestNumberText(failure.x) + ", " + shortestNumberText(failure.y) + ") is not in a corner.",
          {"Use twitter-feature-focus or changelog-callout for mid-screen subjects, or social-full-device for the "
           "whole screen."},
          false);
  }
  return TarnwickMCPError("unknown_recipe", failure.what(), {}, false);
}

FramingRecipeResolution applyFramingRecipe(const Json& arguments, bool supportsCapture) {
  // Arguments that are not an object take this exit too, which lets the code below rely on having
  // an object.
  if (!arguments.is_object() || !arguments.contains("recipe")) return {arguments, std::nullopt, {}};

  const Json& member = arguments.at("recipe");
  std::string recipe;
  // A recipe of another JSON type leaves the text empty, so 5, "" and "  " all end in the same
  // invalid_recipe error.
  if (member.is_string()) recipe = unicode::trimmedWhitespaceAndNewlines(member.get_ref<const std::string&>());
  if (recipe.empty()) {
    throw TarnwickMCPError("invalid_recipe", "recipe must be one of: " + joinedRecipeNames() + ".",
                           {"Pass a recipe name string, or omit recipe and set params directly."}, false);
  }

  Json args = arguments;
  // Erased before the keys are collected, so that "recipe" neither counts as a setting the caller
  // provided nor reaches the handler.
  args.erase("recipe");

  std::set<std::string> providedKeys;
  // Presence is what counts, not the value: a key holding null is still reported to compile as
  // provided.
  for (const auto& [key, value] : args.items()) providedKeys.insert(key);
  std::set<std::string> providedStyleOverrideKeys;
  if (const auto so = args.find("style_overrides"); so != args.end() && so->is_object())
    for (const auto& [key, value] : so->items()) providedStyleOverrideKeys.insert(key);

  const auto x = numberArgument("zoom_focus_x", args);
  const auto y = numberArgument("zoom_focus_y", args);
  std::optional<CGPoint> focus;
  // A focus needs both coordinates. With just one of them given, compile is told there is no
  // focus. A coordinate that is present but not a finite number has already thrown in
  // numberArgument.
  if (x && y) focus = CGPoint{*x, *y};

  Policy::Compilation compilation;
  try {
    compilation = Policy::compile(recipe, providedKeys, providedStyleOverrideKeys, focus, supportsCapture);
  } catch (const Policy::CompilationFailure& failure) {
    throw recipeFailureError(failure);
  }

  RecipeApplicationSummary summary;
  summary.name = compilation.recipe;
  for (const auto& seed : compilation.seeds) {
    // Assignment overwrites, so leaving explicit arguments alone depends on compile omitting seeds
    // for the keys it was given.
    args[seed.key] = seedJSONValue(seed.value);
    summary.applied[seed.key] = seed.value.display();
  }
  if (compilation.devicePaddingSeed) {
    Json styleOverrides = Json::object();
    // Starts from the caller's object so that its other overrides survive: {"a": 1} becomes {"a":
    // 1, "device_padding": p}. A style_overrides value that is not an object is replaced by a new
    // one.
    if (const auto so = args.find("style_overrides"); so != args.end() && so->is_object()) styleOverrides = *so;
    styleOverrides["device_padding"] = *compilation.devicePaddingSeed;
    args["style_overrides"] = std::move(styleOverrides);
    summary.applied["style_overrides.device_padding"] = numberDisplay(*compilation.devicePaddingSeed);
  }
  if (compilation.framingSeed) {
    summary.applied["framing"] = applyFramingSeed(*compilation.framingSeed, args);
    // The focus now lives in the show rect.
    args.erase("zoom_focus_x");
    args.erase("zoom_focus_y");
  }
  if (!compilation.overriddenKeys.empty()) {
    auto keys = compilation.overriddenKeys;
    // Sorted so that the reported list does not depend on the order in which compile found the
    // keys.
    std::sort(keys.begin(), keys.end());
    summary.overriddenByExplicit = std::move(keys);
  }
  summary.guidance = compilation.guidance;

  FramingRecipeResolution resolution;
  for (const auto& note : compilation.notes) resolution.warnings.push_back("recipe " + compilation.recipe + ": " + note);
  resolution.arguments = std::move(args);
  resolution.summary = std::move(summary);
  return resolution;
}

ToolOperation<StyledCaptureResult> runWithFramingRecipe(const Json& arguments, bool supportsCapture,
                                                        const StyledScreenshotHandler& handler) {
  FramingRecipeResolution resolution = applyFramingRecipe(arguments, supportsCapture);
  // The handler runs before the summary is attached, and an exception from it passes straight
  // through to the caller.
  ToolOperation<StyledCaptureResult> operation = handler(resolution.arguments);
  // Assigned without a condition: when no recipe was given, this clears the result's recipe field.
  operation.data.recipe = std::move(resolution.summary);
  std::vector<std::string> warnings = std::move(resolution.warnings);
  warnings.insert(warnings.end(), std::make_move_iterator(operation.warnings.begin()),
                  std::make_move_iterator(operation.warnings.end()));
  operation.warnings = std::move(warnings);
  return operation;
}

}  // namespace tarnwick

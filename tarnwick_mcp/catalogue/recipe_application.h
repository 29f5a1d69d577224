#pragma once
// The `recipe` argument of the styled-screenshot tools: compiles the named framing recipe and writes its seeds
// into the arguments the caller left unset, before the tool's handler reads them. The result carries the
// arguments to run with, the summary the tool result reports under `recipe`, and the recipe's notes as warnings.
// Errors are TarnwickMCPError with retryable false; on an error nothing has been changed. Pure.
#include "TarnwickCore/framing/framing_recipe_policy.h"
#include "platform/json/json.h"
#include "tarnwick_mcp/results/screenshot_records.h"
#include "tarnwick_mcp/server/tool_error.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

using json::Json;

struct FramingRecipeResolution {
  Json arguments;  // what the handler runs with; never holds "recipe"
  std::optional<RecipeApplicationSummary> summary;  // absent when no recipe was given
  std::vector<std::string> warnings;
};

// Without a "recipe" member the arguments come back unchanged (nothing else is read). "invalid_recipe" for a
// recipe that is not a non-blank text; zoom_focus_x/zoom_focus_y errors as numberArgument; compilation failures
// as recipeFailureError.
FramingRecipeResolution applyFramingRecipe(const Json& arguments, bool supportsCapture);

// The recipe step around a styled-screenshot handler: the handler runs with the resolution's arguments; its
// result's `recipe` becomes the summary (absent without a recipe) and its warnings follow the recipe's.
using StyledScreenshotHandler = std::function<ToolOperation<StyledCaptureResult>(const Json& arguments)>;
ToolOperation<StyledCaptureResult> runWithFramingRecipe(const Json& arguments, bool supportsCapture,
                                                        const StyledScreenshotHandler& handler);

// "unknown_recipe", "recipe_requires_focus" or "recipe_subject_not_in_corner" with their texts.
TarnwickMCPError recipeFailureError(const FramingRecipePolicy::CompilationFailure& failure);

// [x, y, width, height], each rounded half away from zero to three decimals, as JSON floats.
Json rectJSONValue(const CGRect& rect);

}  // namespace tarnwick

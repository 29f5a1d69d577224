#pragma once
// The `framing` argument of the styled-screenshot tools: {"show", "margin", "place"} read into a framing solver
// request plus the texts that echo what the agent asked for. Types and names are checked here; numbers are not
// clamped (the solve repairs them). Errors are TarnwickMCPError with retryable false. Pure.
#include "TarnwickCore/framing/framing_solver.h"
#include "platform/json/json.h"

#include <optional>
#include <string>

namespace tarnwick {

using json::Json;

struct FramingArgParse {
  FramingSolver::Request request;
  std::string showDisplay;                  // region name as written (trimmed, lower-cased), rect text, or "full-device"
  std::optional<double> marginDisplay;      // exactly as passed
  std::optional<std::string> placeDisplay;  // the place's normalised name or its rect text
};

// "[0.000, 0.500, 1.000, 0.500]": the four values of (x, y, width, height), each "%.3f".
std::string rectDisplayText(const CGRect& rect);

// A JSON array of exactly four numbers (integers or floats) as x, y, width, height; none for anything else.
std::optional<CGRect> rectFromArgumentValue(const Json& value);

// None when the arguments have no "framing". Codes "invalid_framing", "invalid_framing_show",
// "invalid_framing_margin", "invalid_framing_place".
std::optional<FramingArgParse> parseFraming(const Json& arguments);

}  // namespace tarnwick

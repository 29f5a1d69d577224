#pragma once
// The `style_overrides` argument: single style settings applied onto a copy of a preset configuration that the
// caller owns, key by key in a fixed order (a later key sees what earlier keys set). Out-of-range numbers are
// clamped silently; booleans, plain texts and enumerated words of the wrong JSON type are ignored; a number key of
// the wrong form, an unknown word or a bad hex colour throws TarnwickMCPError (retryable false). On a throw the
// keys applied before it have changed `config`; callers discard it.
#include "TarnwickCore/model/preset.h"
#include "platform/json/json.h"

namespace tarnwick {

using json::Json;

void parseStyleOverrides(const Json& arguments, PresetConfig& config);

}  // namespace tarnwick

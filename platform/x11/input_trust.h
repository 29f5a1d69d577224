#pragma once

#include <string>

namespace tarnwick {

// Whether this process may post input to other windows: an X display opens and offers the XTEST extension.
bool inputAutomationIsTrusted();
// The same for a named display (":5"), whatever DISPLAY says.
bool inputAutomationIsTrusted(const std::string& displayName);

}  // namespace tarnwick

#pragma once

namespace tarnwick {

// Whether this process may post input to other windows: an X display opens and offers the XTEST extension.
bool inputAutomationIsTrusted();

}  // namespace tarnwick

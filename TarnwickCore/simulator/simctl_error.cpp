/*
 * Builds errors through named factories that write the full message first and then fill in
 * whatever fields the kind carries. The private constructor takes just the kind and the message,
 * so those fields are assigned afterwards, inside these static members.
 */
#include "TarnwickCore/simulator/simctl_error.h"

namespace tarnwick {

SimctlError SimctlError::commandFailed(std::string detail) {
  SimctlError e(Kind::commandFailed, "simctl failed: " + detail);
  // Moved only after the message above has read it.
  e.detail_ = std::move(detail);
  return e;
}

SimctlError SimctlError::multipleBootedDevices(std::vector<SimulatorDevice> devices) {
  std::string text = "Multiple booted simulators \u2014 pass a udid. Booted: ";
  for (size_t i = 0; i < devices.size(); ++i) {
    if (i) text += ", ";
    text += devices[i].name + " (" + devices[i].udid + ")";
  }
  // The text has to be complete before `devices` is moved. For A (U1) and B (U2) it ends in
  // "Booted: A (U1), B (U2)".
  SimctlError e(Kind::multipleBootedDevices, std::move(text));
  e.devices_ = std::move(devices);
  return e;
}

SimctlError SimctlError::bootTimedOut(std::string simulator) {
  SimctlError e(Kind::bootTimedOut, "Timed out waiting for simulator " + simulator + " to finish booting.");
  e.detail_ = std::move(simulator);
  return e;
}

SimctlError SimctlError::appNotInstalled(std::string bundleIdentifier, std::string udid) {
  SimctlError e(Kind::appNotInstalled, bundleIdentifier + " is not installed on simulator " + udid + ".");
  e.bundleIdentifier_ = std::move(bundleIdentifier);
  e.udid_ = std::move(udid);
  return e;
}

SimctlError SimctlError::noBootedDevices() {
  return SimctlError(Kind::noBootedDevices,
                     "No booted simulators. Boot one with `xcrun simctl boot <udid>` or from the Simulator app.");
}

}  // namespace tarnwick

/*
 * Carries a simctl failure as a runtime_error, with a kind to branch on and the values that went
 * into its message. The constructor is private, so new errors come from the static factories,
 * which keep kind, text and fields in step.
 */
#pragma once
// The error of the simctl client. what() is its description.
#include "TarnwickCore/simulator/simulator_device.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick {

class SimctlError : public std::runtime_error {
 public:
  enum class Kind { commandFailed, multipleBootedDevices, bootTimedOut, appNotInstalled, noBootedDevices };

  static SimctlError commandFailed(std::string detail);
  static SimctlError multipleBootedDevices(std::vector<SimulatorDevice> devices);
  static SimctlError bootTimedOut(std::string simulator);
  static SimctlError appNotInstalled(std::string bundleIdentifier, std::string udid);
  static SimctlError noBootedDevices();

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }            // commandFailed, bootTimedOut
  const std::vector<SimulatorDevice>& devices() const { return devices_; }  // multipleBootedDevices
  // Set by appNotInstalled alone, as is udid(). Reading a field that does not belong to the kind
  // is no error: it is simply empty.
  const std::string& bundleIdentifier() const { return bundleIdentifier_; }
  const std::string& udid() const { return udid_; }
  std::string errorDescription() const { return what(); }

 private:
  SimctlError(Kind kind, std::string description) : std::runtime_error(std::move(description)), kind_(kind) {}

  Kind kind_;
  std::string detail_;
  std::vector<SimulatorDevice> devices_;
  std::string bundleIdentifier_;
  std::string udid_;
};

}  // namespace tarnwick

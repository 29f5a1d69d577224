/*
 * Gives the simulator client tests their shared device and runtime identifiers and a helper that
 * runs an operation and compares the SimctlError it throws by kind and exact text.
 */
#pragma once
// Shared values of the simulator client tests.
#include "TarnwickCore/simulator/simctl_client.h"
#include "helpers/stand_in_xcrun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::testing {

inline constexpr const char* kUDID1 = "A1B2C3D4-0000-4000-8000-000000000001";
inline constexpr const char* kUDID2 = "A1B2C3D4-0000-4000-8000-000000000002";
inline constexpr const char* kUDID3 = "A1B2C3D4-0000-4000-8000-000000000003";
inline constexpr const char* kRuntime18 = "com.apple.CoreSimulator.SimRuntime.iOS-18-2";
inline constexpr const char* kRuntime17 = "com.apple.CoreSimulator.SimRuntime.iOS-17-5";

using Words = std::vector<std::string>;

// Expects the SimctlError of `kind` with this description from `operation`.
template <class Operation>
void expectSimctlError(Operation&& operation, SimctlError::Kind kind, const std::string& description) {
  // Returning normally is recorded as a failure without ending the test; an exception of another
  // type is not caught here and passes to the caller.
  try {
    operation();
    ADD_FAILURE() << "expected: " << description;
  } catch (const SimctlError& e) {
    EXPECT_EQ(e.kind(), kind);
    EXPECT_EQ(std::string(e.what()), description);
  }
}

}  // namespace tarnwick::testing

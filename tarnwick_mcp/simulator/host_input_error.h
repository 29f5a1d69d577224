/*
 * A caller makes one of these errors through a static factory, because the constructor is private,
 * and a handler then reads kind() before text() or titles(). The ambiguous-window kind fills the
 * titles and leaves the text empty, three kinds fill the text alone, and accessibilityNotTrusted
 * carries neither.
 */
#pragma once
// The error of the Simulator host input driver. It has no description of its own: the failure mapping builds
// its message (hostInputErrorMessage).
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick {

class SimulatorHostInputError : public std::runtime_error {
 public:
  enum class Kind { simulatorWindowNotFound, simulatorWindowAmbiguous, contentRectUnavailable, textInputFailed,
                    accessibilityNotTrusted };

  static SimulatorHostInputError simulatorWindowNotFound(std::string text) { return {Kind::simulatorWindowNotFound, std::move(text), {}}; }
  static SimulatorHostInputError simulatorWindowAmbiguous(std::vector<std::string> titles) { return {Kind::simulatorWindowAmbiguous, {}, std::move(titles)}; }
  static SimulatorHostInputError contentRectUnavailable(std::string text) { return {Kind::contentRectUnavailable, std::move(text), {}}; }
  static SimulatorHostInputError textInputFailed(std::string text) { return {Kind::textInputFailed, std::move(text), {}}; }
  static SimulatorHostInputError accessibilityNotTrusted() { return {Kind::accessibilityNotTrusted, {}, {}}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  const std::vector<std::string>& titles() const { return titles_; }

 private:
  // The base class is initialised first and copies the text, so moving it into text_ afterwards is
  // sound. what() is therefore an empty string for the ambiguous-window and accessibility kinds.
  SimulatorHostInputError(Kind kind, std::string text, std::vector<std::string> titles)
      : std::runtime_error(text), kind_(kind), text_(std::move(text)), titles_(std::move(titles)) {}

  Kind kind_;
  std::string text_;
  std::vector<std::string> titles_;
};

}  // namespace tarnwick

#pragma once
// How a stand-in Kesto app (kesto_stand_in.h) starts, and the same as command-line words, so a stand-in program
// (simulator_window) can host one that a test describes. Light on purpose: no drawing here.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::stand_in {

struct KestoOptions {
  int onboardingPages = 0;   // marked onboarding screens, each left by its button at (0.5, 0.92)
  int overlays = 1;          // sheets over the main screen, each closed by its button at (0.91, 0.065)
  std::string initialText;   // left in the meal field by an earlier run
  double calculatingSeconds = 1.5;  // from Return to the result
  bool showsResult = true;   // false: "Calculating..." stays for good
  int calories = 650;
  int width = 1179;          // the screen image in pixels (a 402 x 874 point layout scaled to it)
  int height = 2556;
  std::filesystem::path screenPath;  // every new screen is written here as PNG; empty: nowhere

  std::vector<std::string> arguments() const {
    std::vector<std::string> words = {"--onboarding", std::to_string(onboardingPages),
                                      "--overlays",   std::to_string(overlays),
                                      "--calculating", std::to_string(calculatingSeconds),
                                      "--calories",   std::to_string(calories),
                                      "--size",       std::to_string(width) + "x" + std::to_string(height),
                                      "--text",       initialText};
    if (!showsResult) words.push_back("--no-result");
    if (!screenPath.empty()) words.insert(words.end(), {"--screen", screenPath.string()});
    return words;
  }

  // The options the words give (unknown words and missing values: none).
  static std::optional<KestoOptions> fromArguments(const std::vector<std::string>& words) {
    KestoOptions options;
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::string& word = words[i];
      if (word == "--no-result") {
        options.showsResult = false;
        continue;
      }
      if (i + 1 >= words.size()) return std::nullopt;
      const std::string& value = words[++i];
      if (word == "--onboarding") {
        options.onboardingPages = std::atoi(value.c_str());
      } else if (word == "--overlays") {
        options.overlays = std::atoi(value.c_str());
      } else if (word == "--calculating") {
        options.calculatingSeconds = std::atof(value.c_str());
      } else if (word == "--calories") {
        options.calories = std::atoi(value.c_str());
      } else if (word == "--size") {
        const auto x = value.find('x');
        if (x == std::string::npos) return std::nullopt;
        options.width = std::atoi(value.substr(0, x).c_str());
        options.height = std::atoi(value.substr(x + 1).c_str());
      } else if (word == "--text") {
        options.initialText = value;
      } else if (word == "--screen") {
        options.screenPath = value;
      } else {
        return std::nullopt;
      }
    }
    if (options.width < 16 || options.height < 16) return std::nullopt;
    return options;
  }
};

}  // namespace tarnwick::stand_in

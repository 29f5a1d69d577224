#pragma once
// get_demo_guidelines: the house taste canon, versioned by one string.
#include "tarnwick_mcp/results/guidance_records.h"

#include <string>
#include <vector>

namespace tarnwick {

inline constexpr const char* kGuidelinesVersion = "2026-07-11-taste-canon";

// The 73 principles; two are assembled from the recipe names and the zoom caps the server enforces.
std::vector<std::string> demoPrinciples(const std::vector<std::string>& recipeNames);
std::vector<std::string> demoWorkflowPrompts();
std::vector<std::string> topPresetFamilyNames();

DemoGuidelines demoGuidelinesTool();

}  // namespace tarnwick

/*
 * Assembles the answer of get_demo_guidelines: version, output folder, default aspect ratio,
 * preset family names, principles and sample prompts. demoGuidelinesTool is the entry point; it
 * calls the three list functions, which build new vectors on each call and share no state. Almost
 * all of the text is literal. Two principles are spliced together at run time, one from the recipe
 * names passed in and one from the caps that ManualZoomPolicy reports, so those parts follow the
 * policy code. The rest is prose that has to be edited by hand when a tool argument, limit or
 * preset changes.
 */
#include "tarnwick_mcp/screenshot_tools/guidelines_tool.h"

#include "TarnwickCore/framing/framing_recipe_policy.h"
#include "TarnwickCore/framing/manual_zoom_policy.h"
#include "TarnwickCore/validation/unicode_text.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/server/resource_bundle.h"

namespace tarnwick {

// Returned in the order written. The names are plain text and are not looked up in the preset
// library here, so a renamed family must be changed in this list too, and in the principles and
// prompts that mention it. The "presets" health check resolves the names from
// recommendedFamilies() and does not call this function, so it will not notice a stale name here.
std::vector<std::string> topPresetFamilyNames() {
  return {"Aether", "Frost", "Bloom", "Prism", "Tahoe Glass", "Aurora", "Minimal (Grey)", "Slate", "Frameless Flowers", "Sky"};
}

// Builds the principles as one flat list; the group comments between the entries do not reach the
// caller, so each entry must make sense alone. The recipe names come in as a parameter, which lets
// a caller build the list with other names, while the zoom caps are fetched inside. Numbers quoted
// in the literal entries, such as the 1...4 range of zoom_scale or the 1320x2868 export size, are
// typed by hand, so changing the matching limit elsewhere does not change the text.
std::vector<std::string> demoPrinciples(const std::vector<std::string>& recipeNames) {
  // Stays empty when there are no recipe names, and the recipe principle then reads "pass recipe
  // ()" instead of failing.
  std::string recipes;
  // Puts the separator before every name but the first, so none trails at the end: {"a", "b"}
  // gives "a" at i = 0, then ", b" at i = 1, hence "a, b". The parentheses are needed, because +
  // binds tighter than ?: and without them each name after the first would be dropped, leaving "a,
  // ".
  for (size_t i = 0; i < recipeNames.size(); ++i) recipes += (i ? ", " : "") + recipeNames[i];
  // Asks the policy for its caps rather than repeating the numbers in the prose, so a changed cap
  // shows up in the zoom principle without an edit here. The label helper is handed over by name
  // and not called on this line; the policy's summary makes use of it.
  const std::string caps = ManualZoomPolicy::capSummary(aspectRatioArgumentLabel);

  return {
      // Framing and crops.
      "#1 rule, never violate \u2014 CORNER NO-CROP: never let a crop or bleed edge cut through the device's rounded corners; a cut must land on the straight body of the device or the whole edge must stay visible.",
      "Give every uncropped edge equal air, about 10\u201316% of the canvas width, and calibrate it in steps of at least 3% so the difference is visible.",
      "Directional crops keep the top and right edges whole: bleed off the bottom or the left, never slice the status bar or the trailing controls.",
      "Respect the margin ceilings: about 9% air at 1:1, and about 16.7% at 9:16 with Frost at 1.6x zoom; set device_padding instead of guessing when the preset's air feels off.",
      "When the feature is full-width UI (a tab bar, a list row, a banner), show it as a full-width strip rather than a cropped corner.",
      "Never slice text at a crop or bleed edge: move the cut to the gap between rows or show the whole block.",
      // Preset and style choice.
      "Busy content wants a calm frame: Frost, Minimal or Slate. Plain content can carry a richer one: Bloom, Aurora or Aether.",
      "Prefer wallpapers over flat colours and plain gradients; add grain only where it is wanted and never on a flat background.",
      "Keep the bezel on and light-coloured, and keep the shadow subtle: the device should sit on the background, not float above it.",
      // Annotation defaults.
      "Highlights are a pure mask: dim 0.75 and padding 0.018 by default, with no outline; never highlight on a sparse screen where there is nothing to isolate.",
      "Arrows default to thickness 9 in a red-family colour, never the app's own accent colour, and never point at a call to action the user can already see.",
      // Zoom, App Store layout, status bar.
      "Detail crops go tight: zoom_scale 1.75 to 2.1 or more with zoom_unclamped=true when the detail must fill the frame.",
      "The App Store layout puts the device centre at y about 0.76 with zoom 1.32 and device padding 0.151, leaving the bottom bleed open below a caption band.",
      "Always stage the status bar: 9:41, full bars, full battery and no operator name; pass stage_status_bar_no_cellular when the cellular glyph should go too.",
      // Video demos.
      "A feature-moment demo follows one cadence: visible typing, zoom at submit, hold, result, hold about 1.5 s, release to the default framing, loop.",
      "Keep a feature-moment demo between 13 and 15 s in total: never 22 s or longer, and never under about 10 s.",
      "Aim the zoom at the region of the screen that changes, not at the control that was tapped.",
      "Type character by character at about 14 characters per second so the typing reads as human.",
      "Take the beats from the footage itself and allow for the 3\u20135 s start-up lag of simctl recordVideo: record 5 s of head and 15 s of tail.",
      "Anchor zooms on a corner of the device and keep the margins equal within about 0.5% through the whole zoom.",
      "In video, zoom replaces annotations: style_video draws no arrows or highlights, so let the zoom do the pointing.",
      "Film the app's own animations first; add zooms and speed changes only where the app itself does not carry the moment.",
      "Keep both the before and the after state legible on screen long enough to read.",
      "Loop cuts hold one to two cycles, about 6 s, and use one zoom window per render.",
      "Verify every clip before presenting it: watch it end to end and check the zoom, the margins and the cadence.",
      // Changelog pages and honesty.
      "Write release pages in the release voice: short, concrete, about what the user can now do.",
      "Place each asset directly beside the feature it shows, never in a gallery at the end.",
      "Choose one static image or one video per feature, whichever shows the change honestly.",
      "Trace every claim on the page to an entry in CHANGELOG.md; if it is not there, it does not ship.",
      "Embed assets at 1:1 or 4:3, and make sure no accidental bug or debug state is on screen.",
      "Verify every asset before presenting it: open the file, look at it at full size, and re-shoot what is off.",
      // Calibration.
      "Measure framing constants with probe renders to within 0.5%, separately per preset, aspect ratio and device.",
      "Step framing parameters by at least 3%; treat changes under 1% as noise.",
      // Recipes and the framing parameter.
      "Start from a recipe: pass recipe (" + recipes +
          ") and one intent compiles ratio and Model A framing (show/margin/place) from measured preference verdicts, "
          "with preset-family and annotation-posture guidance echoed under data.recipe. Any param you set explicitly "
          "overrides the recipe's value (defaults, not laws).",
      "The framing argument states show, margin and place in the device-content space of annotations; the App Store "
      "caption band is show [0,0,1,0.93] with place [0.055,0.23,0.89,0.77]; crop lines snap out of the corner zone; the "
      "legacy zoom_scale, edge_breathing, composition and focus_region arguments still work but are deprecated.",
      // Screenshot tools and arguments.
      "Use capture_demo_screenshot for polished assets and capture_screenshot only when raw simulator pixels are explicitly requested.",
      "Presets provide visual style first: background, bezel, grain, halftone, blur, color, and mood. MCP composition owns framing.",
      "For MCP demo captures, preset zoom/framing is ignored by default so Aether means Aether's style, not Aether's saved crop.",
      "Use composition=full_device for safe complete-device screenshots, feature_spotlight for subject-focused framing, portrait_hero for App Store-style portrait assets, and style_variations when comparing looks.",
      "Prefer 1:1 for social posts and demos, 9:16 or app_store for vertical and store assets, and 4:5 for feeds that crop tall images.",
      "Keep the background and the device padding visible around the device; the frame is part of the asset.",
      "Never clip the device by accident: a crop is a decision, made with framing or feature_spotlight, never a side effect.",
      "Keep calls to action whole: a button cut in half reads as a bug.",
      "Prefer safe and beautiful over literal: when a request would produce an awkward crop, choose the composition that reads well and say so.",
      "Several different screens of one flow form a cohesive series; one screen shown in several looks forms style variations.",
      "Same screen with several looks is style_variations. Different screens in a flow are cohesive_series. Do not mix Bloom, Aether, Frost, and Prism across a flow unless the user explicitly asks to compare styles.",
      "Never ship an empty state: fill the screen with realistic content before capturing.",
      "Scroll before capturing when the feature sits below the fold, so it is on screen and not hidden under the home indicator.",
      "If the interesting UI is in the top half of the phone, pass composition=feature_spotlight and focus_region=top or top_half.",
      "Use Minimal (Grey), Frost, or Slate when the UI needs to stay quiet. Use Bloom, Prism, Aurora, or Aether when the asset should feel more launch/social.",
      "If a preset is adapted across ratios, inspect the PNG and try a second recommended preset when the crop feels off.",
      // Annotations.
      "Use the annotations argument for arrows and highlight masks: one idea per image, and no text overlays.",
      "Reach for a highlight first; add an arrow only when the highlight alone does not say where to look.",
      "Compute device-content-normalized coordinates from a UI snapshot: divide each point by the screen size in points (402x874 on iPhone 17 Pro), so (0,0) is the top-left and (1,1) the bottom-right of the app's screen.",
      "Never reuse the arrowAnnotations or highlightMasks of a \".tarnwickproj\" sidecar (they are canvas-space); use its mcpAnnotations with highlight_padding 0.",
      "Aim arrows exactly at their target and approach from empty space; the render warns when an arrow head lands on dense content.",
      "Never use the app's accent colour for annotations; for a measured pick call recommend_presets with source_path and read contentAnalysis.suggestedAnnotationColor.",
      "Arrows use filled tips by default and open tips for busy scenes; the tip \"none\" is refused.",
      "Keep the default highlight corner_radius so highlights echo the device's rounded geometry.",
      "Keep annotations few and large enough to read at thumbnail size.",
      // Zoom, edge breathing and output options.
      "Use zoom_scale (1...4) with zoom_focus_x/zoom_focus_y (device-content-normalized, same space as annotations) when "
      "you need exact manual framing instead of feature_spotlight's automatic zoom. zoom_scale is capped at the canvas's "
      "safe-composition maximum (" + caps +
          ") with a requested-vs-applied warning; pass zoom_unclamped=true only when you truly need the exact scale \u2014 "
          "above the cap the device crops hard and can read as accidental.",
      "Leave edge_breathing at \"auto\" in most cases; explicit values from 0 to 0.4 override it with a fixed air.",
      "When edge_breathing is set, crops that would fall in a corner zone are snapped away automatically.",
      "Framing strips that would slice a text row are warned about, with a cleaner row suggested: move the cut there.",
      "Use 16:9 only for deep zooms; a whole phone on a wide canvas leaves too much empty background.",
      "Use halftone only on request and keep it subtle: white dots, on Bloom or the cloud backgrounds.",
      "Use transparent and crop_to_device for cut-outs that another layout places, and style_overrides for one-off tweaks of a preset.",
      "Use aspect_ratio=app_store for App Store Connect submissions: screenshots export at exactly 1320x2868.",
      "Follow the capture protocol: stage_status_bar before capturing, clear_status_bar when done (stage_status_bar_no_cellular hides the cellular glyph); if the override stays on, clear it with xcrun simctl status_bar <udid> clear, and never silently retouch debug chrome out of a capture.",
      // Shoot planning.
      "On an open brief, hunt for the differentiating moments first: what only this app does.",
      "Capture one screen state per asset; two states in one image read as noise.",
      "Check quota-limited flows on the demo account before the shoot (for example the debug screen of the Kesto app) so a limit does not interrupt the take.",
      "Place floating buttons over whitespace before capturing so they do not cover the content the asset is about.",
  };
}

// Sample requests in a user's own words, returned as data in the order written; nothing here runs
// them. They lean on terms that the principles explain, such as cohesive series, the cadence of a
// feature-moment demo and the release voice, so a change of wording there should be carried over
// to these texts. The same comma rule holds as in demoPrinciples: a missing one would join two
// prompts.
std::vector<std::string> demoWorkflowPrompts() {
  return {
      "Make me three polished square demo screenshots of Kesto onboarding. If they are different onboarding screens, keep them as a cohesive series with one style family.",
      "Make a vertical App Store-style screenshot of the current Kesto onboarding screen with a soft colorful style.",
      "Make a social post image for Kesto onboarding that focuses on the welcome area, but keep it tasteful and not too cropped.",
      "Go through Kesto onboarding and make five cohesive App Store-style screenshots. Use one visual family, consistent bezel/framing, ordered filenames, and scroll before capturing below-fold features.",
      "Record a feature-moment demo video of Kesto's meal entry: visible typing, zoom at submit, sped-up calculation, result hold, release to default framing. Follow the cadence law and verify margins before presenting.",
      "Build the changelog page for this release: derive features from CHANGELOG.md, write the What's New copy in the approved voice, and place a static or video asset directly under each feature block only where an honest visual exists.",
  };
}

// Takes no input and neither creates nor probes the output folder itself; it reports the path
// only. The health check is where that folder is created and tested for writing, so a folder named
// in this answer may still turn out not to be writable.
DemoGuidelines demoGuidelinesTool() {
  // Filled by position, so the values must follow the member order of DemoGuidelines. The last
  // three are all string vectors: swapping two of them would compile and deliver prompts as
  // principles. A folder path can hold bytes that are not valid UTF-8, which JSON text cannot
  // carry, so they are replaced first. After such a replacement the text is for display and no
  // longer names the real folder.
  return DemoGuidelines{kGuidelinesVersion,
                        unicode::replacingInvalidUTF8(defaultOutputDirectory().string()),
                        "1:1",
                        topPresetFamilyNames(),
                        demoPrinciples(FramingRecipePolicy::recipeNames()),
                        demoWorkflowPrompts()};
}

}  // namespace tarnwick

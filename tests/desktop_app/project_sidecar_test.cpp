// The sidecar documents byte for byte (a screenshot with annotations and framing, a video), the keys left out when
// absent, and the three records that can be read back.
#include "tarnwick_mcp/desktop_app/project_sidecar.h"

#include "desktop_fixtures.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using json::Json;

// The identifiers and the date are fixed because they appear in the expected bytes below;
// generated ones would differ on every run. Each parse result is dereferenced directly, so these
// literals have to stay well formed.
const UUID kArrowID = *UUID::parse("11111111-2222-4333-8444-555555555555");
const UUID kMaskID = *UUID::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
const Date kCreated = *iso8601::parse("2026-03-01T14:05:09Z");

// The sizes and the radius are distinct enough that mixed-up fields show in the expected text, and
// the slash in the name exercises the escaping to "\/". The dynamic island fields are left alone
// and appear there as pairs of zeros.
DeviceMockup smallDevice() {
  DeviceMockup device;
  device.id = "test-phone";
  device.name = "Test/Phone";
  device.category = "iPhone";
  device.frameImageName = "test_frame";
  device.frameSize = {100, 200};
  device.screenRect = CGRect(10, 10, 80, 180);
  device.screenCornerRadius = 12;
  return device;
}

// Fills in the optional values too, so that the encoded state has its full set of 38 keys. The
// golden test, the atomic write and the read-back test all use this document, so a change here
// also needs the golden text updated.
ScreenshotProjectDocument screenshotDocument() {
  ScreenshotProjectDocument d;
  d.createdAt = kCreated;
  auto& s = d.state;
  // Hex colours are stored as fractions of 255: D8 is 216, and 216 / 255 gives the
  // 0.8470588235294118 seen in the expected text for all three channels.
  s.selectedBackground = BackgroundSelection::color(CodableColor::fromHex("D8D8D8"));
  s.selectedDevice = smallDevice();
  s.shadowOpacity = 0.25;
  s.padding = 0.1;
  s.aspectRatio = AspectRatioPreset::appStoreIPhone;
  // The alignment is stored as a point, and bottomTrailing becomes x 1 and y 1.
  s.devicePlacement = MCPDevicePlacement::forAlignment(ContentAlignment::bottomTrailing);
  s.grainSize = 1.5;
  s.halftoneDotSize = 6;
  s.bezelColorID = "black";
  s.bezelHue = 17;
  s.bezelSaturation = 1;
  s.backgroundMode = BackgroundMode::color;
  s.customGradientStart = CodableColor::fromHex("667EEA");
  s.customGradientEnd = CodableColor::fromHex("764BA2");
  s.customGradientAngle = 135;
  s.customFlatColor = CodableColor::fromHex("D8D8D8");
  s.customName = "Launch / Day";
  s.activePresetID = kMaskID;
  // This arrow is in canvas coordinates, as the editor state needs it. The inputArrow below has
  // the same id, colour and thickness but normalised coordinates, so the two forms can be told
  // apart in the output.
  const ScreenshotArrowAnnotation arrow(kArrowID, {100, 200}, {300, 400}, CodableColor::fromHex("8B5CF6"), 9,
                                        ScreenshotArrowTipStyle::filled);
  s.arrowAnnotations = {arrow};
  // A rectangle is written as two nested pairs, origin and then size: 10, 20, 30, 40 becomes [[10,
  // 20], [30, 40]].
  s.highlightMasks = {{kMaskID, CGRect(10, 20, 30, 40)}};
  s.highlightMaskOpacity = 0.75;
  s.highlightCornerRadius = 0.02;
  const ScreenshotArrowAnnotation inputArrow(kArrowID, {0.25, 0.5}, {0.5, 0.75}, CodableColor::fromHex("8B5CF6"), 9,
                                             ScreenshotArrowTipStyle::filled);
  // The echo keeps the inputs as they were given, next to the canvas values in the state. It adds
  // the coordinate space and the note itself, as neither is passed in here.
  d.mcpAnnotations = AnnotationSidecarEcho::make({inputArrow}, {{kMaskID, CGRect(0.1, 0.2, 0.3, 0.4)}}, 0.75, 0.02);
  FramingSidecarEcho framing;
  framing.show = "top half";
  framing.margin = 0.05;
  // Unlike the rectangles above, this one is a plain list of four numbers and is written flat, not
  // as nested pairs.
  framing.resolvedShowRect = std::vector<double>{0, 0, 1, 0.5};
  framing.bleedEdges = {"bottom"};
  // Only the edges named here become keys of the JSON object. The bottom edge bleeds, so it is
  // listed in bleedEdges and has no margin.
  framing.airMarginFractions = {{"left", 0.05}, {"top", 0.1}};
  framing.marginFraction = 0.05;
  framing.deviceScale = 1.25;
  framing.zoomEquivalentScale = 1.5;
  framing.zoomEquivalentFocusX = 0.5;
  framing.zoomEquivalentFocusY = 0.25;
  framing.snaps = std::vector<std::string>{"bottom: fullEdge"};
  d.mcpFraming = framing;
  return d;
}

// The comparison covers the layout as well as the values: keys in sorted order, two spaces of
// indent, a space on each side of the colon, escaped slashes, an empty list written with a blank
// line between its brackets, and no newline at the end. Values that screenshotDocument does not
// set, such as cornerRadius 20 or focusX 50, come from the defaults, so changing a default changes
// this text too.
TEST(ProjectSidecar, ScreenshotDocumentGolden) {
  // In a raw string the "\/" below is really a backslash and a slash, as the encoder writes it.
  // The arrow's colour 8B5CF6 can be checked by hand: 139 / 255 is 0.545..., 92 / 255 is 0.360...
  // and 246 / 255 is 0.964...
  const std::string expected = R"GOLDEN({
  "appVersion" : "tarnwick-mcp",
  "createdAt" : "2026-03-01T14:05:09Z",
  "currentState" : {
    "screenshot" : {
      "activePresetID" : "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE",
      "arrowAnnotations" : [
        {
          "color" : {
            "alpha" : 1,
            "blue" : 0.9647058823529412,
            "green" : 0.3607843137254902,
            "red" : 0.5450980392156862
          },
          "end" : [
            300,
            400
          ],
          "id" : "11111111-2222-4333-8444-555555555555",
          "start" : [
            100,
            200
          ],
          "thickness" : 9,
          "tipStyle" : "Filled"
        }
      ],
      "aspectRatio" : "App Store",
      "backgroundBlur" : 0,
      "backgroundMode" : "Color",
      "bezelBrightness" : 0,
      "bezelColorID" : "black",
      "bezelHue" : 17,
      "bezelSaturation" : 1,
      "cornerRadius" : 20,
      "cropTransparentExportsToDevice" : false,
      "customFlatColor" : {
        "alpha" : 1,
        "blue" : 0.8470588235294118,
        "green" : 0.8470588235294118,
        "red" : 0.8470588235294118
      },
      "customGradientAngle" : 135,
      "customGradientEnd" : {
        "alpha" : 1,
        "blue" : 0.6352941176470588,
        "green" : 0.29411764705882354,
        "red" : 0.4627450980392157
      },
      "customGradientStart" : {
        "alpha" : 1,
        "blue" : 0.9176470588235294,
        "green" : 0.49411764705882355,
        "red" : 0.4
      },
      "customName" : "Launch \/ Day",
      "devicePlacement" : {
        "x" : 1,
        "y" : 1
      },
      "expandedSections" : [
        "bezel"
      ],
      "focusX" : 50,
      "focusY" : 50,
      "grainIntensity" : 0,
      "grainSize" : 1.5,
      "halftoneColorMode" : "Black",
      "halftoneDotSize" : 6,
      "halftoneIntensity" : 0,
      "highlightCornerRadius" : 0.02,
      "highlightMaskOpacity" : 0.75,
      "highlightMasks" : [
        {
          "id" : "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE",
          "rect" : [
            [
              10,
              20
            ],
            [
              30,
              40
            ]
          ]
        }
      ],
      "mockupMode" : "Device",
      "padding" : 0.1,
      "selectedBackground" : {
        "color" : {
          "alpha" : 1,
          "blue" : 0.8470588235294118,
          "green" : 0.8470588235294118,
          "red" : 0.8470588235294118
        },
        "type" : "color"
      },
      "selectedDevice" : {
        "category" : "iPhone",
        "dynamicIslandOffset" : [
          0,
          0
        ],
        "dynamicIslandSize" : [
          0,
          0
        ],
        "frameImageName" : "test_frame",
        "frameSize" : [
          100,
          200
        ],
        "id" : "test-phone",
        "name" : "Test\/Phone",
        "screenCornerRadius" : 12,
        "screenRect" : [
          [
            10,
            10
          ],
          [
            80,
            180
          ]
        ]
      },
      "shadowOpacity" : 0.25,
      "shadowRadius" : 0,
      "showBezel" : false,
      "useClayBezel" : false,
      "useCustomBezelColor" : false,
      "zoomLevel" : 1
    },
    "type" : "screenshot"
  },
  "mcpAnnotations" : {
    "arrows" : [
      {
        "color" : {
          "alpha" : 1,
          "blue" : 0.9647058823529412,
          "green" : 0.3607843137254902,
          "red" : 0.5450980392156862
        },
        "end" : [
          0.5,
          0.75
        ],
        "id" : "11111111-2222-4333-8444-555555555555",
        "start" : [
          0.25,
          0.5
        ],
        "thickness" : 9,
        "tipStyle" : "Filled"
      }
    ],
    "coordinateSpace" : "device-content-normalized",
    "highlightCornerRadius" : 0.02,
    "highlightOpacity" : 0.75,
    "highlights" : [
      {
        "id" : "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE",
        "rect" : [
          [
            0.1,
            0.2
          ],
          [
            0.3,
            0.4
          ]
        ]
      }
    ],
    "note" : "Reusable MCP annotation inputs. The editor state's arrowAnnotations\/highlightMasks are canvas-space (styled output) and must NOT be passed back as the MCP annotations parameter — reuse these device-content-normalized values instead. Highlight rects here are the effective padded rects, so re-render them with highlight_padding: 0."
  },
  "mcpFraming" : {
    "airMarginFractions" : {
      "left" : 0.05,
      "top" : 0.1
    },
    "bleedEdges" : [
      "bottom"
    ],
    "deviceScale" : 1.25,
    "margin" : 0.05,
    "marginFraction" : 0.05,
    "resolvedShowRect" : [
      0,
      0,
      1,
      0.5
    ],
    "show" : "top half",
    "snaps" : [
      "bottom: fullEdge"
    ],
    "zoomEquivalentFocusX" : 0.5,
    "zoomEquivalentFocusY" : 0.25,
    "zoomEquivalentScale" : 1.5
  },
  "mediaKind" : "screenshot",
  "minReaderVersion" : 1,
  "redoStack" : [

  ],
  "schemaVersion" : 1,
  "undoStack" : [

  ],
  "updatedAt" : "2026-03-01T14:05:09Z"
})GOLDEN";
  EXPECT_EQ(encodeProjectDocument(screenshotDocument()), expected);
}

// The video state has its own set of keys under "video", while the surrounding document has the
// same shape as for a screenshot. No annotations or framing appear in it.
TEST(ProjectSidecar, VideoDocumentGolden) {
  VideoProjectDocument d;
  d.createdAt = kCreated;
  auto& s = d.state;
  s.selectedBackground = BackgroundSelection::transparent();
  s.selectedDevice = smallDevice();
  s.devicePadding = 0.1;
  s.deviceShadowRadius = 40;
  s.shadowOpacity = 0.5;
  // The components are red, green, blue and alpha, so this is opaque black.
  s.shadowColor = {0, 0, 0, 1};
  s.grainSize = 1.5;
  s.halftoneDotSize = 6;
  // The mode is written as "None", although the background selection beside it uses the type
  // "transparent". The gradient and flat colours set below are still written, so they are not
  // dropped when the mode does not use them.
  s.backgroundMode = BackgroundMode::transparent;
  s.customGradientStart = CodableColor::fromHex("667EEA");
  s.customGradientEnd = CodableColor::fromHex("764BA2");
  s.customGradientAngle = 135;
  s.customFlatColor = CodableColor::fromHex("D8D8D8");
  s.aspectRatio = AspectRatioPreset::nineSixteen;
  s.trimStart = 0.5;
  s.trimEnd = 12.25;
  // The values are id, start, end, scale, mode and focus point. The effect runs from 1 to 3.5 and
  // is written with named keys, so their order here does not show in the file.
  s.zoomEffects = {{kArrowID, 1, 3.5, 1.45, "Manual", {0.5, 0.25}}};
  // The slice covers the trimmed range of 0.5 to 12.25, once as its source times and once as its
  // original times. The playback speed of 2 is stored separately and does not shorten either pair.
  s.videoSlices = {{kMaskID, 0.5, 12.25, 0.5, 12.25, 2}};
  s.bezelHue = 205;
  s.bezelSaturation = 1;
  s.expandedSections = {"zoom"};
  const std::string expected = R"GOLDEN({
  "appVersion" : "tarnwick-mcp",
  "createdAt" : "2026-03-01T14:05:09Z",
  "currentState" : {
    "type" : "video",
    "video" : {
      "aspectRatio" : "9:16",
      "backgroundBlur" : 0,
      "backgroundMode" : "None",
      "bezelBrightness" : 0,
      "bezelHue" : 205,
      "bezelSaturation" : 1,
      "contentAlignment" : "center",
      "customFlatColor" : {
        "alpha" : 1,
        "blue" : 0.8470588235294118,
        "green" : 0.8470588235294118,
        "red" : 0.8470588235294118
      },
      "customGradientAngle" : 135,
      "customGradientEnd" : {
        "alpha" : 1,
        "blue" : 0.6352941176470588,
        "green" : 0.29411764705882354,
        "red" : 0.4627450980392157
      },
      "customGradientStart" : {
        "alpha" : 1,
        "blue" : 0.9176470588235294,
        "green" : 0.49411764705882355,
        "red" : 0.4
      },
      "deletionRanges" : [

      ],
      "devicePadding" : 0.1,
      "deviceShadowRadius" : 40,
      "expandedSections" : [
        "zoom"
      ],
      "grainIntensity" : 0,
      "grainSize" : 1.5,
      "halftoneColorMode" : "Black",
      "halftoneDotSize" : 6,
      "halftoneIntensity" : 0,
      "loopEnabled" : false,
      "mockupMode" : "Device",
      "selectedBackground" : {
        "type" : "transparent"
      },
      "selectedDevice" : {
        "category" : "iPhone",
        "dynamicIslandOffset" : [
          0,
          0
        ],
        "dynamicIslandSize" : [
          0,
          0
        ],
        "frameImageName" : "test_frame",
        "frameSize" : [
          100,
          200
        ],
        "id" : "test-phone",
        "name" : "Test\/Phone",
        "screenCornerRadius" : 12,
        "screenRect" : [
          [
            10,
            10
          ],
          [
            80,
            180
          ]
        ]
      },
      "shadowColor" : {
        "alpha" : 1,
        "blue" : 0,
        "green" : 0,
        "red" : 0
      },
      "shadowOpacity" : 0.5,
      "showBezel" : true,
      "showTapIndicators" : true,
      "trimEnd" : 12.25,
      "trimStart" : 0.5,
      "useClayBezel" : false,
      "useCustomBezelColor" : false,
      "videoSlices" : [
        {
          "id" : "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE",
          "originalEndTime" : 12.25,
          "originalStartTime" : 0.5,
          "playbackSpeed" : 2,
          "sourceEndTime" : 12.25,
          "sourceStartTime" : 0.5
        }
      ],
      "zoomEffects" : [
        {
          "endTime" : 3.5,
          "focusPoint" : [
            0.5,
            0.25
          ],
          "id" : "11111111-2222-4333-8444-555555555555",
          "mode" : "Manual",
          "scale" : 1.45,
          "startTime" : 1
        }
      ],
      "zoomsOwnedByPreset" : false
    }
  },
  "mediaKind" : "video",
  "minReaderVersion" : 1,
  "redoStack" : [

  ],
  "schemaVersion" : 1,
  "undoStack" : [

  ],
  "updatedAt" : "2026-03-01T14:05:09Z"
})GOLDEN";
  // As with the screenshot, the whole text has to match, so a new key or a changed default needs
  // the expected text changed with it.
  EXPECT_EQ(encodeProjectDocument(d), expected);
}

// The two kinds of emptiness are kept apart: an optional without a value has no key at all, not
// even a null, while an empty list is written as [] so that a reader finds the key.
TEST(ProjectSidecar, AbsentValuesAreLeftOutAndEmptyListsWritten) {
  ScreenshotProjectDocument d;
  d.createdAt = kCreated;
  const Json document = Json::parse(encodeProjectDocument(d));
  for (const char* key : {"mcpAnnotations", "mcpFraming"}) EXPECT_FALSE(document.contains(key)) << key;
  EXPECT_EQ(document["undoStack"], Json::array());
  EXPECT_EQ(document["redoStack"], Json::array());
  // Only createdAt was set, so updatedAt has to be taken from it when the document is written.
  EXPECT_EQ(document["createdAt"], document["updatedAt"]);
  const Json& state = document["currentState"]["screenshot"];
  EXPECT_EQ(state.size(), 35u);  // 38 keys less customName, activePresetID and bezelColorID
  for (const char* key : {"customName", "activePresetID", "bezelColorID"}) EXPECT_FALSE(state.contains(key)) << key;
  EXPECT_EQ(state["highlightMasks"], Json::array());
  // The filled document sets those three optionals, which brings the count from 35 to the full 38.
  EXPECT_EQ(Json::parse(encodeProjectDocument(screenshotDocument()))["currentState"]["screenshot"].size(), 38u);

  VideoProjectDocument v;
  v.createdAt = kCreated;
  const Json video = Json::parse(encodeProjectDocument(v));
  EXPECT_EQ(video["currentState"]["type"], "video");
  // The filled video document above has the same 35 keys, so a default video state leaves none of
  // them out.
  EXPECT_EQ(video["currentState"]["video"].size(), 35u);
  EXPECT_EQ(video["currentState"]["video"]["deletionRanges"], Json::array());
  EXPECT_EQ(video["mediaKind"], "video");
}

TEST(ProjectSidecar, WritesAtomicallyBesideTheMedia) {
  fixtures::ScratchFolder folder;
  const auto media = folder / "Clip editable.mp4";
  EXPECT_EQ(projectSidecarPath(media), folder / "Clip editable.tarnwickproj");
  // Only the last extension is replaced, so "a.b" survives. It also means that Clip.mov and
  // Clip.mp4 in one folder would share a sidecar, which is why the library writer looks at the
  // sidecar when it picks a free name.
  EXPECT_EQ(projectSidecarPath(folder / "a.b.png"), folder / "a.b.tarnwickproj");
  // The old content is there to show that an existing sidecar is replaced as a whole. The media
  // file is never created, as only its path is needed.
  fixtures::writeFile(projectSidecarPath(media), "old");
  writeProjectSidecar(projectSidecarPath(media), screenshotDocument());
  EXPECT_EQ(fixtures::readFile(projectSidecarPath(media)), encodeProjectDocument(screenshotDocument()));
}

TEST(ProjectSidecar, RecordsReadBack) {
  const auto framing = *screenshotDocument().mcpFraming;
  // Comparing the whole record catches a field that is written but not read, or the other way
  // round. It works because the fixture gives the framing fields values that differ from an empty
  // record.
  EXPECT_EQ(FramingSidecarEcho::fromJSON(toJSON(framing)), framing);
  // The nested opener result is filled in and one optional is left empty, so the round trip covers
  // a record inside a record as well as an absent value.
  EditableLibraryProjectResult project{"/l/a.png", "/l/a.tarnwickproj", std::nullopt, "tarnwick://open-editor?path=/l/a.png",
                                       "xdg-open 'tarnwick://open-editor?path=/l/a.png'",
                                       OpenExternalResult{true, false, "cmd", 1, "no"}, annotationSpaceNote()};
  EXPECT_EQ(EditableLibraryProjectResult::fromJSON(toJSON(project)), project);
  // With neither a status nor a message the JSON has just three keys, and reading it back must
  // give empty optionals instead of 0 or an empty string.
  const OpenExternalResult bare{true, true, "cmd", std::nullopt, std::nullopt};
  EXPECT_EQ(OpenExternalResult::fromJSON(toJSON(bare)), bare);
  // The command is missing here. It is required, unlike the status and the message, so decoding
  // has to throw instead of filling in a default.
  EXPECT_THROW(OpenExternalResult::fromJSON(Json{{"requested", true}, {"succeeded", true}}), json::DecodingError);
  // The show text alone does not make a framing record; the other required fields are missing, and
  // a partly filled record must not be returned.
  EXPECT_THROW(FramingSidecarEcho::fromJSON(Json{{"show", "x"}}), json::DecodingError);
}

}  // namespace
}  // namespace tarnwick

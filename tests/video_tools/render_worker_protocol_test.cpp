/*
 * Holds the render worker's protocol to its exact form without starting a process. A request is
 * turned into JSON text and read back, and its destination and transaction id together give the
 * names of the staging file and the committed marker. Responses are decoded from hand-made
 * documents, to show what a missing, null or malformed part means. Whatever is wrong with a
 * document, the refusal has to be a DecodingError. The last test covers the marker file, which is
 * made for one exact phase name.
 */
#include "tarnwick_mcp/video_tools/render_worker_protocol.h"

#include "helpers/scratch_folder.h"
#include "platform/json/decoding.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using json::Json;

// Parsed from lower case while kUpper spells the same id in capitals, so finding kUpper in any
// output shows that the code under test writes ids in upper case.
const UUID kLowerCaseId = *UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
constexpr const char* kUpper = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// Leaves presetConfig, maxDimension and frameRate unset, which the test of optional keys relies
// on. The space in the source path is there to be percent-encoded.
VideoRenderWorkerRequest sampleRequest(fs::path output = "/videos/demo.mp4") {
  VideoRenderWorkerRequest request;
  request.sourceURL = "/videos/raw clip.mov";
  request.outputURL = std::move(output);
  request.transactionIdentifier = kLowerCaseId;
  return request;
}

// The name is a dot, the destination without its last suffix, the tag with the id, then that
// suffix. So "a.b.mp4" keeps "a.b", "clip" without a suffix gets ".mp4", and ".MOV" keeps its
// capitals. Both files lie in the destination's own folder.
TEST(RenderWorkerProtocol, StagingAndMarkerNamesFollowTheDestination) {
  struct Case {
    const char* destination;
    std::string staging;
  };
  const Case cases[] = {
      {"/videos/demo.mp4", std::string("/videos/.demo.tarnwick-render-") + kUpper + ".mp4"},
      {"/videos/clip", std::string("/videos/.clip.tarnwick-render-") + kUpper + ".mp4"},
      {"/videos/clip.MOV", std::string("/videos/.clip.tarnwick-render-") + kUpper + ".MOV"},
      {"/videos/a.b.mp4", std::string("/videos/.a.b.tarnwick-render-") + kUpper + ".mp4"},
  };
  for (const auto& c : cases) {
    const auto request = sampleRequest(c.destination);
    EXPECT_EQ(workerStagingURL(request).string(), c.staging) << c.destination;
    EXPECT_EQ(workerCommittedMarkerURL(request).string(), c.staging + ".committed") << c.destination;
  }
}

TEST(RenderWorkerProtocol, RequestRoundTripsWithUpperCaseIdAndPercentEncodedPaths) {
  VideoRenderWorkerRequest request = sampleRequest("/videos/Café Ünïcode/out put.mp4");
  request.maxDimension = 1200;
  request.frameRate = 24;
  request.aspectRatio = AspectRatioPreset::nineSixteen;
  const std::string text = encodeWorkerRequest(request);
  EXPECT_NE(text.find(kUpper), std::string::npos);
  // The encoded request is a single line of text.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find("raw%20clip.mov"), std::string::npos);
  const auto back = decodeWorkerRequest(text);
  // Spaces and accented letters must come back as the same path, not in their encoded form.
  EXPECT_EQ(back.sourceURL, request.sourceURL);
  EXPECT_EQ(back.outputURL, request.outputURL);
  EXPECT_EQ(back.maxDimension, 1200);
  EXPECT_EQ(back.frameRate, 24);
  EXPECT_EQ(back.aspectRatio, AspectRatioPreset::nineSixteen);
  EXPECT_EQ(back.transactionIdentifier, kLowerCaseId);
  EXPECT_FALSE(back.presetConfig);
}

TEST(RenderWorkerProtocol, OptionalKeysAbsentOrNullReadAlikeAndUnknownKeysAreIgnored) {
  Json document = toJSON(sampleRequest());
  // Unset options are left out by the encoder, not written as null; without that the loop below
  // would never try an absent key.
  ASSERT_FALSE(document.contains("presetConfig"));
  ASSERT_FALSE(document.contains("maxDimension"));
  ASSERT_FALSE(document.contains("frameRate"));
  Json withNulls = document;
  withNulls["presetConfig"] = nullptr;
  withNulls["maxDimension"] = nullptr;
  withNulls["frameRate"] = nullptr;
  withNulls["somethingNew"] = 42;
  for (const Json& each : {document, withNulls}) {
    const auto request = decodeWorkerRequest(each.dump());
    EXPECT_FALSE(request.presetConfig);
    EXPECT_FALSE(request.maxDimension);
    EXPECT_FALSE(request.frameRate);
  }
}

TEST(RenderWorkerProtocol, RequiredKeysAndWellFormedValuesAreNeeded) {
  const Json document = toJSON(sampleRequest());
  for (const char* key : {"zoomCues", "tapEvents", "editPlan", "transactionIdentifier", "sourceURL", "outputURL",
                          "device", "aspectRatio"}) {
    // A fresh copy each time, so the one erased key is the only reason for the refusal. Keys that
    // sampleRequest never sets, such as zoomCues, are required as well.
    Json missing = document;
    missing.erase(key);
    EXPECT_THROW(decodeWorkerRequest(missing.dump()), json::DecodingError) << key;
  }
  Json notURL = document;
  notURL["sourceURL"] = "not a url";
  EXPECT_THROW(decodeWorkerRequest(notURL.dump()), json::DecodingError);
  // Empty text is no JSON at all, while "[]" is valid JSON of the wrong kind; both give the same
  // type of error.
  EXPECT_THROW(decodeWorkerRequest(""), json::DecodingError);
  EXPECT_THROW(decodeWorkerRequest("[]"), json::DecodingError);
  // A number no double holds is refused like any other bad document, never as another kind of error.
  EXPECT_THROW(decodeWorkerRequest(R"({"frameRate":1e400})"), json::DecodingError);
  EXPECT_THROW(decodeWorkerResponseDocument(R"({"result":{"frameCount":-1e999}})"), json::DecodingError);
}

TEST(RenderWorkerProtocol, ResponseMeanings) {
  const Json failure = {{"code", "video_render_timeout"}, {"message", "Too slow."}, {"suggestions", {"Retry."}},
                        {"retryable", true}};
  VideoStyler::Result result;
  result.outputURL = "/videos/demo.mp4";
  result.frameCount = 3;

  // A null result reads as no result, so the error stands alone.
  const auto failed = decodeWorkerResponseDocument(Json{{"result", nullptr}, {"error", failure}}.dump());
  EXPECT_FALSE(failed.result);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->code, "video_render_timeout");
  EXPECT_EQ(failed.error->suggestions, std::vector<std::string>{"Retry."});

  // An error beside a result does not hide the result or make decoding fail.
  const auto both = decodeWorkerResponseDocument(Json{{"result", toJSON(result)}, {"error", failure}}.dump());
  ASSERT_TRUE(both.result);
  EXPECT_EQ(both.result->outputURL, result.outputURL);
  EXPECT_EQ(both.result->frameCount, 3);

  // An empty object is accepted and yields neither part, so a caller has to allow for both being
  // absent.
  const auto empty = decodeWorkerResponseDocument("{}");
  EXPECT_FALSE(empty.result);
  EXPECT_FALSE(empty.error);

  // An error needs its retryable key; the other three are still present here.
  Json incomplete = failure;
  incomplete.erase("retryable");
  EXPECT_THROW(decodeWorkerResponseDocument(Json{{"error", incomplete}}.dump()), json::DecodingError);
  EXPECT_THROW(decodeWorkerResponseDocument(Json{{"result", "x"}}.dump()), json::DecodingError);
}

TEST(RenderWorkerProtocol, OnlyPublishedMakesTheMarker) {
  fixtures::ScratchFolder folder;
  const fs::path marker = folder / ".demo.tarnwick-render-X.mp4.committed";
  // The phase is compared exactly: a capital letter or a trailing space is enough to make no
  // marker. These come before the real phase because they check that the file is still absent.
  for (const char* phase : {"started", "publishing", "Published", "published "}) {
    markCommittedOnPublish(phase, marker);
    EXPECT_FALSE(fs::exists(marker)) << phase;
  }
  markCommittedOnPublish("published", marker);
  EXPECT_TRUE(fs::exists(marker));
  // The marker holds no data; its existence is the whole message.
  EXPECT_EQ(fs::file_size(marker), 0u);
  markCommittedOnPublish("published", folder / "missing-folder" / "marker");  // a failure is ignored
}

}  // namespace
}  // namespace tarnwick

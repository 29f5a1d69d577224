/*
 * Turns a render request or response into compact JSON text and back, and derives the names of the
 * two hidden files beside the destination. Encoding runs from the struct through toJSON to compact
 * text. Decoding parses the whole text first, then runs the matching reader inside decodingAll, so
 * bad syntax and odd shapes both surface as DecodingError. The staging and marker paths are not
 * part of the JSON: either side computes them from outputURL and transactionIdentifier, so both
 * fields must come through the round trip unchanged.
 */
#include "tarnwick_mcp/video_tools/render_worker_protocol.h"

#include "TarnwickCore/video/video_render_coordinator.h"
#include "platform/json/decoding.h"
#include "platform/util/file_url.h"

#include <fcntl.h>
#include <unistd.h>

namespace tarnwick {

namespace fs = std::filesystem;
using json::DecodingError;
using json::Json;

namespace {

// FileURLError is translated here because decodingAll recasts only nlohmann's errors; the key is
// added so that the message names the field at fault.
fs::path urlValue(const Json& object, std::string_view key) {
  const std::string text = json::requiredString(object, key);
  try {
    return pathFromFileURL(text);
  } catch (const FileURLError& error) {
    throw DecodingError(DecodingError::Kind::dataCorrupted,
                        "The value of \"" + std::string(key) + "\" is not a file URL: " + error.what());
  }
}

}  // namespace

Json toJSON(const VideoRenderWorkerRequest& request) {
  Json out = Json::object();
  out["sourceURL"] = fileURLText(request.sourceURL);
  out["outputURL"] = fileURLText(request.outputURL);
  // An empty optional leaves its key out altogether, and the reader takes the missing key back as
  // an empty optional.
  if (request.presetConfig) out["presetConfig"] = toJSON(*request.presetConfig);
  out["device"] = toJSON(request.device);
  out["aspectRatio"] = std::string(rawValue(request.aspectRatio));
  if (request.maxDimension) out["maxDimension"] = *request.maxDimension;
  if (request.frameRate) out["frameRate"] = *request.frameRate;
  Json cues = Json::array();
  for (const auto& cue : request.zoomCues) cues.push_back(toJSON(cue));
  out["zoomCues"] = std::move(cues);
  out["tapEvents"] = toJSON(request.tapEvents);
  out["editPlan"] = toJSON(request.editPlan);
  out["transactionIdentifier"] = json::uuidJSON(request.transactionIdentifier);
  return out;
}

// Fields are read in this order, so the first bad one decides the error. The device and
// aspectRatio defaults in the struct never stand in for a missing key, since both are required
// here; presetConfig, maxDimension and frameRate may be absent.
VideoRenderWorkerRequest workerRequestFromJSON(const Json& value) {
  json::requireObject(value, "a video render worker request");
  VideoRenderWorkerRequest request;
  request.sourceURL = urlValue(value, "sourceURL");
  request.outputURL = urlValue(value, "outputURL");
  if (const Json* config = json::optionalMember(value, "presetConfig")) request.presetConfig = PresetConfig::fromJSON(*config);
  request.device = DeviceMockup::fromJSON(json::requiredMember(value, "device"));
  const std::string ratio = json::requiredString(value, "aspectRatio");
  const auto aspect = fromRawValue<AspectRatioPreset>(ratio);
  if (!aspect)
    throw DecodingError(DecodingError::Kind::dataCorrupted, "Cannot read an aspect ratio from \"" + ratio + "\".");
  request.aspectRatio = *aspect;
  if (const Json* dimension = json::optionalMember(value, "maxDimension"))
    request.maxDimension = json::numberValue(*dimension, "maxDimension");
  if (const Json* rate = json::optionalMember(value, "frameRate")) {
    // Without this test get would quietly truncate a fraction, 29.97 to 29. The test is on the
    // JSON type, so 30.0 is refused too.
    if (!rate->is_number_integer())
      throw DecodingError(DecodingError::Kind::typeMismatch, "The value of \"frameRate\" is not an integer.");
    request.frameRate = rate->get<std::int64_t>();
  }
  for (const Json& cue : json::arrayValue(json::requiredMember(value, "zoomCues"), "zoomCues"))
    request.zoomCues.push_back(zoomCueFromJSON(cue));
  request.tapEvents = tapEventsFromJSON(json::requiredMember(value, "tapEvents"));
  request.editPlan = editPlanFromJSON(json::requiredMember(value, "editPlan"));
  request.transactionIdentifier = json::requiredUUID(value, "transactionIdentifier");
  return request;
}

Json toJSON(const VideoRenderWorkerResponse& response) {
  Json out = Json::object();
  if (response.result) out["result"] = toJSON(*response.result);
  if (response.error) out["error"] = toJSON(*response.error);
  return out;
}

// Does not insist on exactly one member. An empty object decodes to a response with neither, which
// decodeWorkerResponse reports as video_worker_empty_response; if both are there, that function
// returns the result.
VideoRenderWorkerResponse workerResponseFromJSON(const Json& value) {
  json::requireObject(value, "a video render worker response");
  VideoRenderWorkerResponse response;
  if (const Json* result = json::optionalMember(value, "result")) response.result = resultFromJSON(*result);
  if (const Json* error = json::optionalMember(value, "error")) response.error = toolFailureFromJSON(*error);
  return response;
}

std::string encodeWorkerRequest(const VideoRenderWorkerRequest& request) { return json::compactText(toJSON(request)); }

std::string encodeWorkerResponse(const VideoRenderWorkerResponse& response) {
  return json::compactText(toJSON(response));
}

namespace {

Json parseDocument(std::string_view bytes) {
  try {
    // The parser demands a single JSON value up to the end of the bytes, so a cut-off response, or
    // one followed by stray text, fails here.
    return Json::parse(bytes.begin(), bytes.end());
  } catch (const Json::exception& error) {  // a syntax error, or a number past what a double holds
    throw DecodingError(DecodingError::Kind::dataCorrupted,
                        std::string("The data couldn't be read because it isn't valid JSON. ") + error.what());
  }
}

// The record readers of the model may fail with nlohmann's own errors on an odd shape; they are decoding errors.
template <class F>
auto decodingAll(F&& read) {
  try {
    return read();
  } catch (const DecodingError&) {
    // A reader's own error keeps its kind and message; only nlohmann's errors become typeMismatch.
    throw;
  } catch (const Json::exception& error) {
    throw DecodingError(DecodingError::Kind::typeMismatch, error.what());
  }
}

}  // namespace

VideoRenderWorkerRequest decodeWorkerRequest(std::string_view bytes) {
  const Json document = parseDocument(bytes);
  return decodingAll([&] { return workerRequestFromJSON(document); });
}

VideoRenderWorkerResponse decodeWorkerResponseDocument(std::string_view bytes) {
  const Json document = parseDocument(bytes);
  return decodingAll([&] { return workerResponseFromJSON(document); });
}

// The same request gives the same path each time, which the client relies on when it names the
// files to clean up before the child has made them.
fs::path workerStagingURL(const VideoRenderWorkerRequest& request) {
  return makeStagingURL(request.outputURL, request.transactionIdentifier).stagingURL;
}

// For clip.mp4 the marker is .clip.tarnwick-render-<UUID>.mp4.committed in the same folder.
fs::path workerCommittedMarkerURL(const VideoRenderWorkerRequest& request) {
  return fs::path(workerStagingURL(request).string() + ".committed");
}

// The client looks for this file when a call is cancelled: if it exists, the child is left to
// finish; if not, the child gets SIGTERM about 50 ms later. A marker that could not be created
// therefore reads as a render not yet published.
void markCommittedOnPublish(std::string_view phase, const fs::path& markerURL) {
  if (phase != "published") return;
  // Only the file's existence carries meaning, so it is closed without a write.
  const int fd = ::open(markerURL.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

}  // namespace tarnwick

#include "TarnwickCore/video/video_inspector_result.h"

namespace tarnwick {

json::Json toJSON(const VideoInspectorSample& s) {
  return json::Json{{"requestedTime", s.requestedTime},
                    {"actualTime", s.actualTime},
                    {"path", s.path},
                    {"width", s.width},
                    {"height", s.height}};
}

json::Json toJSON(const VideoInspectorResult& r) {
  json::Json samples = json::Json::array();
  for (const auto& s : r.samples) samples.push_back(toJSON(s));
  json::Json out{{"sourcePath", r.sourcePath}, {"duration", r.duration},
                 {"width", r.width},           {"height", r.height},
                 {"nominalFrameRate", r.nominalFrameRate}, {"hasAudio", r.hasAudio},
                 {"fileSizeBytes", r.fileSizeBytes},       {"samples", samples}};
  if (r.codec) out["codec"] = *r.codec;
  return out;
}

}  // namespace tarnwick

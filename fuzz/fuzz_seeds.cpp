// Writes the seed corpus of every fuzz target under the folder given: <folder>/<target>/seed-<n>. The seeds are
// the tests' own kinds of input (protocol sessions, tool arguments, simctl output, the built-in presets and small
// generated PNGs and JPEGs), so nothing binary lives in git.
#include "helpers/image_fixtures.h"
#include "helpers/scratch_folder.h"
#include "helpers/video_fixtures.h"
#include "helpers/video_remux.h"
#include "platform/image/image_io.h"
#include "platform/json/json.h"
#include "platform/video/ffmpeg_support.h"
#include "tarnwick_mcp/catalogue/tool_definitions.h"
#include "tarnwick_mcp/video_tools/render_worker.h"
#include "tarnwick_mcp/video_tools/render_worker_protocol.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

// Each string becomes one file, numbered by its place in the vector, so reordering a list renames
// its seeds. Running again over the same folder overwrites seeds of the same number, but a file
// left from a longer earlier list stays. The folders are created with their parents, and one that
// exists already is no error.
void writeSeeds(const fs::path& root, const std::string& target, const std::vector<std::string>& seeds) {
  const fs::path folder = root / target;
  fs::create_directories(folder);
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    // Binary mode writes the bytes as they are: seeds hold NUL bytes, CRLF line ends and whole
    // video files.
    std::ofstream out(folder / ("seed-" + std::to_string(i)), std::ios::binary);
    out << seeds[i];
    // A stream that could not open its file is already in the failed state, so this one test
    // covers opening as well as writing.
    if (!out) throw std::runtime_error("cannot write " + (folder / ("seed-" + std::to_string(i))).string());
  }
}

// Each string is a whole session of newline-separated messages, not a single message. Well-formed
// exchanges stand beside a batch on one line, a CRLF line end, a last line with no newline, text
// that is not JSON, ids and params of the wrong type, and arrays nested 300 deep.
std::vector<std::string> protocolSessions() {
  const std::string init =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
  return {
      init + "\n" + R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n" +
          R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" + "\n",
      R"({"jsonrpc":"2.0","id":"a","method":"tools/call","params":{"name":"echo","arguments":{"x":[1,2.5,"s",null,true]}}})"
      "\n",
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"slow"}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})"
      "\n",
      R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/initialized"},)"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"fail"}},{"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"cancelled"}}])"
      "\n",
      R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"error","arguments":null}})"
      "\r\n"
      R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"slow","arguments":{}}})",
      "[]\n{}\n[1,2]\nnot json\n" R"({"jsonrpc":"2.0","id":{"x":1},"method":"ping"})" "\n",
      R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{"protocolVersion":7}})" "\n"
      R"({"jsonrpc":"2.0","id":8,"method":"initialize","params":[]})" "\n"
      R"({"jsonrpc":"2.0","id":9,"method":"nope"})" "\n" R"({"jsonrpc":"2.0","id":10,"result":{}})" "\n",
      std::string(300, '[') + std::string(300, ']') + "\n",
  };
}

// Each seed is one byte, the tool's index in toolDefinitions(), followed by the JSON text of its
// arguments. The index is looked up on every run, so the seeds follow the catalogue when tools are
// added or moved; being a single byte, it can tell only 256 tools apart.
std::vector<std::string> toolArguments() {
  const auto tools = toolDefinitions();
  // Returns the index as a one-character string, ready to put before the JSON. The length is given
  // outright because the first tool's index is a NUL byte, which a C string would drop.
  auto index = [&](const std::string& name) {
    for (std::size_t i = 0; i < tools.size(); ++i)
      if (tools[i].name == name) return std::string(1, static_cast<char>(i));
    // A tool that was renamed or removed stops the run here, so no seed is written with a byte
    // that picks some other tool.
    throw std::runtime_error("no tool " + name);
  };
  const std::string render = index("render_styled_screenshot");
  const std::string video = index("style_video");
  return {
      render + R"({"source_path":"/tmp/a.png","aspect_ratio":"9:16","max_dimension":1600,"composition":"safe"})",
      render + R"({"recipe":"corner hero","zoom_focus_x":0.5,"zoom_focus_y":0.25})",
      render + R"({"recipe":"onboarding-series","series_index":2,"series_count":5,"series_id":"s1","series_mode":"cohesive"})",
      render + R"({"annotations":[{"type":"arrow","from":[0.1,0.2],"to":[0.5,0.6],"color":"#ff0000","tip":"open"},)"
               R"({"type":"highlight","rect":[0.1,0.1,0.3,0.2]}],"highlight_padding":0.02})",
      render + R"({"framing":{"show":"center","margin":0.7,"place":"Left"}})",
      render + R"({"show":"top-half","zoom_scale":2,"focus_region":"top"})",
      render + R"({"style_overrides":{"background_mode":"gradient","background_color":"#112233","shadow_opacity":0.4,)"
               R"("halftone_color_mode":"mono","content_alignment":"top","device_padding":0.1}})",
      render + R"({"bogus":1,"aspect_ratio":"App Store","media_kind":"Video"})",
      video + R"({"source_path":"a.mp4","zoom_mode":"manual","zoom_cues":[{"start":1,"end":2,"scale":1.5,"focus_x":0.5,"focus_y":0.5}]})",
      video + R"({"zoom_mode":"feature_spotlight","zoom_start":1,"zoom_end":3,"frame_rate":30})",
      video + R"({"delete_ranges":[{"start":1.2,"end":2.8}],"speed_ranges":[{"start":2,"end":6,"speed":3}],"playback_speed":1.5})",
      video + R"({"video_slices":[{"source_start":0,"source_end":2.5,"speed":1}]})",
      index("list_presets") + R"({"media_kind":"screenshot","aspect_ratio":"16:9"})",
  };
}

// The 17 x 9 image runs one pixel past a multiple of 8 both ways, so its JPEG ends in partly
// filled 8 x 8 blocks, while the 8 x 8 image fills one luma block exactly.
std::vector<std::string> images() {
  const Image pattern = fixtures::makePatternImage(17, 9, 40);
  const Image opaque = fixtures::makePatternImage(8, 8);
  return {encodePNG(pattern), encodePNG(opaque, {9, 0xF8}), fixtures::encodeJPEG(opaque, 80),
          fixtures::encodeJPEG(pattern, 50, true)};
}

// `sourceDir` is the root of the source tree. The built-in presets are read from there at run
// time, so the seeds follow the file as it changes.
std::vector<std::string> presets(const fs::path& sourceDir) {
  std::ifstream in(sourceDir / "tarnwick_mcp/resources/BuiltInPresets.json", std::ios::binary);
  std::string builtIns{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A file that cannot be opened reads as no characters at all, so a missing file and an empty one
  // both end here.
  if (builtIns.empty()) throw std::runtime_error("BuiltInPresets.json not found");
  // One preset per seed keeps the inputs short, so executions stay fast.
  std::vector<std::string> seeds;
  // Each preset is wrapped in an array of its own, so a seed keeps the outer form of the whole
  // file: a file of three presets gives three arrays of one element.
  for (const auto& preset : json::Json::parse(builtIns)) seeds.push_back(json::compactText(json::Json::array({preset})));
  // Two seeds by hand follow the built-in ones: a preset that is not built in, with dates, a lock
  // date and a media kind, and an empty list.
  seeds.insert(seeds.end(), {
      R"([{"id":"8F2C1A50-0B7E-4C1A-9E57-1D2E3F405060","name":"Mine","isBuiltIn":false,"ratioConfigs":{"16:9":{"cornerRadius":12}},)"
      R"("createdAt":"2025-01-02T03:04:05Z","updatedAt":"2025-01-02T03:04:05Z","lockedAt":"2025-02-01T00:00:00Z","mediaKind":"video"}])",
      "[]",
  });
  return seeds;
}

// One seed for each form of text: a JSON device list, a property list in the old text style, a
// bare identifier, two paths on lines of their own, and a JSON app record. In the device list some
// fields are absent or null, so the optional ones are seen both ways.
std::vector<std::string> simctlOutputs() {
  return {
      R"({"devices": {"com.apple.CoreSimulator.SimRuntime.iOS-18-2": [{"udid": "B", "name": "iPhone 16", "state": "Booted",)"
      R"( "isAvailable": true, "deviceTypeIdentifier": "com.apple.CoreSimulator.SimDeviceType.iPhone-16", "dataPath": "/x"},)"
      R"( {"udid": "A", "name": "iPhone SE", "state": "Shutdown"}], "com.apple.CoreSimulator.SimRuntime.iOS-17-5": [)"
      R"({"udid": "C", "name": "Old", "state": "Shutdown", "isAvailable": false, "deviceTypeIdentifier": null}]}})",
      "{\n    ApplicationType = User;\n    CFBundleDisplayName = \"Tarnwick Demo\";\n    CFBundleName = Demo;\n"
      "    CFBundleExecutable = \"Demo App\";\n    Path = \"/data/Containers/Bundle/Demo.app\";\n}\n",
      "A1B2C3D4-0000-4000-8000-000000000001\n",
      "/data/src\n/data/dst\n",
      R"({"bundleIdentifier":"com.example.demo","displayName":"Demo","path":"/x"})",
  };
}

// Answers of the desktop app as the bridge tests write them: complete, pending, failed, and a half-written file.
std::vector<std::string> bridgeResponses() {
  // One status object shared by the answers below. It is spliced in as text, so it must stay a
  // complete JSON object; each answer adds its own closing brace after it.
  const std::string status =
      R"({"schemaVersion":1,"updatedAt":"2026-12-01T10:00:00Z","state":"ready","cameraPermission":"authorized",)"
      R"("canStart":true,"canStop":false,"elapsedSeconds":1.5,"completedOutputPath":"/Movies/Take 1.mov",)"
      R"("activeDevice":{"id":"D1","name":"Phone","modelID":"iPhone17,1","screenOff":false},)"
      R"("devices":[{"id":"D1","name":"Phone","modelID":"iPhone17,1","productType":"iPhone17,1","screenOff":false}]})";
  // The third answer has no requestID. The last stops after a key, so bridge_response_fuzz gets a
  // discarded document from the parser and returns before decoding.
  return {
      R"({"requestID":"6F1C2B9E-1D2A-4C55-9E0B-3A7D2F1B8C40","action":"status","phase":"completed","status":)" + status + "}",
      R"({"requestID":"6F1C2B9E-1D2A-4C55-9E0B-3A7D2F1B8C40","action":"start","phase":"pending","status":)" + status + "}",
      R"({"action":"stop","phase":"failed","error":{"code":"x","message":"m","suggestions":["s"]},"status":)" + status + "}",
      R"({"requestID":)",
  };
}

// A request as the server writes it, and the child's answers: a failure and the fixed fallback.
std::vector<std::string> workerMessages() {
  VideoRenderWorkerRequest request;
  request.sourceURL = "/videos/raw clip.mov";
  // The paths hold spaces and a letter outside ASCII, so the encoded request carries more than
  // plain ASCII names.
  request.outputURL = "/videos/Caf\u00e9/out put.mp4";
  request.maxDimension = 1200;
  request.frameRate = 30;
  // A new identifier on every run, so the request seed's bytes differ from run to run even when
  // nothing else changed.
  request.transactionIdentifier = UUID::random();
  VideoRenderWorkerResponse failure;
  failure.error = ToolFailure{"video_output_busy", "busy", {"Wait."}, true};
  return {encodeWorkerRequest(request), encodeWorkerResponse(failure), std::string(kWorkerFallbackResponse)};
}

// The configuration record and first packets of small H.264 and HEVC recordings (B-frames, intra refresh, open
// groups), in bitstream_reader_fuzz's layout: a codec byte, then length-prefixed records, each packet after its
// keyframe flag.
std::vector<std::string> bitstreams() {
  const fixtures::ScratchFolder scratch("tarnwick-fuzz-seeds-");
  struct Shape {
    const char* name;
    fixtures::VideoFixtureRecipe spec;
  };
  // These two shapes name no encoder and are always made; the ones below depend on what the FFmpeg
  // build offers. The result is two to seven seeds, and a seed's number may mean another codec on
  // another machine.
  std::vector<Shape> shapes{
      {"b-frames.mp4", {.width = 64, .height = 48, .frameTimes = fixtures::regularFrameTimes(12, 30),
                        .keyframeInterval = 6, .bFrames = 2}},
      {"intra-refresh.mp4", {.width = 64, .height = 48, .frameTimes = fixtures::regularFrameTimes(12, 30),
                             .keyframeInterval = 6, .intraRefresh = true}},
  };
  if (fixtures::videoEncoderAvailable("libx265")) {
    shapes.push_back({"hevc.mp4", {.width = 64, .height = 48, .frameTimes = fixtures::regularFrameTimes(12, 30),
                                   .keyframeInterval = 6, .bFrames = 3, .openGop = true, .encoder = "libx265"}});
  }
  // Codecs whose frame headers tell a keyframe, with the fuzz target's byte for each.
  struct Framed {
    const char* encoder;
    const char* name;
    int bFrames;
  };
  // The names are string literals, so the pointers copied into `shapes` stay valid after this
  // loop's temporary list is gone.
  for (const Framed& framed : {Framed{"libvpx-vp9", "vp9.webm", 0}, Framed{"libaom-av1", "av1.mp4", 0},
                               Framed{"mpeg4", "mpeg4.mp4", 2}, Framed{"mpeg2video", "mpeg2.mp4", 2}}) {
    if (!fixtures::videoEncoderAvailable(framed.encoder)) continue;
    shapes.push_back({framed.name, {.width = 64, .height = 48, .frameTimes = fixtures::regularFrameTimes(12, 30),
                                    .keyframeInterval = 6, .bFrames = framed.bFrames, .encoder = framed.encoder}});
  }
  // Each byte is the codec's position in kCodecs of bitstream_reader_fuzz, so a change of order
  // there has to be made here too. Position 2, VP8, has no entry because no shape above produces
  // it.
  const std::map<AVCodecID, char> codecBytes{{AV_CODEC_ID_H264, '\0'}, {AV_CODEC_ID_HEVC, '\1'},
                                             {AV_CODEC_ID_VP9, '\3'},  {AV_CODEC_ID_AV1, '\4'},
                                             {AV_CODEC_ID_MPEG4, '\5'}, {AV_CODEC_ID_MPEG2VIDEO, '\6'}};
  std::vector<std::string> seeds;
  for (const Shape& shape : shapes) {
    const fs::path path = scratch / shape.name;
    fixtures::writeVideoFixture(path, shape.spec);
    const video::InputFormatPtr format = video::openInputFile(path.string());
    // A reference into the open input, so `format` has to outlive its use. The fixture's video is
    // taken to be stream 0.
    const AVCodecParameters& codec = *format->streams[0]->codecpar;
    // The codec is looked up by what the file really holds, not by the shape's name. One missing
    // from the map makes at() throw, which ends the run with an error instead of a seed for the
    // wrong codec.
    std::string seed(1, codecBytes.at(codec.codec_id));
    // Appends one record as the target's Input::record() reads it: the length in two bytes, high
    // byte first, then the data. A size of 300 is written as 1 and 44, read back as 1 * 256 + 44.
    // Data above 65535 bytes is cut to that length, so the length and the bytes that follow agree
    // and the next record starts where the reader looks for it.
    auto record = [&](const std::uint8_t* data, int size) {
      const auto length = static_cast<std::size_t>(std::clamp(size, 0, 0xffff));
      seed.push_back(static_cast<char>(length >> 8));
      seed.push_back(static_cast<char>(length & 0xff));
      seed.append(reinterpret_cast<const char*>(data), length);
    };
    // The configuration comes before any packet, and is written even when the stream has none: the
    // record is then two zero bytes, without which the first packet would be read as the
    // configuration.
    record(codec.extradata, codec.extradata_size);
    const video::PacketPtr packet = video::makePacket();
    // The count is tested before the read, so no packet is fetched that the body does not also
    // release. A file with fewer than twelve packets ends the loop when av_read_frame returns a
    // negative value.
    for (int read = 0; read < 12 && av_read_frame(format.get(), packet.get()) >= 0; ++read) {
      // The flag stands outside the record, ahead of its length; the target looks at bit 0 alone.
      seed.push_back(packet->flags & AV_PKT_FLAG_KEY ? '\1' : '\0');
      record(packet->data, packet->size);
      // The one packet is reused for every read, so its data is released here, after record() has
      // copied it into the seed.
      av_packet_unref(packet.get());
    }
    seeds.push_back(std::move(seed));
  }
  return seeds;
}

// Small recordings in the containers whose bytes the container walks read: a fragmented MP4, one with its index
// last, a transport stream of each packet size, Matroska; each behind container_bytes_fuzz's PID and position.
std::vector<std::string> containers() {
  const fixtures::ScratchFolder scratch("tarnwick-fuzz-seeds-");
  const fixtures::VideoFixtureRecipe spec{.width = 64, .height = 48, .frameTimes = fixtures::regularFrameTimes(12, 30),
                                        .keyframeInterval = 6, .bFrames = 2};
  // Differs from `spec` in this one setting, so both MP4s are made from the same frames and differ
  // in how the file is laid out.
  fixtures::VideoFixtureRecipe fragmented = spec;
  fragmented.fragmented = true;
  fixtures::writeVideoFixture(scratch / "plain.mp4", spec);
  fixtures::writeVideoFixture(scratch / "fragmented.mp4", fragmented);
  for (const char* name : {"remux.ts", "remux.m2ts", "remux.mkv"}) {
    // Each remux is made from plain.mp4, which therefore has to be written first.
    fixtures::remuxVideoFixture(scratch / "plain.mp4", scratch / name);
  }
  std::vector<std::string> seeds;
  for (const char* name : {"plain.mp4", "fragmented.mp4", "remux.ts", "remux.m2ts", "remux.mkv"}) {
    std::ifstream in(scratch / name, std::ios::binary);
    // The PID muxers give the first stream, and a position a few hundred bytes in.
    std::string seed{'\x01', '\x00', '\x00', '\x00', '\x01', '\x00'};
    // The file follows the six bytes container_bytes_fuzz takes off the front: 01 00 is read as
    // PID 256, and 00 00 01 00 as position 256. They are given as single characters because a
    // string literal would end at the first NUL.
    seed.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    seeds.push_back(std::move(seed));
  }
  return seeds;
}

}  // namespace

// Returns 2 for a wrong command line, 1 when a seed could not be made or written, and 0 when the
// whole corpus is there.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds <corpus folder>\n";
    return 2;
  }
  // The targets are handled one after another, so a failure leaves the folders written before it
  // in place and the later ones untouched.
  try {
    const fs::path root = argv[1];
    writeSeeds(root, "jsonrpc_line_fuzz", protocolSessions());
    writeSeeds(root, "tool_arguments_fuzz", toolArguments());
    writeSeeds(root, "image_reader_fuzz", images());
    writeSeeds(root, "preset_decoder_fuzz", presets(TARNWICK_SOURCE_DIR));
    writeSeeds(root, "simctl_output_fuzz", simctlOutputs());
    writeSeeds(root, "bridge_response_fuzz", bridgeResponses());
    writeSeeds(root, "worker_protocol_fuzz", workerMessages());
    writeSeeds(root, "bitstream_reader_fuzz", bitstreams());
    writeSeeds(root, "container_bytes_fuzz", containers());
  } catch (const std::exception& e) {
    std::cerr << "fuzz_seeds: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

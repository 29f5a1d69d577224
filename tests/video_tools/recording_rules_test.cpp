// The pure rules of raw recordings: pid files, finished MP4s, which recording a stop means, the listing and the
// output file a start picks.
#include "helpers/scratch_folder.h"
#include "tarnwick_mcp/server/tool_error.h"
#include "tarnwick_mcp/video_tools/recording_files.h"
#include "tarnwick_mcp/video_tools/video_recording_registry.h"
#include "tarnwick_mcp/video_tools/video_recording_tools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using fixtures::ScratchFolder;
using fixtures::writeFile;
using json::Json;

// A missing file and unreadable content give the same answer, an empty optional, so a caller
// cannot tell the two apart.
TEST(RecordingFiles, ReadProcessID) {
  ScratchFolder folder;
  struct Case {
    std::string bytes;
    std::optional<std::int32_t> expected;
  };
  // Blanks around the number are dropped and one sign may stand directly before the digits, but
  // all that remains must be digits: "12abc" and "4 2" give nothing rather than 12 or 4. The range
  // is that of a 32-bit signed integer, so 2147483647 passes and 2147483648 does not. The literal
  // "\xff" "42" is split because a hex escape takes every hex digit that follows it.
  const Case cases[] = {
      {" 42\n", 42},          {"+7", 7},         {"-3", -3},          {"12abc", std::nullopt},
      {"", std::nullopt},     {" \n\t", std::nullopt}, {"2147483647", 2147483647}, {"2147483648", std::nullopt},
      {"-2147483648", INT32_MIN}, {"-2147483649", std::nullopt}, {"99999999999999999999", std::nullopt},
      {"+", std::nullopt},    {"- 3", std::nullopt}, {"4 2", std::nullopt}, {"\xff" "42", std::nullopt},
      {"42\xc3", std::nullopt},
  };
  for (const auto& c : cases) {
    writeFile(folder / "p.pid", c.bytes);
    EXPECT_EQ(readProcessID(folder / "p.pid"), c.expected) << "[" << c.bytes << "]";
  }
  EXPECT_EQ(readProcessID(folder / "missing.pid"), std::nullopt);
}

TEST(RecordingFiles, SizesAndLogText) {
  ScratchFolder folder;
  writeFile(folder / "a.mp4", std::string(1234, 'x'));
  EXPECT_EQ(fileSizeBytes(folder / "a.mp4"), 1234);
  EXPECT_EQ(fileSizeBytes(folder / "missing.mp4"), std::nullopt);
  // A folder exists but has no size of its own here, so it is answered like a missing file.
  EXPECT_EQ(fileSizeBytes(folder.path()), std::nullopt);

  writeFile(folder / "log", "\n  Recording started\n[wrapper] simctl exited after SIGINT rc=0\n\n");
  // Only the outer blank space goes; the line break between the two messages stays.
  EXPECT_EQ(recordingLogText(folder / "log"), "Recording started\n[wrapper] simctl exited after SIGINT rc=0");
  writeFile(folder / "bad", "broken \xff bytes");
  // One byte that is not valid UTF-8 empties the whole text; the readable words around it are not
  // kept.
  EXPECT_EQ(recordingLogText(folder / "bad"), "");
  EXPECT_EQ(recordingLogText(folder / "missing"), "");
}

// Builds an MP4 box: a 32-bit big-endian size, the type and the payload. The size counts its own
// 8-byte header, so a 24-byte payload gives 32, written as 00 00 00 20. The type must be four
// characters long, or the size no longer fits the bytes.
std::string box(const std::string& type, const std::string& payload) {
  const std::uint32_t size = static_cast<std::uint32_t>(8 + payload.size());
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((size >> shift) & 0xff);
  return bytes + type + payload;
}

// The long form of a box: a 32-bit size of 1 announces that the real size follows the type as 64
// bits, which makes the header 16 bytes. A payload of 300 bytes thus gives 316.
std::string largeBox(const std::string& type, const std::string& payload) {
  const std::uint64_t size = 16 + payload.size();
  // The length is passed because a string built from the bare literal would end at its first zero
  // byte and be empty.
  std::string bytes("\0\0\0\1", 4);
  bytes += type;
  for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>((size >> shift) & 0xff);
  return bytes + payload;
}

TEST(RecordingFiles, FinishedMP4NeedsItsMovieIndex) {
  ScratchFolder folder;
  const std::string ftyp = box("ftyp", std::string("isom\0\0\2\0isomiso2avc1mp41", 24));
  const std::string mdat = box("mdat", std::string(5000, '\x17'));
  const std::string moov = box("moov", box("mvhd", std::string(100, '\0')));
  const std::string finished = ftyp + mdat + moov;
  struct Case {
    const char* name;
    std::string bytes;
    bool finished;
  };
  // The cut cases rest on declared sizes. The moov box takes 8 + 108 = 116 bytes, so losing 20
  // leaves a box that claims more than the file holds; the mdat box claims 5008 bytes when only
  // 100 remain. A size of 0 means the box reaches the end of the file, so no index can follow it.
  // A size of 4 is smaller than the 8-byte header and is refused.
  const Case cases[] = {
      {"finished", finished, true},
      {"index first (fast start)", ftyp + moov + mdat, true},
      {"64-bit box size", ftyp + largeBox("mdat", std::string(300, 'a')) + moov, true},
      {"cut before the index", ftyp + mdat, false},
      {"cut inside the index", finished.substr(0, finished.size() - 20), false},
      {"cut inside the media", finished.substr(0, ftyp.size() + 100), false},
      {"empty", "", false},
      {"media box of size 0 runs to the end", ftyp + std::string("\0\0\0\0mdat", 8) + std::string(400, 'z'), false},
      {"box size below its header", ftyp + std::string("\0\0\0\4moov", 8), false},
      {"not an MP4 at all", "hello, this is text", false},
  };
  for (const auto& c : cases) {
    writeFile(folder / "v.mp4", c.bytes);
    EXPECT_EQ(isFinishedMP4(folder / "v.mp4"), c.finished) << c.name;
  }
  EXPECT_FALSE(isFinishedMP4(folder / "missing.mp4"));
}

// The failure of `operation`, which must throw.
template <class Operation>
TarnwickMCPError failureOf(Operation&& operation) {
  try {
    operation();
  } catch (const TarnwickMCPError& e) {
    return e;
  }
  // ADD_FAILURE marks the test as failed but does not leave the function, so a placeholder is
  // returned. Its code "none" matches none of the expected ones.
  ADD_FAILURE() << "expected a failure";
  return TarnwickMCPError("none", "none");
}

TEST(RecordingLookup, RecordingIdWinsThenUdidThenTheOnlyOne) {
  // Two recordings share UDID-2, which lets the test show that a device with several recordings
  // resolves to the first, index 1.
  const std::vector<RecordingKey> keys = {{"AAAA", "UDID-1"}, {"BBBB", "UDID-2"}, {"CCCC", "UDID-2"}};
  EXPECT_EQ(lookupRecordingIndex(keys, std::nullopt, "BBBB"), 1u);
  EXPECT_EQ(lookupRecordingIndex(keys, "UDID-1", "CCCC"), 2u);  // the id wins
  EXPECT_EQ(lookupRecordingIndex(keys, "UDID-2", std::nullopt), 1u);  // the first in map order
  EXPECT_EQ(lookupRecordingIndex({{"AAAA", "UDID-1"}}, std::nullopt, std::nullopt), 0u);

  struct Case {
    std::vector<RecordingKey> keys;
    std::optional<std::string> udid, id;
    std::string code, message;
  };
  // An id that matches nothing is final: UDID-1 is in the list, yet together with ZZZZ the lookup
  // fails instead of falling back to the device. Both keys are compared with case, so "bbbb" and
  // "udid-1" miss.
  const Case cases[] = {
      {keys, "UDID-1", "ZZZZ", "video_recording_not_found", "No active video recording matched recording_id=ZZZZ."},
      {keys, std::nullopt, "bbbb", "video_recording_not_found", "No active video recording matched recording_id=bbbb."},
      {keys, "udid-1", std::nullopt, "video_recording_not_found", "No active video recording matched udid=udid-1."},
      {keys, std::nullopt, std::nullopt, "multiple_active_video_recordings", "Multiple video recordings are active."},
      {{}, std::nullopt, std::nullopt, "no_active_video_recordings", "No active Tarnwick MCP video recordings."},
  };
  for (const auto& c : cases) {
    const auto e = failureOf([&] { lookupRecordingIndex(c.keys, c.udid, c.id); });
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
    EXPECT_FALSE(e.retryable);
    ASSERT_EQ(e.suggestions.size(), 1u);
  }
  EXPECT_EQ(failureOf([&] { lookupRecordingIndex({}, std::nullopt, std::nullopt); }).suggestions[0],
            "Call start_video_recording first, then drive the simulator flow.");
  EXPECT_EQ(failureOf([&] { lookupRecordingIndex(keys, std::nullopt, std::nullopt); }).suggestions[0],
            "Call list_active_video_recordings and pass recording_id or udid to stop_video_recording.");
  EXPECT_EQ(failureOf([&] { lookupRecordingIndex(keys, "x", std::nullopt); }).suggestions[0],
            "Call list_active_video_recordings to see active recordings.");
}

TEST(RecordingListing, SortedByStartWithElapsedFromOneInstant) {
  using namespace std::chrono_literals;
  const Date base = iso8601::parse("2026-03-01T09:41:00Z").value();
  auto device = [](const char* udid, const char* name) { return SimulatorDevice{udid, name, "Booted", "iOS 18.2", {}, {}}; };
  // Map order is by id (A, B, C); they were started B, A, C.
  std::vector<RecordingListing> listings = {
      {"A", "/m/a.mp4", device("U-A", "iPhone A"), base + 2s},
      {"B", "/m/b.mp4", device("U-B", "iPhone B"), base + 250ms},
      {"C", "/m/c.mp4", device("U-C", "iPhone C"), base + 5s},
  };
  // Every elapsed time is taken from the one instant passed in: B started at 0.25 s, so 10 - 0.25
  // = 9.75.
  const auto data = activeRecordingsData(listings, base + 10s);
  ASSERT_EQ(data.count, 3);
  ASSERT_EQ(data.recordings.size(), 3u);
  EXPECT_EQ(data.recordings[0].recordingId, "B");
  EXPECT_EQ(data.recordings[1].recordingId, "A");
  EXPECT_EQ(data.recordings[2].recordingId, "C");
  EXPECT_DOUBLE_EQ(data.recordings[0].elapsedSeconds, 9.75);
  EXPECT_DOUBLE_EQ(data.recordings[1].elapsedSeconds, 8.0);
  EXPECT_DOUBLE_EQ(data.recordings[2].elapsedSeconds, 5.0);
  EXPECT_EQ(data.recordings[0].startedAt, "2026-03-01T09:41:00.250Z");
  EXPECT_EQ(data.recordings[0].simulator, "iPhone B");
  EXPECT_EQ(data.recordings[0].udid, "U-B");
  EXPECT_EQ(data.recordings[0].rawVideoPath, "/m/b.mp4");

  // Equal start times keep the map's order.
  listings[2].startedAt = listings[0].startedAt;
  // A and C now both start at 2 s and B still leads at 0.25 s, so the tie is settled at positions
  // 1 and 2. A sort that is not stable could swap them.
  const auto tied = activeRecordingsData(listings, base + 10s);
  EXPECT_EQ(tied.recordings[1].recordingId, "A");
  EXPECT_EQ(tied.recordings[2].recordingId, "C");

  const auto none = activeRecordingsData({}, base);
  EXPECT_EQ(none.count, 0);
  EXPECT_TRUE(none.recordings.empty());
  // An empty listing is written as an empty array, not as null or a left-out key.
  EXPECT_EQ(json::compactText(toJSON(none)), R"({"count":0,"recordings":[]})");
}

TEST(RecordingOutput, FileRules) {
  ScratchFolder folder;
  fs::create_directories(folder / "existing");
  const std::string base = folder.path().string();
  // The time uses dots where a clock has colons. The feature part is optional in the pattern, so
  // the pattern alone does not prove whether it should be there.
  const std::regex automatic(R"(iPhone 16 Pro (onboarding )?raw video \d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d\.\d{3}\.mp4)");
  struct Case {
    Json arguments;
    std::optional<fs::path> expectedFile;  // absent: an automatic name inside expectedFolder
    fs::path expectedFolder;
    bool withFeature = false;
  };
  // An output_path names a file unless it ends in a slash or is an existing folder; then an
  // automatic name goes inside it. Any extension but mp4, in either case, becomes .mp4: take.mov
  // turns into take.mp4 and take.MP4 stays. output_path wins over output_dir, and a feature of
  // blanks counts as none.
  const Case cases[] = {
      {{{"output_path", base + "/take.mov"}}, folder / "take.mp4", {}},
      {{{"output_path", base + "/take.MP4"}}, folder / "take.MP4", {}},
      {{{"output_path", base + "/take"}}, folder / "take.mp4", {}},
      {{{"output_path", base + "/not-yet/"}}, std::nullopt, folder / "not-yet"},
      {{{"output_path", base + "/existing"}}, std::nullopt, folder / "existing"},
      {{{"output_path", base + "/a.mp4"}, {"output_dir", base + "/other"}}, folder / "a.mp4", {}},
      {{{"output_dir", base + "/other"}, {"feature", "onboarding"}}, std::nullopt, folder / "other", true},
      {{{"output_dir", base + "/other"}, {"feature", "   "}}, std::nullopt, folder / "other"},
  };
  for (const auto& c : cases) {
    const fs::path file = recordingOutputFile(startVideoRecordingRequest(c.arguments), "iPhone 16 Pro");
    if (c.expectedFile) {
      EXPECT_EQ(file, *c.expectedFile) << c.arguments.dump();
      continue;
    }
    EXPECT_EQ(file.parent_path(), c.expectedFolder) << c.arguments.dump();
    const std::string name = file.filename().string();
    EXPECT_TRUE(std::regex_match(name, automatic)) << name;
    // Closes the gap left by the optional group: the feature must appear exactly when the case
    // asks for it.
    EXPECT_EQ(name.find("onboarding") != std::string::npos, c.withFeature) << name;
  }

  const char* home = std::getenv("HOME");
  // Must stop the test here, since building a path from a null pointer below is undefined.
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(recordingOutputFile(startVideoRecordingRequest({{"output_path", "~/Movies/take.mov"}}), "x"),
            fs::path(home) / "Movies/take.mp4");

  // The device name is sanitised: only letters, digits, blank, "-", "_", "(", ")" and "." stay.
  const fs::path odd =
      recordingOutputFile(startVideoRecordingRequest({{"output_dir", base}}), "Tom's iPhone/16: Pro (2)");
  // Had the slash in the device name survived, the file would land one folder deeper, so the
  // parent is checked too.
  EXPECT_EQ(odd.parent_path(), folder.path());
  // The apostrophe, slash and colon each become "-". Searching backwards from position 0 can only
  // match at the start, which makes this a prefix test that ignores the time.
  EXPECT_EQ(odd.filename().string().rfind("Tom-s iPhone-16- Pro (2) raw video ", 0), 0u) << odd;
}

}  // namespace
}  // namespace tarnwick

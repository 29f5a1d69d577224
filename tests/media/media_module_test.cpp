// The server starts without FFmpeg and Tesseract: they are loaded with libtarnwick_media.so (video) and
// libtarnwick_ocr.so (text recognition) on first use, and a render never maps Tesseract. Reads the
// DT_NEEDED entries of the ELF files themselves, so the check needs no binutils. The module carries its own copy of
// our code, so the tests also load it here and check that its exceptions are caught by type and that the caller's
// stop token reaches it.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TarnwickCore/video/video_inspector.h"
#include "helpers/mcp_process.h"
#include "helpers/scratch_folder.h"
#include "helpers/video_fixtures.h"
#include "platform/util/cancellation.h"
#include "tarnwick_mcp/media/media_module_table.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using json::Json;

template <typename T>
T readAt(const std::string& bytes, std::uint64_t offset) {
  // The order of the two tests matters: once `offset` is known to be within the size, the
  // subtraction cannot wrap around. The bytes are copied out because the offset need not be
  // aligned for T.
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) throw std::runtime_error("ELF read out of range");
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// The file offset of a virtual address, through the loadable segments.
std::uint64_t fileOffsetOf(const std::vector<Elf64_Phdr>& segments, std::uint64_t address) {
  for (const Elf64_Phdr& segment : segments) {
    // Only the part of a segment that is stored in the file counts, since zero-filled memory past
    // p_filesz has no offset. With p_vaddr 0x2000 and p_offset 0x1000, address 0x2300 is found at
    // 0x1300.
    if (segment.p_type == PT_LOAD && address >= segment.p_vaddr && address < segment.p_vaddr + segment.p_filesz) {
      return address - segment.p_vaddr + segment.p_offset;
    }
  }
  throw std::runtime_error("ELF address outside every loadable segment");
}

// The shared libraries a 64-bit little-endian ELF file names in its dynamic section.
std::vector<std::string> neededLibraries(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  const auto header = readAt<Elf64_Ehdr>(bytes, 0);
  // The structures are copied as raw bytes, so the file must have the layout and byte order that
  // the Elf64 types expect.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB) {
    throw std::runtime_error(file.string() + " is no 64-bit little-endian ELF file");
  }
  std::vector<Elf64_Phdr> segments;
  for (int i = 0; i < header.e_phnum; ++i) {
    // The step between entries is the size the file states, not sizeof(Elf64_Phdr).
    segments.push_back(readAt<Elf64_Phdr>(bytes, header.e_phoff + std::uint64_t(i) * header.e_phentsize));
  }
  const auto dynamic = std::ranges::find(segments, Elf64_Word(PT_DYNAMIC), &Elf64_Phdr::p_type);
  // A file without a dynamic section, as a static executable can be, names no libraries.
  if (dynamic == segments.end()) return {};
  // Names are collected as offsets and looked up after the loop, because the string table's entry
  // may come after the entries that point into it.
  std::vector<std::uint64_t> nameOffsets;
  std::optional<std::uint64_t> stringTable;
  for (std::uint64_t at = dynamic->p_offset; at + sizeof(Elf64_Dyn) <= dynamic->p_offset + dynamic->p_filesz;
       at += sizeof(Elf64_Dyn)) {
    const auto entry = readAt<Elf64_Dyn>(bytes, at);
    if (entry.d_tag == DT_NULL) break;
    if (entry.d_tag == DT_NEEDED) nameOffsets.push_back(entry.d_un.d_val);
    // This entry holds a virtual address and must be mapped to the file, while a DT_NEEDED value
    // is already an offset into the string table.
    if (entry.d_tag == DT_STRTAB) stringTable = fileOffsetOf(segments, entry.d_un.d_ptr);
  }
  if (!stringTable) throw std::runtime_error(file.string() + " has no dynamic string table");
  std::vector<std::string> names;
  for (const std::uint64_t offset : nameOffsets) {
    if (*stringTable + offset >= bytes.size()) throw std::runtime_error("ELF string outside the file");
    // The name runs to its terminating zero; the one that c_str() guarantees stops it at the end
    // of the file at the latest.
    names.emplace_back(bytes.c_str() + *stringTable + offset);
  }
  return names;
}

bool needsLibrary(const std::vector<std::string>& needed, const std::string& prefix) {
  // The dot keeps a prefix from matching longer names: "libc" finds "libc.so.6" but not
  // "libcrypto.so.3". That is also why "libleptonica" and "liblept" are listed separately.
  return std::ranges::any_of(needed, [&](const std::string& name) { return name.starts_with(prefix + "."); });
}

const fs::path kExecutable = TARNWICK_MCP_EXECUTABLE;
// Both modules are expected in the executable's own folder. These constants depend on kExecutable,
// so they must stay below it.
const fs::path kModule = kExecutable.parent_path() / "libtarnwick_media.so";
const fs::path kOcrModule = kExecutable.parent_path() / "libtarnwick_ocr.so";
const std::vector<std::string> kVideoLibraries = {"libavcodec", "libavformat", "libavutil", "libswscale"};
const std::vector<std::string> kTextLibraries = {"libtesseract", "libleptonica", "liblept"};

TEST(MediaModule, TheExecutableLeavesFFmpegAndTesseractToTheMediaModule) {
  const std::vector<std::string> executableNeeds = neededLibraries(kExecutable);
  const std::vector<std::string> moduleNeeds = neededLibraries(kModule);
  const std::vector<std::string> ocrModuleNeeds = neededLibraries(kOcrModule);
  // Shows that the parser finds names at all; with an empty list, the checks for absent libraries
  // below would pass without proving anything.
  ASSERT_TRUE(needsLibrary(executableNeeds, "libc")) << "the parser found no libc";
  for (const std::vector<std::string>* libraries : {&kVideoLibraries, &kTextLibraries}) {
    for (const std::string& library : *libraries) {
      EXPECT_FALSE(needsLibrary(executableNeeds, library)) << library;
    }
  }
  EXPECT_TRUE(needsLibrary(moduleNeeds, "libavcodec"));
  EXPECT_TRUE(needsLibrary(ocrModuleNeeds, "libtesseract"));
}

// A render loads only the video module, so its worker never maps Tesseract and the image libraries it brings.
TEST(MediaModule, TheVideoModuleLeavesTesseractToTheTextModule) {
  const std::vector<std::string> moduleNeeds = neededLibraries(kModule);
  const std::vector<std::string> ocrModuleNeeds = neededLibraries(kOcrModule);
  for (const std::string& library : kTextLibraries) {
    EXPECT_FALSE(needsLibrary(moduleNeeds, library)) << library;
  }
  // The separation holds the other way too: reading text does not bring in the video libraries.
  for (const std::string& library : kVideoLibraries) {
    EXPECT_FALSE(needsLibrary(ocrModuleNeeds, library)) << library;
  }
}

// Without the module beside it the server still starts and answers; a media tool names the missing file.
TEST(MediaModule, AMissingModuleIsAnErrorNamingItsPath) {
  fixtures::ScratchFolder scratch;
  const fs::path executable = scratch / "tarnwick-mcp";
  // Only the executable is copied, and the bundle is linked beside it under its own folder name,
  // so the module is the neighbour that is missing.
  fs::copy_file(kExecutable, executable);
  fs::create_directory_symlink(TARNWICK_BUNDLE_DIR, scratch / fs::path(TARNWICK_BUNDLE_DIR).filename());
  McpProcess server({"TARNWICK_MCP_OUTPUT_DIR=" + (scratch / "out").string(), "HOME=" + scratch.path().string()}, {},
                    executable.string(), scratch.path().string());
  server.initialize();
  // "a.mp4" does not exist either, yet the error expected is the one about the module.
  const Json envelope =
      McpProcess::envelopeOf(server.callTool(2, "inspect_video", Json{{"source_path", (scratch / "a.mp4").string()}}));
  ASSERT_FALSE(envelope["ok"].get<bool>());
  EXPECT_EQ(envelope["error"]["code"], "unexpected_error");
  // Only the start of the message is compared, as the reason after the colon comes from outside
  // this test.
  EXPECT_TRUE(envelope["error"]["message"].get<std::string>().starts_with(
      "The media module " + (scratch / "libtarnwick_media.so").string() + " could not be loaded: "))
      << envelope["error"]["message"];
}

struct LibraryCloser {
  void operator()(void* handle) const { ::dlclose(handle); }
};

// Loads the video module into the test process and calls it through its function table, as a
// caller outside it does. A fatal failure in SetUp keeps the test body from running, so the tests
// can use `table` without checking it.
class MediaModuleBoundary : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW makes an unresolved symbol fail here and not in a later call, and RTLD_LOCAL keeps
    // the module's symbols out of the global scope. With RTLD_NODELETE its code stays mapped after
    // dlclose, so objects that came from it keep valid types.
    library.reset(::dlopen(kModule.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));  // as the server loads it
    ASSERT_TRUE(library) << ::dlerror();
    table = static_cast<const media::MediaModuleTable*>(::dlsym(library.get(), media::kMediaModuleEntrySymbol));
    ASSERT_NE(table, nullptr);
    // The cast from dlsym checks nothing, so the version is compared before any function in the
    // table is called.
    ASSERT_EQ(table->version, media::kMediaModuleVersion);
    // Thirty frames at 30 a second, from 0 to 29/30 s, make a clip of about one second.
    fixtures::writeVideoFixture(source, {.frameTimes = fixtures::regularFrameTimes(30, 30)});
  }

  // Members are destroyed in reverse order, so the library is closed last. `source` is built from
  // `scratch` and must stay after it.
  std::unique_ptr<void, LibraryCloser> library;
  const media::MediaModuleTable* table = nullptr;
  fixtures::ScratchFolder scratch;
  fs::path source = scratch / "clip.mp4";
};

TEST_F(MediaModuleBoundary, TheCallersStopTokenHoldsInsideTheModule) {
  std::stop_source running;
  // The same call with a token that is not stopped must succeed first, so the exception below can
  // only come from the stop request.
  EXPECT_EQ(table->inspectVideo(running.get_token(), nullptr, source, 2, 240, scratch / "running").samples.size(), 2u);
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_THROW(table->inspectVideo(stopped.get_token(), nullptr, source, 2, 240, scratch / "stopped"),
               CancellationError);
  // A stopped inspection leaves no frame folder behind.
  EXPECT_FALSE(fs::exists(scratch / "stopped"));
}

TEST_F(MediaModuleBoundary, TheCallersProgressSinkHearsTheModule) {
  struct Counting : ProgressSink {
    void report(const ProgressReport& report) noexcept override { samples.push_back(report.progress); }
    std::vector<double> samples;
  };
  auto sink = std::make_shared<Counting>();
  table->inspectVideo({}, sink, source, 3, 240, scratch / "counted");
  // Three samples asked for give three reports, in order. The vectors are compared whole, so a
  // missing, repeated or extra report fails as well.
  EXPECT_EQ(sink->samples, (std::vector<double>{1, 2, 3}));
}

TEST_F(MediaModuleBoundary, ItsFailuresAreCaughtByTypeOutside) {
  // The exception is caught by hand because its kind is checked too. A call that returns normally
  // reaches ADD_FAILURE, and an exception of another type leaves the test and fails it.
  try {
    table->inspectVideo({}, nullptr, scratch / "gone.mp4", 2, 240, scratch / "frames");
    ADD_FAILURE() << "no failure";
  } catch (const VideoInspector::Failure& failure) {
    EXPECT_EQ(failure.kind(), VideoInspector::Failure::Kind::sourceMissing);
  }
}

// The text module hands over its own table, of its own version.
TEST(MediaModule, TheTextModuleExportsItsTable) {
  std::unique_ptr<void, LibraryCloser> library(::dlopen(kOcrModule.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
  ASSERT_TRUE(library) << ::dlerror();
  const auto* table = static_cast<const media::OcrModuleTable*>(::dlsym(library.get(), media::kOcrModuleEntrySymbol));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->version, media::kOcrModuleVersion);
  EXPECT_NE(table->recognizeTextLines, nullptr);
  // dlsym on a handle also searches the library's dependencies, so this shows as well that the
  // text module does not pull in the video module.
  EXPECT_EQ(::dlsym(library.get(), media::kMediaModuleEntrySymbol), nullptr);
}

}  // namespace
}  // namespace tarnwick::testing

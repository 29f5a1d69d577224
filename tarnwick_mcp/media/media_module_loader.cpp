// The server executable's flavour: the media code lives in libtarnwick_media.so and libtarnwick_ocr.so beside the
// executable, each loaded on its first call and kept for the life of the process.
#include "tarnwick_mcp/media/media_module.h"

#include "platform/util/cancellation.h"
#include "tarnwick_mcp/media/media_module_table.h"

#include <dlfcn.h>

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

namespace tarnwick::media {
namespace {

struct LibraryCloser {
  void operator()(void* handle) const { ::dlclose(handle); }
};
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

std::string loaderText() {
  const char* text = ::dlerror();
  return text ? text : "unknown error";
}

template <typename Table>
class LoadedModule {
 public:
  LoadedModule(const char* fileName, const char* entrySymbol, std::uint32_t expectedVersion) {
    std::error_code ec;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw MediaModuleError("The media module could not be found: the server executable's path is unknown.");
    const std::filesystem::path path = executable.parent_path() / fileName;
    // Exceptions thrown inside the module carry its code: it must stay mapped even after the handle is closed.
    handle_.reset(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
    if (!handle_) throw MediaModuleError("The media module " + path.string() + " could not be loaded: " + loaderText());
    table_ = static_cast<const Table*>(::dlsym(handle_.get(), entrySymbol));
    if (table_ == nullptr) {
      throw MediaModuleError("The media module " + path.string() + " has no entry table: " + loaderText());
    }
    if (table_->version != expectedVersion) {
      throw MediaModuleError("The media module " + path.string() + " does not match this server (version " +
                             std::to_string(table_->version) + ", expected " + std::to_string(expectedVersion) +
                             ").");
    }
  }

  const Table& table() const { return *table_; }

 private:
  LibraryHandle handle_;
  const Table* table_ = nullptr;  // inside the module's image
};

// Each loads on first use; a failed load is tried again by the next call.
const MediaModuleTable& moduleTable() {
  static const LoadedModule<MediaModuleTable> module(kMediaModuleFileName, kMediaModuleEntrySymbol,
                                                     kMediaModuleVersion);
  return module.table();
}

const OcrModuleTable& ocrModuleTable() {
  static const LoadedModule<OcrModuleTable> module(kOcrModuleFileName, kOcrModuleEntrySymbol, kOcrModuleVersion);
  return module.table();
}

}  // namespace

VideoStyler::Result renderStyledVideo(const std::filesystem::path& sourceURL, const std::filesystem::path& outputURL,
                                      const VideoStyler::Options& options, const AssetProviding& assets) {
  return moduleTable().renderStyledVideo(currentStopToken(), sourceURL, outputURL, options, assets);
}

VideoInspector::Result inspectVideo(const std::filesystem::path& source, std::int64_t sampleCount, double maxDimension,
                                    const std::filesystem::path& outputDirectory) {
  return moduleTable().inspectVideo(currentStopToken(), currentProgressSink(), source, sampleCount, maxDimension,
                                    outputDirectory);
}

std::vector<ocr::RecognizedLine> recognizeTextLines(const Image& image) {
  return ocrModuleTable().recognizeTextLines(currentStopToken(), image);
}

std::optional<double> firstFrameTurningInto(const std::filesystem::path& video, double from, double to) {
  return moduleTable().firstFrameTurningInto(currentStopToken(), video, from, to);
}

}  // namespace tarnwick::media

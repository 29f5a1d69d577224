#pragma once
// Files that many tests make the same way: an encoded fixture takes seconds on a busy machine, and every test runs
// in a process of its own, so they are made once per build of the tests, in a folder of the build, and copied from
// there. A build that names no such folder (benchmarks, fuzz seeds) makes every file afresh, and so does any run
// with TARNWICK_TEST_FIXTURE_CACHE=off.
#include <filesystem>
#include <functional>
#include <string>

namespace tarnwick::fixtures {

// Writes `path` with the bytes `make` writes to the file it is given (one of the same extension), made by this
// call or copied from one made by an earlier call with the same `recipe`. The recipe names all that decides the
// bytes; the test program's own build is added to it. Processes asking for the same recipe at once make it once.
void writeThroughCache(const std::filesystem::path& path, const std::string& recipe,
                       const std::function<void(const std::filesystem::path&)>& make);

}  // namespace tarnwick::fixtures

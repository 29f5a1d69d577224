// The stand-in opener (TARNWICK_OPEN_TOOL): opener [-a APP] TARGET, as open(1) takes it.
//
// Appends one JSON line {"argv": [...]} per call to $STAND_IN_OPENER_LOG. Then, as told by the environment:
//   STAND_IN_OPENER_HANG=1            sleeps until killed (holding its output pipe);
//   STAND_IN_OPENER_APP_EXIT=N        with -a: prints "no such application" on stderr and exits N;
//   STAND_IN_OPENER_OUTPUT / _STDERR  printed on stdout / stderr;
//   STAND_IN_OPENER_ECHO=1            names the target on stderr as xdg-open does when it cannot open it;
//   STAND_IN_OPENER_EXIT=N            the exit status (default 0).
// With -a APP TARGET (and no APP_EXIT) it starts APP's "Contents/MacOS/Tarnwick" with TARGET in the background and
// does not wait for it, as open does.
#include "platform/json/json.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char* env(const char* name) { return std::getenv(name); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  if (const char* log = env("STAND_IN_OPENER_LOG")) {
    std::ofstream out(log, std::ios::app);
    out << tarnwick::json::compactText(tarnwick::json::Json{{"argv", arguments}}) << "\n";
  }
  if (const char* hang = env("STAND_IN_OPENER_HANG"); hang && std::string(hang) == "1") {
    for (;;) pause();
  }
  const bool throughApp = argc == 4 && arguments[1] == "-a";
  if (throughApp) {
    if (const char* code = env("STAND_IN_OPENER_APP_EXIT")) {
      std::fprintf(stderr, "no such application: %s\n", argv[2]);
      return std::atoi(code);
    }
    const std::string app = arguments[2] + "/Contents/MacOS/Tarnwick";
    std::vector<char*> childArgv = {const_cast<char*>(app.c_str()), argv[3], nullptr};
    pid_t pid = 0;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid, app.c_str(), &files, nullptr, childArgv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) {
      std::fprintf(stderr, "could not launch %s\n", app.c_str());
      return 1;
    }
  }
  if (const char* text = env("STAND_IN_OPENER_OUTPUT")) {
    std::fputs(text, stdout);
    std::fflush(stdout);
  }
  if (const char* text = env("STAND_IN_OPENER_STDERR")) std::fputs(text, stderr);
  if (const char* echo = env("STAND_IN_OPENER_ECHO"); echo && std::string(echo) == "1" && argc > 1) {
    std::fprintf(stderr, "xdg-open: no method available for opening '%s'\n", argv[argc - 1]);
  }
  const char* code = env("STAND_IN_OPENER_EXIT");
  return code ? std::atoi(code) : 0;
}

#include "tarnwick_mcp/server/server_main.h"

#include <cstdlib>

int main(int argc, char** argv) {
  // exit() rather than returning, so detached analytics sends cannot hold the process open.
  std::exit(tarnwick::serverMain(argc, argv));
}

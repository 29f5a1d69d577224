#include "tarnwick_mcp/video_tools/recording_wrapper.h"

namespace tarnwick {

// dash starts background jobs with SIGINT and SIGQUIT ignored, and a recorder that keeps that never finishes its
// file: env gives them back their default. A background job is reaped by the shell while it waits for `sleep`, so
// its pid may then name a stranger; the recorder counts (and is signalled) only while /proc names us its parent.
const std::string& recordingWrapperScript() {
  static const std::string script = R"SH(
env --default-signal=INT,QUIT "$SIMCTL_XCRUN" simctl io "$SIMCTL_UDID" recordVideo --codec=h264 "$SIMCTL_OUTPUT" >"$SIMCTL_STDERR" 2>&1 &
simctl_pid=$!
printf "%s\n" "$simctl_pid" >"$SIMCTL_PID"

# Reads the state and the parent (fields 3 and 4) of /proc/<pid>/stat; the command name before them may hold blanks.
read_stat() {
  line=
  { read -r line <"/proc/$1/stat"; } 2>/dev/null || return 1
  set -- ${line##*) }
  state=$1
  parent=$2
}
recorder_alive() {
  read_stat "$simctl_pid" && [ "$parent" = "$$" ] && [ "$state" != Z ]
}
server_alive() {
  read_stat "$$" && [ "$parent" = "$TARNWICK_MCP_PID" ]
}
# The server takes the ready file away once it registered the recording; until then a recorder that ends has failed
# to start, however far a busy machine stretched its failure past the window.
ready_written=0
start_confirmed() {
  [ "$ready_written" = 1 ] && [ ! -e "$SIMCTL_READY" ]
}
fast_fail() {
  printf "[wrapper] simctl exited in fast-fail window rc=%s\n" "$rc" >>"$SIMCTL_STDERR"
  exit "$rc"
}

# A signal that arrives during `wait` ends it early; wait again so rc is the recorder's own status.
interrupted=0
wait_recorder() {
  interrupted=0
  wait "$simctl_pid" 2>/dev/null
  rc=$?
  while [ "$interrupted" = 1 ]; do
    interrupted=0
    wait "$simctl_pid" 2>/dev/null
    again=$?
    [ "$again" = 127 ] || rc=$again
  done
}

cleanup_done=0
orphaned=0
cleanup() {
  if [ "$cleanup_done" = 1 ]; then
    interrupted=1
    return
  fi
  cleanup_done=1
  if recorder_alive; then
    kill -INT "$simctl_pid" 2>/dev/null
    wait_recorder
  else
    # Ended by itself before the interrupt: not the interrupt's doing.
    wait_recorder
    start_confirmed || fast_fail
  fi
  printf "[wrapper] simctl exited after SIGINT rc=%s\n" "$rc" >>"$SIMCTL_STDERR"
  # Nobody is left to publish the finished file: do it here, a rename within its folder.
  if [ "$orphaned" = 1 ] && [ "$rc" = 0 ] && [ -s "$SIMCTL_OUTPUT" ]; then
    mv -f -- "$SIMCTL_OUTPUT" "$SIMCTL_DESTINATION" 2>/dev/null
  fi
  exit 0
}
trap cleanup INT TERM

sleep 0.75
if ! recorder_alive; then
  wait_recorder
  fast_fail
fi
printf "ready\n" >"$SIMCTL_READY" && ready_written=1

while server_alive && recorder_alive; do
  sleep 1
done
if recorder_alive; then
  orphaned=1
  cleanup
fi
# From here an interrupt only makes the wait below wait again: its status is reported once.
cleanup_done=1
wait_recorder
start_confirmed || fast_fail
printf "[wrapper] simctl exited on its own rc=%s\n" "$rc" >>"$SIMCTL_STDERR"
exit 0
)SH";
  return script;
}

}  // namespace tarnwick

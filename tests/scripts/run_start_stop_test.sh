#!/usr/bin/env bash
# The demo run's start and stop (scripts/run-bundle) against the programs of this build: two runs
# in a row in one directory, each with a QR-code login driven from outside (the key presses a
# person makes, and the mobile app played through the simulated service), each ended with SIGINT
# to its process group as a terminal's Ctrl-C does. After each: the run ended in order (the
# manager saw its display to the end), no process of it is left, no token is registered; and the
# second run logs in as the first did.
# Usage: run_start_stop_test.sh SOURCE_DIR BUNDLE_DIR SIMULATOR
set -euo pipefail
source_dir="$1"
bundle="$2"
simulator="$3"

work="$(mktemp -d "${TMPDIR:-/tmp}/qelt-run-test.XXXXXX")"
run="$work/run"
runner_pid=""
cleanup() {
  # Whatever a failed check left behind.
  if [ -n "$runner_pid" ] && kill -0 "$runner_pid" 2>/dev/null; then
    kill -TERM "$runner_pid" 2>/dev/null || true
    wait "$runner_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for log in "$run"/*.log "$work"/out.*; do
    [ -f "$log" ] || continue
    echo "--- $log" >&2
    tail -n 30 "$log" >&2
  done
  exit 1
}

# Waits up to $1 seconds for the command "${@:2}" to succeed.
wait_until() {
  local limit=$(($1 * 10))
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

token_files() { find "$run/runtime/qeltkit/TokenConfigurations" -name '*.json' 2>/dev/null; }
has_token() { [ -n "$(token_files)" ]; }

# Live processes whose environment names the run's runtime directory: everything the run started
# and whatever those started in turn.
processes_of_run() {
  local dir
  for dir in /proc/[0-9]*; do
    [ "${dir#/proc/}" = "$runner_pid" ] && continue
    if tr '\0' '\n' <"$dir/environ" 2>/dev/null | grep -qx "XDG_RUNTIME_DIR=$run/runtime"; then
      echo "${dir#/proc/}: $(tr '\0' ' ' <"$dir/cmdline" 2>/dev/null)"
    fi
  done
}

one_run() {
  local n="$1" out="$work/out.$1"
  # Job control: the run gets a process group of its own, with SIGINT at its default, as a
  # command started from an interactive terminal has.
  set -m
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u DBUS_SESSION_BUS_ADDRESS \
    "$source_dir/scripts/run-bundle" --run-dir "$run" --bundle "$bundle" --simulator "$simulator" \
    >"$out" 2>&1 &
  runner_pid=$!
  set +m
  wait_until 120 grep -q "ends everything this run started" "$out" || fail "run $n did not start"

  # The login: the login window's QR-code tab (Tab to the tab bar, Right), and the mobile app's
  # confirmation of the code it shows.
  export DISPLAY=":$(head -n1 "$run/xvfb.display")"
  local window
  window="$(timeout 60 xdotool search --sync --onlyvisible --name '^Qeltkit$' | head -n1)" ||
    fail "run $n: no login window"
  xdotool windowactivate --sync "$window" key --window "$window" Tab Right
  local url control
  url="$(head -n1 "$run/rssp/url")"
  control="${url%/rssp/v2/}/control"
  confirm() {
    curl -sf --cacert "$run/rssp/ca.pem" -X POST "$control/qr/confirm" -d '{"user":"demo"}' >/dev/null
  }
  wait_until 30 confirm || fail "run $n: the login window showed no QR code"
  wait_until 30 has_token || fail "run $n: the login registered no token"

  kill -INT -- "-$runner_pid"
  wait_until 60 bash -c "! kill -0 $runner_pid 2>/dev/null" || fail "run $n did not end on SIGINT"
  wait "$runner_pid" || true
  runner_pid=""
  grep -q "^Stopped.$" "$out" || fail "run $n: no end of the stop"
  if grep -q "killed\|left its token" "$out"; then fail "run $n: the stop was not orderly"; fi
  if grep -q "X11 connection broke" "$run/manager.log"; then
    fail "run $n: the display ended before the manager"
  fi
  local left
  left="$(processes_of_run)"
  [ -z "$left" ] || fail "run $n left processes: $left"
  ! has_token || fail "run $n left a token: $(token_files)"
}

one_run 1
one_run 2
echo "both runs logged in and ended cleanly"

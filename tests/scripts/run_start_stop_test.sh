#!/usr/bin/env bash
# The demo run's start and stop (scripts/run-bundle) against the programs of this build: three
# runs in a row in one directory, each with a password login driven from outside by the key
# presses and clicks a person makes. The first two
# end with SIGINT to their process group, as a terminal's Ctrl-C does; the third through Quit in
# the tray menu. Each banner comes once the login window and the tray icon show. In the first run
# the signature with a one-time password is made as the banner prints it, top to bottom, and the
# log lines of the manager and of the token module are in the file the banner names, masked.
# After each: the run ended in order (the manager saw its display to the end), no process of it is
# left, no token is registered; and every later run logs in as the first did. In the second run the
# login window is switched to English through its language box: the banner of the first run, with
# nothing stored, and that of the third, with English stored, say the language the window opens in
# and name its labels as the window shows them, the Quit question's and its answers' too. Every
# banner keeps within the width of its rules, and every command it prints stands alone on its
# lines and parses as bash as it is pasted. Each run starts its log file afresh and keeps the whole
# log of the run before, and only it, beside it: an empty file when that run logged nothing.
# Usage: run_start_stop_test.sh SOURCE_DIR BUNDLE_DIR SIMULATOR [PRELOAD]
# PRELOAD: the libraries a program we did not build needs preloaded to load a sanitized module.
set -euo pipefail
source_dir="$1"
bundle="$(readlink -f "$2")"
simulator="$3"
preload="${4:-}"

work="$(mktemp -d "${TMPDIR:-/tmp}/qelt-run-test.XXXXXX")"
run="$work/run"
runner_pid=""
cleanup() {
  # Whatever a failed check left behind.
  if [ -n "$runner_pid" ] && kill -0 "$runner_pid" 2>/dev/null; then
    kill -TERM "$runner_pid" 2>/dev/null || true
    wait "$runner_pid" 2>/dev/null || true
  fi
  local pid
  for pid in $(processes_of_run | cut -d: -f1); do kill -TERM "$pid" 2>/dev/null || true; done
  wait_until 10 run_is_over || true # before its directory goes: they write there to the end
  rm -rf "$work" 2>/dev/null || true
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
  local limit=$(($1 * 10)) i
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

run_is_over() { [ -z "$(processes_of_run)" ]; }
token_files() { find "$run/runtime/qeltkit/TokenConfigurations" -name '*.json' 2>/dev/null; }
has_token() { [ -n "$(token_files)" ]; }

# Live processes whose environment names the run's runtime directory: everything the run started
# and whatever those started in turn. The environments are read without a program per process:
# on a loaded machine two of them for each of hundreds of processes take many seconds.
processes_of_run() {
  local dir entry
  for dir in /proc/[0-9]*; do
    [ "${dir#/proc/}" = "$runner_pid" ] && continue
    {
      while IFS= read -r -d '' entry; do
        if [ "$entry" = "XDG_RUNTIME_DIR=$run/runtime" ]; then
          echo "${dir#/proc/}: $(tr '\0' ' ' <"$dir/cmdline")"
          break
        fi
      done <"$dir/environ"
    } 2>/dev/null # a process that ended meanwhile
  done
  return 0
}

# The pid of the run's manager.
manager_pid() {
  local dir
  for dir in /proc/[0-9]*; do
    [ "$dir/exe" -ef "$bundle/QeltManager" ] || continue
    if { tr '\0' '\n' <"$dir/environ"; } 2>/dev/null | grep -qx "XDG_RUNTIME_DIR=$run/runtime"; then
      echo "${dir#/proc/}"
      return 0
    fi
  done
  return 1
}

# The visible windows of the manager $1, one a line. A search that meets a window closing under
# it dies of an X error, which tells nothing of the manager's windows: that search is made again
# (a few times: windows do not keep closing).
windows_of() {
  local windows
  for _ in 1 2 3 4 5; do
    windows="$(xdotool search --onlyvisible --pid "$1" --class QeltManager 2>"$work/xdotool.err")"
    if ! grep -q '^X Error' "$work/xdotool.err"; then
      [ -z "$windows" ] || printf '%s\n' "$windows"
      return 0
    fi
  done
  cat "$work/xdotool.err" >&2
  return 1
}

# The visible window of the manager $1 whose title matches $2, without waiting (xdotool's search
# for the windows of a process leaves out their titles).
window_of() {
  local w
  for w in $(windows_of "$1"); do
    if [[ "$(xdotool getwindowname "$w" 2>/dev/null)" =~ $2 ]]; then
      echo "$w"
      return 0
    fi
  done
}

# The tray icon of the manager $1: its visible window embedded in the tray (_XEMBED_INFO, and
# not managed by the window manager as a window of its own).
tray_icon_of() {
  local w properties
  for w in $(windows_of "$1"); do
    properties="$(xprop -id "$w" WM_STATE _XEMBED_INFO)" || continue
    if grep -q '^WM_STATE:  not found' <<<"$properties" && grep -q '^_XEMBED_INFO.*=' <<<"$properties"; then
      echo "$w"
      return 0
    fi
  done
  return 1
}

# Whether the window with the focus is an alert of the manager (a dialog of its own) other than
# the window $1.
alert_has_focus() {
  local w
  w="$(xdotool getwindowfocus)" && [ "$w" != "$1" ] &&
    [ "$(xdotool getwindowpid "$w" 2>/dev/null)" = "$manager" ] &&
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q '_NET_WM_WINDOW_TYPE_DIALOG'
}

# Answers OK to the alert that the manager shows over the window $1: Cancel has the focus, Tab
# moves it to OK. The keys wait until the manager has taken in that the alert has the focus.
answer_ok() {
  wait_until 60 alert_has_focus "$1" || fail "no alert over $1"
  wait_until 30 settled "$manager"
  xdotool key Tab space
}

# Starts run $1 and returns once its login window shows; its output in out.$1. With "piped" as
# $2 its output goes through tee, as in `./scripts/run | tee FILE`: a Ctrl-C ends tee as well.
start_run() {
  local out="$work/out.$1"
  # Job control: the run gets a process group of its own, with SIGINT and SIGPIPE at their
  # defaults, as a command started from an interactive terminal has.
  set -m
  if [ "${2:-}" = piped ]; then
    env --default-signal=PIPE -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u DBUS_SESSION_BUS_ADDRESS \
      "$source_dir/scripts/run-bundle" --run-dir "$run" --bundle "$bundle" --simulator "$simulator" \
      2>&1 | tee "$out" >/dev/null &
    # The job's process group is that of its first command, the run.
    runner_pid="$(ps -o pgid= -p $! | tr -d ' ')"
  else
    env --default-signal=PIPE -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u DBUS_SESSION_BUS_ADDRESS \
      "$source_dir/scripts/run-bundle" --run-dir "$run" --bundle "$bundle" --simulator "$simulator" \
      >"$out" 2>&1 &
    runner_pid=$!
  fi
  set +m
  wait_until 120 grep -q "ends everything this run started" "$out" || fail "run $1 did not start"
  # Every run of the directory serves on the port of the first (what the stored login points at).
  local port
  port="$(sed -n 's|.*simulated signing service at https://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$out")"
  [ -n "$port" ] && [ "$port" = "$(cat "$run/rssp.port" 2>/dev/null)" ] ||
    fail "run $1: the service's port '$port' is not the one kept in rssp.port"
  [ "$port" = "${first_port:=$port}" ] || fail "run $1: the service moved from $first_port to $port"
  DISPLAY=":$(head -n1 "$run/xvfb.display")"
  export DISPLAY
  manager="$(manager_pid)" || fail "run $1: no manager"
  # The banner says what to do with the windows: they are there when it comes.
  login_window="$(window_of "$manager" '^Qeltkit$')"
  [ -n "$login_window" ] || fail "run $1: the banner came before the login window"
  tray_icon_of "$manager" >/dev/null || fail "run $1: the banner came before the tray icon"
}

# Whether the main thread of process $1 has slept in its event loop for three looks in a row, a
# tenth of a second apart: then it has taken in what the display told it (focus, a new window).
settled() {
  local look state
  for look in 1 2 3; do
    state="$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)"
    [ "$state" = S ] || return 1
    [ "$look" = 3 ] || sleep 0.1
  done
}

# The login a person makes: the user name typed into the window (it opens with the keyboard in
# that field) and Return, then the password into the sheet that asks for it and Return.
log_in() {
  xdotool windowactivate --sync "$login_window"
  wait_until 30 settled "$manager"
  xdotool type --delay 20 demo
  xdotool key Return
  wait_until 60 bash -c "[ \"\$(xdotool getwindowfocus)\" != '$login_window' ]" ||
    fail "run $1: no password sheet"
  # On a loaded machine the sheet has the focus before the manager has taken it in: keys typed
  # then go to the window behind it, which the sheet blocks.
  wait_until 30 settled "$manager"
  xdotool type --delay 20 'Demo#2026'
  xdotool key Return
  wait_until 60 has_token || fail "run $1: the login registered no token"
}

# Switches run $1's login window to English as a person does with the keyboard: the language box
# (three fields back from the user name, where the window opens with the keyboard), its item above
# the current one, OK to the restart. Returns once the restarted manager shows its login window and
# its tray icon, as the banner waits for both: only then has it finished starting.
switch_to_english() {
  xdotool windowactivate --sync "$login_window"
  wait_until 30 settled "$manager"
  xdotool key shift+Tab shift+Tab shift+Tab Up
  answer_ok "$login_window"
  wait_until 60 restarted_from "$manager" || fail "run $1: no login window after the language switch"
  wait_until 60 tray_icon_of "$manager" >/dev/null ||
    fail "run $1: no tray icon after the language switch"
}

# Whether a manager other than $1 runs and shows its login window; sets $manager and $login_window.
restarted_from() {
  manager="$(manager_pid)" && [ "$manager" != "$1" ] &&
    login_window="$(window_of "$manager" '^Qeltkit$')" && [ -n "$login_window" ]
}

# The text of $2 in the string table of language $1 as the bundle's table is made from it.
po_text() {
  local text
  text="$(awk -v id="msgid \"$2\"" '$0 == id { getline; if (sub(/^msgstr "/, "") && sub(/"$/, "")) print; exit }' \
    "$source_dir/resources/strings/$1.po")"
  [ -n "$text" ] || fail "no text of $2 in $1.po"
  printf '%s' "$text"
}

# A text of the string tables as a banner in language $1 ("vi" or "en") names it: the text of $2
# in quotes, the Vietnamese with the English beside it in parentheses. With "opening" as $3, only
# the text's first sentence, up to its question mark, and an ellipsis.
banner_label() {
  local vi en
  en="$(po_text en "$2")"
  [ "${3:-}" != opening ] || en="${en%%\?*}? …"
  if [ "$1" = vi ]; then
    vi="$(po_text vi "$2")"
    [ "${3:-}" != opening ] || vi="${vi%%\?*}? …"
    printf '"%s" (%s)' "$vi" "$en"
  else
    printf '"%s"' "$en"
  fi
}

# The quoted labels, with what follows them in parentheses, in the text $1, one a line.
labels_in() { grep -o '"[^"]*"\( ([^)]*)\)\?' <<<"$1"; }

# The banner of run $1 says that the login window opens in $2 ("vi" or "en"), which the manager
# stored as the language of its windows, and names the window's labels, in the order in which it
# tells what to do, as the window shows them in that language: the Vietnamese with the English
# beside it, in parentheses. So does its word on Quit in the tray menu: the question it asks,
# the answer that keeps the run going (the one with the focus) and the one that quits.
check_banner_language() {
  local stored name other other_item text key expected=() cancel ok
  stored="$(tr -d '\n' <"$run/config/qeltkit/defaults.json" |
    sed -n 's/.*"AppleLanguages" *: *\[ *"\([^"]*\)".*/\1/p')"
  [ "$stored" = "$2" ] || fail "run $1: the stored language is '$stored', not $2"
  case "$2" in
    vi) name=Vietnamese other=English other_item=EN ;;
    en) name=English other=Vietnamese other_item=VI ;;
  esac
  text="$(sed -n '/^Log in with one of these accounts\./,/^  demo /p' "$work/out.$1" | sed '$d' |
    tr '\n' ' ')"
  [[ $text == *"The login window opens in $name;"* && $text != *"opens in $other"* ]] ||
    fail "run $1: the banner does not say that the window opens in $name: $text"
  # The language box, the other language in it, OK to the restart; the user-name field, the
  # user-type box and its item, the login button; OK in the window that asks for the password.
  for key in _TXT_LANG "$other_item" _BTN_OK_ _TXT_USERNAME _TXT_USERTYPE _USERTYPE_01_ _BTN_LOGIN_ _BTN_OK_; do
    expected+=("$(banner_label "$2" "$key")")
  done
  [ "$(labels_in "$text")" = "$(printf '%s\n' "${expected[@]}")" ] ||
    fail "run $1: the banner names the labels $(labels_in "$text" | tr '\n' ' ')in place of" \
      "$(printf '%s ' "${expected[@]}")"
  # The QR-code tab, named further down.
  key="$(banner_label "$2" _SCAN_QRCODE_) tab"
  grep -qF "open the login window's $key," "$work/out.$1" ||
    fail "run $1: the banner does not name the QR-code tab as $key"
  # Quit in the tray menu, at the banner's end: its question, Cancel, OK.
  text="$(sed -n '/^Quit, the last item of the tray menu,/,/ends everything this run started\.$/p' "$work/out.$1" |
    tr '\n' ' ')"
  cancel="$(banner_label "$2" _BTN_CANCEL_)"
  ok="$(banner_label "$2" _BTN_OK_)"
  expected=("$(banner_label "$2" _QELT_QUIT_ opening)" "$cancel" "$ok")
  [ "$(labels_in "$text")" = "$(printf '%s\n' "${expected[@]}")" ] ||
    fail "run $1: the banner's Quit names $(labels_in "$text" | tr '\n' ' ')in place of" \
      "$(printf '%s ' "${expected[@]}")"
  [[ $text == *"$cancel, which has the focus, keeps the run going, and $ok quits."* ]] ||
    fail "run $1: the banner does not say that $ok quits and $cancel keeps the run going: $text"
}

# Whether the manager shows its tray menu: a visible window of its own besides the tray icon $1
# that the window manager leaves alone (override-redirect), as it does a menu, and no tooltip.
tray_menu_shows() {
  local w attributes type
  for w in $(windows_of "$manager"); do
    [ "$w" != "$1" ] || continue
    attributes="$(xwininfo -id "$w" 2>/dev/null)" && type="$(xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null)" ||
      continue
    if grep -q 'Override Redirect State: yes' <<<"$attributes" && ! grep -q '_TOOLTIP' <<<"$type"; then
      return 0
    fi
  done
  return 1
}

# Quit in the tray menu (right click on the icon, the last item), answered OK.
quit_from_tray() {
  local icon focused
  icon="$(tray_icon_of "$manager")" || fail "no tray icon"
  focused="$(xdotool getwindowfocus)"
  xdotool mousemove --window "$icon" 12 12 click 3
  wait_until 30 tray_menu_shows "$icon" || fail "no tray menu"
  # On a loaded machine the menu shows before the manager has taken the keyboard for it.
  wait_until 30 settled "$manager"
  xdotool key Up Return
  answer_ok "$focused"
}

# Waits for run $1 to end, and checks that it ended in order and left nothing. With "piped" as
# $2 the run's words after the Ctrl-C went nowhere (tee had ended): only what it left is checked.
check_end() {
  local out="$work/out.$1" left
  wait_until 60 bash -c "! kill -0 $runner_pid 2>/dev/null" || fail "run $1 did not end"
  wait "$runner_pid" || true
  runner_pid=""
  if [ "${2:-}" != piped ]; then
    grep -q "^Stopped.$" "$out" || fail "run $1: no end of the stop"
    if grep -q "killed\|left its token" "$out"; then fail "run $1: the stop was not orderly"; fi
  fi
  if grep -q "X11 connection broke" "$run/manager.log"; then
    fail "run $1: the display ended before the manager"
  fi
  left="$(processes_of_run)"
  [ -z "$left" ] || fail "run $1 left processes: $left"
  ! has_token || fail "run $1 left a token: $(token_files)"
}

# The commands that the banner of run $1 prints for the credential $2, one a line (a command's
# continued lines joined): the signature, what it needs from a third terminal, the check.
printed_steps() {
  awk -v id="$2" '
    $0 ~ "^  " id "," { inside = 1; next }
    inside && (more || /^    (pkcs11-tool|curl|openssl) /) {
      if (/^    openssl /) last = 1
      more = /\\$/
      print
      if (last && !more) exit
    }
  ' "$work/out.$1" | sed -e ':a' -e '/\\$/{N;s/\\\n *//;ba' -e '}' -e 's/^ *//'
}

# The banner of run $1 (from its first rule to the next) keeps within the width of its rules, in
# characters, but for a path alone on its line. Every command it prints (a line that starts, indented, with one of the programs
# below, and the lines that continue it after a backslash) is alone on its lines: no other line
# holds one after some words, none ends in a sentence's punctuation, and each parses as bash as
# it is pasted. They are the commands of the run's steps, in the order in which the banner gives
# them; the one that takes in the run's environment does so.
check_banner_layout() {
  local LC_ALL=C.UTF-8
  local banner=() line rule command="" commands=() firsts="" expected
  local start='^ +(pkcs11-tool|curl|openssl|source|ssh|journalctl) '
  mapfile -t banner < <(sed -n '/^=\{20,\}$/,/^=\{20,\}$/p' "$work/out.$1")
  [ ${#banner[@]} -gt 2 ] || fail "run $1: no banner between rules"
  rule="${banner[0]}"
  for line in "${banner[@]}"; do
    # A path longer than the line can take (a deep checkout) stands alone, behind at most its
    # option or command, as it cannot be wrapped.
    [ ${#line} -le ${#rule} ] || [[ $line =~ ^\ +([-a-z0-9]+\ )?/[^\ ]+(\ \\)?$ ]] ||
      fail "run $1: a banner line of ${#line} characters, wider than its rule (${#rule}): $line"
    if [ -n "$command" ] || [[ $line =~ $start ]]; then
      command+="$line"$'\n'
      [[ $line == *\\ ]] && continue
      commands+=("$command")
      command=""
    elif [[ $line =~ (pkcs11-tool|curl|ssh|journalctl)\ -|openssl\ [a-z]+\ -|source\ / ]]; then
      fail "run $1: a command after other words on a banner line: $line"
    fi
  done
  [ -z "$command" ] || fail "run $1: a printed command ends in a backslash: $command"
  for command in "${commands[@]}"; do
    bash -n <<<"$command" 2>"$work/syntax.err" ||
      fail "run $1: a printed command does not parse as bash: $command$(cat "$work/syntax.err")"
    [[ ${command%$'\n'} != *[.,\;:\)] ]] || fail "run $1: a printed command ends in punctuation: $command"
    read -r line _ <<<"$command"
    firsts+="$line "
  done
  expected="ssh curl curl source pkcs11-tool openssl pkcs11-tool curl openssl pkcs11-tool curl openssl "
  if [ -S /dev/log ] && command -v journalctl >/dev/null; then expected+="journalctl "; fi
  [ "$firsts" = "$expected" ] || fail "run $1: the banner prints the commands $firsts in place of $expected"
  # shellcheck disable=SC2016
  bash -c "set -e; ${commands[3]%$'\n'}"'; [ "$XDG_RUNTIME_DIR" = "$1" ]' _ "$run/runtime" ||
    fail "run $1: the printed source line does not take in the run's environment: ${commands[3]}"
}

# The signature with the one-time password as the banner of run $1 prints it, top to bottom: the
# pkcs11-tool command in a second terminal (where the prompt shows), the curl command in a third
# one while it runs, the code read there typed at the prompt, then the openssl check. Sets $otp.
sign_with_otp_as_printed() {
  local steps signer
  mapfile -t steps < <(printed_steps "$1" demo-rsa-otp-sms)
  [ ${#steps[@]} -eq 3 ] && [[ ${steps[0]} == pkcs11-tool* && ${steps[1]} == curl* &&
    ${steps[2]} == openssl* ]] || fail "run $1: the printed OTP steps are not sign, read, check: ${steps[*]}"
  rm -f "$work/keys"
  mkfifo "$work/keys"
  # shellcheck disable=SC1091
  (
    source "$run/env"
    [ -z "$preload" ] || export LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0
    TERM=xterm exec script -qfec "${steps[0]}" /dev/null <"$work/keys"
  ) >"$work/out.sign" 2>&1 &
  signer=$!
  exec 7>"$work/keys"
  otp="$(bash -c "${steps[1]}" | sed -n 's/.*"otp":"\([0-9]*\)".*/\1/p')"
  [ -n "$otp" ] || fail "run $1: the printed curl line read no OTP"
  wait_until 30 grep -q "OK>" "$work/out.sign" || fail "run $1: no prompt for the OTP"
  printf '%s\r' "$otp" >&7
  wait "$signer" || fail "run $1: the printed signature failed"
  exec 7>&-
  bash -c "${steps[2]}" 2>&1 | grep -q "Verified OK" || fail "run $1: the signature does not verify"
}

# The log lines of run $1's manager and of the token module in pkcs11-tool are in the file that
# its banner names, only the user may read it, and no secret of the run is in it.
check_log_file() {
  local log="$run/system.log"
  grep -qxF "  $log" "$work/out.$1" || fail "run $1: the banner does not name $log"
  [ "$(stat -c %a "$log")" = 600 ] || fail "$log is not private"
  grep -q '^[0-9-]* [0-9:]* QeltManager\[[0-9]*\]: ' "$log" || fail "no line of the manager in $log"
  grep -q '^[0-9-]* [0-9:]* pkcs11-tool\[[0-9]*\]: ' "$log" || fail "no line of the token module in $log"
  if grep -qF -e 'Demo#2026' "$log" || grep -qE "[^0-9[]$otp([^0-9]|\$)" "$log"; then
    fail "a secret in $log"
  fi
}

# The log file of run $1 as the run left it, to be compared with what the next run keeps.
keep_log_of() { cp "$run/system.log" "$work/system.log.$1"; }

# Run $1, logged in, started its log file afresh, with lines of its own manager and none of run
# $2's, and keeps run $2's whole log beside it in system.log.1, as private as the log.
check_log_kept() {
  local log="$run/system.log" kept="$run/system.log.1"
  [ -f "$kept" ] || fail "run $1 kept no $kept"
  cmp -s "$kept" "$work/system.log.$2" || fail "run $1: $kept is not the log of run $2"
  [ "$(stat -c %a "$kept")" = 600 ] || fail "$kept is not private"
  if grep -qxFf "$work/system.log.$2" "$log"; then fail "run $1: $log holds lines of run $2"; fi
  grep -q "^[0-9-]* [0-9:]* QeltManager\[$manager\]: " "$log" || fail "run $1: no line of its manager in $log"
  grep -A1 -F "the previous run's lines are kept in" "$work/out.$1" | grep -qxF "  $kept" ||
    fail "run $1: the banner does not name $kept"
}

start_run 1
check_banner_language 1 vi
check_banner_layout 1
# Nothing to keep before the first run.
[ ! -e "$run/system.log.1" ] || fail "run 1 kept a log of no earlier run"
log_in 1
sign_with_otp_as_printed 1
check_log_file 1
kill -INT -- "-$runner_pid"
check_end 1
grep -q "The manager was quit" "$work/out.1" && fail "run 1 took Ctrl-C for a quit"
keep_log_of 1

start_run 2 piped
check_banner_layout 2
switch_to_english 2
log_in 2
check_log_kept 2 1
kill -INT -- "-$runner_pid"
check_end 2 piped
# As run 2 would have left its log had it logged nothing: run 3 keeps that empty log, not the
# lines of an earlier run.
: >"$run/system.log"
keep_log_of 2

start_run 3
check_banner_language 3 en
check_banner_layout 3
log_in 3
check_log_kept 3 2
quit_from_tray
check_end 3
# A quit is a normal end: the message says where the manager's log lines are, and names
# manager.log (its own output) only when that holds something.
quit="$(grep -F "The manager was quit, so the run ends." "$work/out.3")" ||
  fail "run 3 did not say that the manager was quit"
[[ $quit == *" is in $run/system.log"* ]] || fail "run 3 did not say where the log lines are: $quit"
if [ -s "$run/manager.log" ]; then
  [[ $quit == *" and $run/manager.log." ]] || fail "run 3 did not name the manager's output: $quit"
else
  [[ $quit != *manager.log* ]] || fail "run 3 named an empty manager.log: $quit"
fi
echo "three runs logged in and ended cleanly"

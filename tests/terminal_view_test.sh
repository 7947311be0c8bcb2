#!/usr/bin/env bash
# fracticon's terminal view in a real terminal: tmux runs it in a detached 140 x 70 window on a
# private server, and the screen is read back with capture-pane. Checks 24-bit colour cells that
# change over time, fitting to the window and re-fitting on resize, and that every way out (q, Esc,
# Ctrl-C, SIGTERM, SIGHUP) ends with status 0 and the terminal as it was: main screen, cursor
# shown, echo and line editing back on.
# Usage: terminal_view_test.sh PATH-TO-FRACTICON
set -euo pipefail

fracticon=$1
export LC_ALL=C.UTF-8  # the half blocks are UTF-8
work=$(mktemp -d "${TMPDIR:-/tmp}/fracticon-terminal-XXXXXX")
# A private server whose socket lies in the scratch folder, so nothing of it outlives the test.
tmux_cmd=(tmux -u -S "$work/tmux-socket" -f /dev/null)
cleanup() {
  "${tmux_cmd[@]}" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL [$case_name]: $*" >&2
  failures=$((failures + 1))
}

screen() { "${tmux_cmd[@]}" capture-pane -t view -e -p; }
pane() { "${tmux_cmd[@]}" display-message -p -t view "$1"; }

# Waits up to 10 s for the shell test "$@" (run with eval) to pass.
wait_until() {
  for _ in $(seq 200); do
    if eval "$@"; then return 0; fi
    sleep 0.05
  done
  return 1
}

# The most half blocks on any one line of the screen: the picture's width in columns.
picture_width() { screen | awk '{ n = gsub("\342\226\200", "") } n > max { max = n } END { print max + 0 }'; }

# Starts fracticon in a fresh window; the shell there records its pid, then its status and the
# terminal's modes after it ends.
start() {
  "${tmux_cmd[@]}" kill-session -t view 2>/dev/null || true
  rm -f "$work/pid" "$work/after"
  "${tmux_cmd[@]}" new-session -d -s view -x 140 -y 70 \
    "printf 'shell before\n'; env -u DISPLAY -u WAYLAND_DISPLAY sh -c 'echo \$\$ > $work/pid; exec $fracticon $*'; \
     echo \"status=\$?\"; stty -a | tr ' ;' '\n\n' > $work/after; sleep 600"
  wait_until '[ -s "$work/pid" ]' || fail "never started"
  wait_until 'screen | grep -q "38;2;.*48;2;"' || fail "no 24-bit colour cells"
}

# After the program has ended: its status and the terminal as it was.
expect_restored() {
  wait_until 'screen | grep -q "status="' || { fail "did not end"; return; }
  screen | grep -q "status=0" || fail "ended with $(screen | grep -o 'status=[0-9]*')"
  [ "$(pane '#{alternate_on}')" = 0 ] || fail "still in the alternate screen"
  [ "$(pane '#{cursor_flag}')" = 1 ] || fail "cursor still hidden"
  screen | grep -q "shell before" || fail "the screen from before is not back"
  [ "$(picture_width)" = 0 ] || fail "picture left on the main screen"
  wait_until '[ -s "$work/after" ]' || fail "no terminal modes recorded"
  grep -qx echo "$work/after" || fail "echo not restored"
  grep -qx icanon "$work/after" || fail "line editing not restored"
}

# The default without a display, in a window big enough for the full size.
case_name="full size, animated, re-fitted, q"
start ""
[ "$(pane '#{alternate_on}')" = 1 ] || fail "not in the alternate screen"
[ "$(pane '#{cursor_flag}')" = 0 ] || fail "cursor shown"
[ "$(picture_width)" = 128 ] || fail "picture $(picture_width) columns wide, not 128"
first=$(screen)
wait_until '[ "$(screen)" != "$first" ]' || fail "the picture does not change"
"${tmux_cmd[@]}" resize-window -t view -x 100 -y 40
wait_until '[ "$(picture_width)" = 64 ]' || fail "not re-fitted to half size: $(picture_width)"
"${tmux_cmd[@]}" resize-window -t view -x 50 -y 20
wait_until '[ "$(picture_width)" = 32 ]' || fail "not re-fitted to a quarter: $(picture_width)"
"${tmux_cmd[@]}" send-keys -t view q
expect_restored

for way in Escape C-c SIGTERM SIGHUP; do
  case_name="ended by $way"
  start --terminal
  case $way in
    SIG*) kill "-${way#SIG}" "$(cat "$work/pid")" ;;
    *) "${tmux_cmd[@]}" send-keys -t view "$way" ;;
  esac
  expect_restored
done

# Raw frames are binary: they are not written to a terminal.
case_name="raw frames refused on a terminal"
"${tmux_cmd[@]}" kill-session -t view 2>/dev/null || true
"${tmux_cmd[@]}" new-session -d -s view -x 140 -y 70 \
  "$fracticon --record - --frames 1 2> $work/raw-err; echo \"status=\$?\" >> $work/raw-err; sleep 600"
wait_until 'grep -q status= "$work/raw-err" 2>/dev/null' || fail "did not end"
grep -q "status=2" "$work/raw-err" || fail "$(cat -v "$work/raw-err" | head -c 300)"
grep -q "^fracticon: .*terminal" "$work/raw-err" || fail "no message: $(cat -v "$work/raw-err" | head -c 300)"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; last screen:" >&2
  screen | cat -v | head -20 >&2 || true
  exit 1
fi
echo "terminal view: all checks passed"

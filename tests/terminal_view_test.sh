#!/usr/bin/env bash
# fracticon's terminal view in a real terminal: tmux runs it in a detached 140 x 70 window on a
# private server, the screen is read back with capture-pane and what the program wrote with
# pipe-pane. Checks 24-bit colour cells that change over time, fitting to the window and re-fitting
# on resize, the "too small" line, plain spaces without a UTF-8 locale, the refusal of a terminal
# without escape sequences, the keys, Ctrl-S, stopping and continuing, and that every way out (keys,
# quit signals, other terminating signals) leaves the terminal as it was: main screen, cursor
# shown, echo, line editing and flow control back on.
# The scratch folder and the program's path both contain a space, so that quoting is tested too.
# Usage: terminal_view_test.sh PATH-TO-FRACTICON
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export LC_ALL=C.UTF-8  # the half blocks are UTF-8
work=$(mktemp -d "${TMPDIR:-/tmp}/fracticon terminal-XXXXXX")
mkdir "$work/a program"
program="$work/a program/fracticon"
ln -s "$(realpath "$1")" "$program"
# What the program writes, copied by pipe-pane (whose shell takes the name from the environment).
export FRACTICON_TEST_OUTPUT="$work/output"
# A private server whose socket lies in the scratch folder, so nothing of it outlives the test.
tmux_cmd=(tmux -u -S "$work/tmux-socket" -f /dev/null)
cleanup() {
  "${tmux_cmd[@]}" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# An idle session keeps the server up between cases: a server whose last session is killed exits,
# and a new session started while it is going away fails with "server exited unexpectedly".
"${tmux_cmd[@]}" new-session -d -s idle -x 20 -y 5 sleep 3600

failures=0
case_name=""
fail() {
  echo "FAIL [$case_name]: $*" >&2
  failures=$((failures + 1))
}

screen() { "${tmux_cmd[@]}" capture-pane -t view -e -p; }
plain_screen() { "${tmux_cmd[@]}" capture-pane -t view -p; }
pane() { "${tmux_cmd[@]}" display-message -p -t view "$1"; }
pid() { cat "$work/pid"; }
# The terminal's modes as the program left them (while it runs), one per line.
modes() { stty -a -F "$(pane '#{pane_tty}')" | tr -s '; ' '\n'; }
# The process state letter of the program: R or S when running, T when stopped.
state() { sed 's/.*) //' "/proc/$(pid)/stat" | cut -d' ' -f1; }
# How often the fixed string $1 occurs in what the program wrote.
written_count() { LC_ALL=C grep -aoF -- "$1" "$FRACTICON_TEST_OUTPUT" | wc -l; }

# Runs "$@" every 50 ms until it succeeds, for up to 10 s.
wait_until() {
  for _ in $(seq 200); do
    if "$@"; then return 0; fi
    sleep 0.05
  done
  return 1
}
has_content() { [ -s "$1" ]; }
screen_has() { screen | grep -q -- "$1"; }
screen_differs_from() { [ "$(screen)" != "$1" ]; }
width_is() { [ "$(picture_width)" = "$1" ]; }
plain_screen_is() { [ "$(plain_screen)" = "$1" ]; }
state_is() { [ "$(state)" = "$1" ]; }
pane_is() { [ "$(pane "$1")" = "$2" ]; }
ended() { screen | grep -q "status="; }

# The most half blocks on any one line of the screen: the picture's width in columns.
picture_width() { screen | awk '{ n = gsub("\342\226\200", "") } n > max { max = n } END { print max + 0 }'; }

# Runs "$@" in a fresh 140 x 70 window, without a display, as a job of the shell in
# terminal_view_pane.sh, with what it writes copied to $FRACTICON_TEST_OUTPUT.
launch() {
  "${tmux_cmd[@]}" kill-session -t view 2>/dev/null || true
  rm -f "$work/pid" "$work/after" "$work/err" "$work/continue" "$FRACTICON_TEST_OUTPUT"
  "${tmux_cmd[@]}" new-session -d -s view -x 140 -y 70 \
    bash "$here/terminal_view_pane.sh" "$work" env -u DISPLAY -u WAYLAND_DISPLAY "$@"
  # shellcheck disable=SC2016  # expanded by the shell that tmux starts
  "${tmux_cmd[@]}" pipe-pane -t view 'exec cat >> "$FRACTICON_TEST_OUTPUT"'
  wait_until has_content "$work/pid" || fail "never started"
}

# Starts the terminal view with the arguments given and waits for its first coloured cells.
# start_as ARGS...: launch, then wait for the first coloured cells; start [ARGS...]: the same for
# fracticon with ARGS.
start_as() {
  launch "$@"
  wait_until screen_has "48;2;" || fail "no 24-bit colour cells"
}
start() { start_as "$program" "$@"; }

# Checks that the view has the terminal: alternate screen, no cursor, keys raw, no flow control.
expect_taken_over() {
  pane_is '#{alternate_on}' 1 || fail "not in the alternate screen"
  pane_is '#{cursor_flag}' 0 || fail "cursor shown"
  local now
  now=$(modes)
  for mode in -echo -icanon -ixon; do
    grep -qx -- "$mode" <<<"$now" || fail "terminal not $mode while the view runs"
  done
}

# Checks the terminal as it was before the view: $1 names where the modes are read from.
expect_terminal_back() {
  pane_is '#{alternate_on}' 0 || fail "still in the alternate screen"
  pane_is '#{cursor_flag}' 1 || fail "cursor still hidden"
  screen | grep -q "shell before" || fail "the screen from before is not back"
  [ "$(picture_width)" = 0 ] || fail "picture left on the main screen"
  for mode in echo icanon ixon; do
    grep -qx -- "$mode" "$1" || fail "$mode not restored"
  done
}

# After the program has ended: its status (0 unless $1 says otherwise) and the terminal as it was.
expect_restored() {
  local status=${1:-0}
  wait_until ended || { fail "did not end"; return; }
  screen | grep -q "status=$status\$" || fail "ended with $(screen | grep -o 'status=[0-9]*')"
  wait_until has_content "$work/after" || { fail "no terminal modes recorded"; return; }
  expect_terminal_back "$work/after"
}

# The default without a display, in a window big enough for the full size.
case_name="full size, animated, re-fitted, q"
start
expect_taken_over
width_is 128 || fail "picture $(picture_width) columns wide, not 128"
screen_has "q or Esc: quit" || fail "no hint"
first=$(screen)
wait_until screen_differs_from "$first" || fail "the picture does not change"
"${tmux_cmd[@]}" resize-window -t view -x 100 -y 40
wait_until width_is 64 || fail "not re-fitted to half size: $(picture_width)"
"${tmux_cmd[@]}" resize-window -t view -x 50 -y 20
wait_until width_is 32 || fail "not re-fitted to a quarter: $(picture_width)"
"${tmux_cmd[@]}" send-keys -t view q
expect_restored

# Each way out that asks to quit, keys given as tmux names (several go in one go).
for way in Escape "Escape Escape" "Up q" "PPage q" "F5 q" C-c SIGTERM SIGHUP; do
  case_name="ended by $way"
  start --terminal
  case $way in
    SIG*) kill "-${way#SIG}" "$(pid)" ;;
    *) read -ra keys <<<"$way" && "${tmux_cmd[@]}" send-keys -t view "${keys[@]}" ;;
  esac
  expect_restored
done

# Keys that are escape sequences do nothing, and Ctrl-S does not stop the output: the picture
# goes on changing, and q still quits.
case_name="sequences and Ctrl-S do not stop it"
start
"${tmux_cmd[@]}" send-keys -t view Up Down PPage NPage F1 Home C-s
for _ in 1 2; do
  current=$(screen)
  wait_until screen_differs_from "$current" || fail "the picture stopped changing"
done
ended && fail "ended by a sequence"
"${tmux_cmd[@]}" send-keys -t view q
expect_restored

# Every other terminating signal (the keyboard's Ctrl-\ among them) ends it the signal's own way,
# the terminal put back first. SIGSEGV, SIGBUS and SIGFPE are left out: a sanitizer build takes
# them for its own reports.
for way in C-\\ SIGQUIT SIGILL SIGTRAP SIGABRT SIGUSR1 SIGUSR2 SIGPIPE SIGALRM SIGSTKFLT SIGXCPU \
  SIGXFSZ SIGVTALRM SIGPROF SIGIO SIGPWR SIGSYS SIGRTMIN SIGRTMAX; do
  case_name="ended by $way"
  start
  case $way in
    SIG*) kill "-${way#SIG}" "$(pid)" && number=$(kill -l "${way#SIG}") ;;
    *) "${tmux_cmd[@]}" send-keys -t view "$way" && number=$(kill -l QUIT) ;;
  esac
  expect_restored $((128 + number))
done

# The shell's fg (the pane's script waits for the file), then the view has the terminal again,
# redrawn whole, and q gives it back.
expect_fg_takes_it_back() {
  touch "$work/continue"
  wait_until pane_is '#{alternate_on}' 1 || fail "the view's screen is not back"
  wait_until width_is 128 || fail "not redrawn: picture $(picture_width) columns wide"
  expect_taken_over
  "${tmux_cmd[@]}" send-keys -t view q
  expect_restored
}

# A stop gives the terminal back to the shell; fg takes it again and redraws it all.
for way in SIGTSTP C-z; do
  case_name="stopped by $way, continued"
  start
  case $way in
    SIG*) kill -TSTP "$(pid)" ;;
    *) "${tmux_cmd[@]}" send-keys -t view "$way" ;;
  esac
  wait_until state_is T || fail "not stopped"
  wait_until screen_has "^stopped" || fail "the shell does not see it stopped"
  pane_is '#{alternate_on}' 0 || fail "the shell's screen is not back while stopped"
  modes >"$work/stopped"
  expect_terminal_back "$work/stopped"
  expect_fg_takes_it_back
done

# Continued in the background (as by bg), it stops again rather than take the terminal from the
# shell, until fg. SIGTTOU has its default action, as an interactive shell gives it to its jobs.
case_name="continued in the background, then fg"
start_as --default-signal=SIGTTOU "$program"
kill -TSTP "$(pid)"
wait_until screen_has "^stopped" || fail "the shell does not see it stopped"
kill -CONT "$(pid)"
wait_until state_is T || fail "not stopped again"
pane_is '#{alternate_on}' 0 || fail "took the screen while in the background"
modes >"$work/stopped"
expect_terminal_back "$work/stopped"
expect_fg_takes_it_back

# Below 32 x 16 the view says so once per size, on one line cut to the width.
case_name="too small"
start
for size in 1x1 10x5 40x10; do
  "${tmux_cmd[@]}" resize-window -t view -x "${size%x*}" -y "${size#*x}"
  expected=$(printf %s "terminal too small: fracticon needs 32 columns and 16 rows" | cut -c "1-${size%x*}")
  wait_until plain_screen_is "$expected" || fail "$size shows $(plain_screen | head -3 | cat -v)"
  sleep 0.3 # frames go on being made meanwhile; none may write the line again
done
"${tmux_cmd[@]}" resize-window -t view -x 140 -y 70
wait_until width_is 128 || fail "not re-fitted after being too small"
[ "$(written_count $'\033[Ht')" = 3 ] ||
  fail "the line was written $(written_count $'\033[Ht') times for 3 sizes"
"${tmux_cmd[@]}" send-keys -t view q
expect_restored

# Without a UTF-8 locale: coloured spaces, still in 24-bit colour, and nothing but ASCII.
case_name="LC_ALL=C"
start_as LC_ALL=C "$program"
first=$(screen)
wait_until screen_differs_from "$first" || fail "the picture does not change"
"${tmux_cmd[@]}" send-keys -t view q
expect_restored
[ "$(written_count $'\033[48;2;')" -gt 1000 ] || fail "few 24-bit background colours"
[ "$(written_count $'\033[38;2;')" = 0 ] || fail "foreground colours"
[ "$(written_count $'\342\226\200')" = 0 ] || fail "half blocks"
LC_ALL=C grep -aq '[^[:print:][:cntrl:]]' "$FRACTICON_TEST_OUTPUT" && fail "bytes beyond ASCII written"

# A terminal that takes no escape sequences is refused, pointing to --record.
# Each case: the environment for env, then after a bar fracticon's arguments.
for how in "TERM=dumb" "TERM=" "-u TERM" "-u TERM | --terminal" "TERM=dumb | --terminal"; do
  case_name="refused with $how"
  IFS='|' read -r setting_text arguments_text <<<"$how"
  read -ra setting <<<"$setting_text"
  read -ra arguments <<<"$arguments_text"
  launch "${setting[@]}" "$program" "${arguments[@]}"
  wait_until ended || fail "did not end"
  plain_screen_is $'shell before\nstatus=1' || fail "$(plain_screen | cat -v | head -c 300)"
  { [ "$(wc -l <"$work/err")" = 1 ] && grep -q -- "--record" "$work/err"; } ||
    fail "not one line pointing to --record: $(cat -v "$work/err" | head -c 300)"
done

# Raw frames are binary: they are not written to a terminal.
case_name="raw frames refused on a terminal"
launch "$program" --record - --frames 1
wait_until ended || fail "did not end"
screen | grep -q "status=2" || fail "$(plain_screen | cat -v | head -c 300)"
grep -q "^fracticon: .*terminal" "$work/err" || fail "no message: $(cat -v "$work/err" | head -c 300)"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; last screen:" >&2
  screen | cat -v | head -20 >&2 || true
  exit 1
fi
echo "terminal view: all checks passed"

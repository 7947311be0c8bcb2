#!/usr/bin/env bash
# fracticon's terminal view in a real terminal: tmux runs it in a detached 140 x 70 window on a
# private server, the screen is read back with capture-pane and what the program wrote with
# pipe-pane. Checks 24-bit colour cells that change over time, fitting to the window and re-fitting
# on resize, the "too small" line, plain spaces without a UTF-8 locale, the colours and screen
# sequences each TERM and COLORTERM (or --colors) asks for, the refusal of a terminal without
# escape sequences or colours, the keys (Alt keys and replies included), Ctrl-S, stopping and
# continuing, and that every way out (keys, quit signals, other terminating signals) leaves the
# terminal as it was: main screen (or a cleared one where the terminal has no alternate screen),
# cursor shown, echo, line editing and flow control back on.
# The scratch folder and the program's path both contain a space, so that quoting is tested too.
# Usage: terminal_view_test.sh PATH-TO-FRACTICON [PART]: PART is one of ways-out, signals, stops,
# colours and refusals, each a run of its own (CTest runs them side by side); without it, all.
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
selected=${2:-}
part() { [ -z "$selected" ] || [ "$selected" = "$1" ]; }
case $selected in
  "" | ways-out | signals | stops | colours | refusals) ;;
  *) echo "no part called '$selected'" >&2 && exit 2 ;;
esac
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
# A named pause for a check that something does not happen meanwhile: nothing ends it early.
show_that_nothing_happens_for() { sleep "$1"; }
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
# terminal_view_pane.sh, with what it writes copied to $FRACTICON_TEST_OUTPUT. The window's TERM is
# tmux's "screen" and COLORTERM says truecolor, unless the command's own settings say otherwise.
launch() {
  "${tmux_cmd[@]}" kill-session -t view 2>/dev/null || true
  rm -f "$work/pid" "$work/after" "$work/err" "$work/continue" "$FRACTICON_TEST_OUTPUT"
  "${tmux_cmd[@]}" new-session -d -s view -x 140 -y 70 -e COLORTERM=truecolor \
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

# Where the view draws, as the terminal's type has it: on the alternate screen, which gives the
# main screen back as it was ("kept"), or, where the type has none, on the main screen, which is
# then cleared ("cleared"); and whether the cursor is hidden meanwhile ("hidden"), or shown because
# the type cannot hide it ("shown").
screen_after=kept
cursor_while=hidden

# Checks that the view has the terminal: alternate screen, no cursor, keys raw, no flow control.
expect_taken_over() {
  if [ "$screen_after" = kept ]; then
    pane_is '#{alternate_on}' 1 || fail "not in the alternate screen"
  else
    pane_is '#{alternate_on}' 0 || fail "in the alternate screen"
  fi
  if [ "$cursor_while" = hidden ]; then
    pane_is '#{cursor_flag}' 0 || fail "cursor shown"
  fi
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
  if [ "$screen_after" = kept ]; then
    screen | grep -q "shell before" || fail "the screen from before is not back"
  else
    local rest
    rest=$(plain_screen | grep -v -e '^status=' -e '^stopped$' -e '^$' || true)
    [ -z "$rest" ] || fail "screen not cleared: $(head -3 <<<"$rest" | cat -v)"
  fi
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

if part ways-out; then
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

# Alt keys (Esc and a key: Alt-x, Alt-q, rxvt's Alt-Left Esc Esc [ D) and the terminal's replies
# (OSC and DCS strings, a q inside them) do nothing either.
case_name="Alt keys and replies do not quit"
start
"${tmux_cmd[@]}" send-keys -t view M-x M-q M-1
"${tmux_cmd[@]}" send-keys -t view -H 1b 1b 5b 44 # Esc Esc [ D
# OSC 11 reply "rgb:0000/0000/0000" ended by ST, an OSC with a q ended by BEL, a DCS reply
"${tmux_cmd[@]}" send-keys -t view -H 1b 5d 31 31 3b 72 67 62 3a 30 30 30 30 2f 30 30 30 30 2f \
  30 30 30 30 1b 5c 1b 5d 32 3b 71 07 1b 50 31 24 72 30 3b 31 6d 1b 5c
for _ in 1 2; do
  current=$(screen)
  wait_until screen_differs_from "$current" || fail "the picture stopped changing"
done
ended && fail "ended by an Alt key or a reply"
"${tmux_cmd[@]}" send-keys -t view q
expect_restored

fi

if part signals; then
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

fi

if part stops; then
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

# Below 32 x 16 the view says so once per size, on one line cut to the width (by characters: the
# locale is UTF-8), what it needs first.
case_name="too small"
start
for size in 1x1 10x5 12x3 40x10 70x15; do
  columns=${size%x*} rows=${size#*x}
  "${tmux_cmd[@]}" resize-window -t view -x "$columns" -y "$rows"
  line="needs 32×16, has ${columns}×${rows}: the terminal is too small for fracticon"
  expected=${line:0:$columns}
  expected=${expected%"${expected##*[! ]}"} # capture-pane leaves out trailing spaces
  wait_until plain_screen_is "$expected" ||
    fail "$size shows $(plain_screen | head -3 | cat -v)"
  show_that_nothing_happens_for 0.3 # frames go on being made; none may write the line again
done
"${tmux_cmd[@]}" resize-window -t view -x 140 -y 70
wait_until width_is 128 || fail "not re-fitted after being too small"
[ "$(written_count $'\033[Hn')" = 5 ] ||
  fail "the line was written $(written_count $'\033[Hn') times for 5 sizes"
"${tmux_cmd[@]}" send-keys -t view q
expect_restored

fi

if part colours; then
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

# Colours as the terminal's type and COLORTERM say, or --colors: every SGR sequence written is of
# the depth's form, the window shows it (capture-pane -e gives the colours as sent), and the
# alternate screen and cursor sequences are the type's own. Types of our own (a private terminfo
# folder) stand for those this machine may have no entry for: 24-bit colour through the RGB or Tc
# flag, and 16 colours.
mkdir "$work/terminfo"
cat >"$work/terminfo.src" <<'END'
test-rgb|24-bit colour through RGB,
	RGB, use=xterm-256color,
test-tc|24-bit colour through Tc,
	Tc, use=xterm-256color,
test-16color|16 colours,
	colors#16, use=xterm,
END
tic -x -o "$work/terminfo" "$work/terminfo.src"
# The SGR parameters in all that the program wrote, each distinct one once.
sgr_written() {
  { LC_ALL=C grep -aoE $'\033\\[[0-9;]*m' "$FRACTICON_TEST_OUTPUT" || true; } | cut -c 3- | tr -d m |
    sort -u
}
declare -A sgr_form=(
  [24bit]='^(0|[34]8;2;[0-9]+;[0-9]+;[0-9]+)$'
  [256]='^(0|[34]8;5;(1[6-9]|[2-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-5]))$'
  [16]='^(0|[34][0-7]|9[0-7]|10[0-7])$'
  [8]='^(0|[34][0-7])$'
)
# What the captured window holds at each depth.
declare -A on_screen=([24bit]=$'\033\\[48;2;' [256]=$'\033\\[48;5;' [16]=$'\033\\[4[0-7]m' [8]=$'\033\\[4[0-7]m')
# Each case: the environment for env | fracticon's arguments | the depth | the screen afterwards |
# the cursor meanwhile. "@" in the environment stands for the private terminfo folder.
for how in \
  "TERM=xterm-256color COLORTERM= | | 256 | kept | hidden" \
  "TERM=xterm-256color COLORTERM=24bit | | 24bit | kept | hidden" \
  "TERM=screen COLORTERM= | | 8 | kept | hidden" \
  "TERM=linux COLORTERM= | | 8 | cleared | hidden" \
  "TERMINFO=@ TERM=test-rgb COLORTERM= | | 24bit | kept | hidden" \
  "TERMINFO=@ TERM=test-tc COLORTERM= | | 24bit | kept | hidden" \
  "TERMINFO=@ TERM=test-16color COLORTERM= | | 16 | kept | hidden" \
  "TERM=unknown-to-terminfo COLORTERM= | | 8 | kept | hidden" \
  "TERM=unknown-256color COLORTERM= | | 256 | kept | hidden" \
  "TERM=xterm-256color COLORTERM=truecolor | --colors 16 | 16 | kept | hidden" \
  "TERM=linux COLORTERM= | --colors 256 | 256 | cleared | hidden" \
  "TERM=vt100 COLORTERM= | --colors=8 | 8 | cleared | shown" \
  "TERM=xterm-mono COLORTERM= | --colors 24bit | 24bit | kept | shown"; do
  case_name="colours for $how"
  IFS='|' read -r setting_text arguments_text depth screen_after cursor_while <<<"$how"
  read -ra setting <<<"$setting_text"
  setting=("${setting[@]//@/$work/terminfo}")
  read -ra arguments <<<"$arguments_text"
  read -r depth <<<"$depth"
  read -r screen_after <<<"$screen_after"
  read -r cursor_while <<<"$cursor_while"
  launch "${setting[@]}" "$program" "${arguments[@]}"
  wait_until width_is 128 || fail "no picture: $(plain_screen | head -3 | cat -v)"
  expect_taken_over
  screen_has "${on_screen[$depth]}" || fail "no $depth colours on the screen"
  first=$(screen)
  wait_until screen_differs_from "$first" || fail "the picture does not change"
  "${tmux_cmd[@]}" send-keys -t view q
  expect_restored
  forms=$(sgr_written)
  [ "$(grep -cEv -e "${sgr_form[$depth]}" <<<"$forms")" = 0 ] ||
    fail "SGR not of the $depth form: $(grep -Ev -e "${sgr_form[$depth]}" <<<"$forms" | head -5 | tr '\n' ' ')"
  [ "$(grep -c . <<<"$forms")" -gt 4 ] || fail "few colours: $(tr '\n' ' ' <<<"$forms")"
done

# Where the terminal has no alternate screen, every way out clears it: a quit signal, and a stop,
# which gives the shell a cleared screen until fg redraws the picture.
screen_after=cleared cursor_while=hidden
case_name="TERM=linux ended by SIGTERM"
launch TERM=linux COLORTERM= "$program"
wait_until width_is 128 || fail "no picture"
kill -TERM "$(pid)"
expect_restored
case_name="TERM=linux stopped and continued"
launch TERM=linux COLORTERM= "$program"
wait_until width_is 128 || fail "no picture"
"${tmux_cmd[@]}" send-keys -t view C-z
wait_until screen_has "^stopped" || fail "the shell does not see it stopped"
modes >"$work/stopped"
expect_terminal_back "$work/stopped"
touch "$work/continue"
wait_until width_is 128 || fail "not redrawn: picture $(picture_width) columns wide"
expect_taken_over
"${tmux_cmd[@]}" send-keys -t view q
expect_restored
screen_after=kept cursor_while=hidden

fi

if part refusals; then
# --colors takes one of its four values, and goes with the terminal view only.
for arguments in "--colors 12" "--colors=truecolor" "--colors 8 --record x.gif" "--tray --colors 256"; do
  case_name="usage error: $arguments"
  read -ra argument_list <<<"$arguments"
  launch "$program" "${argument_list[@]}"
  wait_until ended || fail "did not end"
  screen | grep -q "status=2" || fail "$(plain_screen | cat -v | head -c 300)"
  { [ "$(wc -l <"$work/err")" = 1 ] && grep -q -- "^fracticon: --colors" "$work/err"; } ||
    fail "not one line on --colors: $(cat -v "$work/err" | head -c 300)"
done

# A terminal that takes no escape sequences, or shows no colours, is refused, pointing to --record.
# Each case: the environment for env, then after a bar fracticon's arguments.
for how in "TERM=dumb" "TERM=" "-u TERM" "-u TERM | --terminal" "TERM=dumb | --terminal" \
  "TERM=vt100 COLORTERM=" "TERM=xterm-mono COLORTERM= | --terminal"; do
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

fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; last screen:" >&2
  screen | cat -v | head -20 >&2 || true
  exit 1
fi
echo "terminal view${selected:+ ($selected)}: all checks passed"

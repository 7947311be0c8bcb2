#!/usr/bin/env bash
# The shell in terminal_view_test.sh's tmux window, with job control as in an interactive shell:
# prints a line, runs the command it is given as a job of its own (its process id in WORK/pid,
# its standard error in WORK/err), then records its status on the screen and the terminal's modes
# in WORK/after, and stays until the window is closed. While the job is stopped it shows
# "stopped" and waits for WORK/continue to appear, then brings the job back with fg.
# Usage: terminal_view_pane.sh WORK COMMAND [ARGUMENT...]
work=$1
shift
ulimit -c 0 # the signals that dump core leave nothing behind
set -m
printf 'shell before\n'
sh -c 'echo "$$" > "$1"; shift; exec "$@"' sh "$work/pid" "$@" 2>"$work/err"
status=$?
while jobs -s >"$work/jobs" && [ -s "$work/jobs" ]; do
  echo stopped
  until [ -e "$work/continue" ]; do sleep 0.05; done
  rm -f "$work/continue"
  fg >/dev/null
  status=$?
done
echo "status=$status"
stty -a | tr -s '; ' '\n' >"$work/after"
exec sleep 600

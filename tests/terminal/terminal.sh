#!/usr/bin/env bash
# Runs the real dbms in a real terminal (tmux) and types at it: Tab completes
# a keyword and a table name, the cursor keys edit a line, Up recalls the
# previous line, the commands run, and Ctrl-D at an empty line ends the run
# with status 0. Exits 77 (skipped) without tmux or without editline.
#
# Usage: terminal.sh DBMS HAVE_EDITLINE(ON|OFF)
set -u
dbms=$1 have_editline=$2
if ! command -v tmux >/dev/null; then
  echo "skipped: tmux is not installed"
  exit 77
fi
if [ "$have_editline" != ON ]; then
  echo "skipped: dbms was built without editline, so it has no line editor"
  exit 77
fi

work=$(mktemp -d)
socket=$work/tmux.socket
trap 'tmux -S "$socket" kill-server 2>/dev/null; rm -rf "$work"' EXIT
term() { tmux -S "$socket" "$@"; }
keys() { term send-keys -t dbms "$@"; }
screen() { term capture-pane -p -t dbms -S -2000; }
# How many lines of the screen hold the text (-x: are the text).
count() { screen | grep -c "$@"; }
# Waits until the screen shows the text in n lines (default 1); with -x,
# as whole lines.
wait_for() {
  local mode=-F
  if [ "$1" = -x ]; then
    mode=-xF
    shift
  fi
  local text=$1 n=${2:-1}
  for _ in $(seq 100); do
    [ "$(count "$mode" -- "$text")" -ge "$n" ] && return 0
    sleep 0.1
  done
  echo "the screen never showed \"$text\" in $n line(s):"
  screen
  exit 1
}

# In tmux, an argument ending in ";" ends a command: a typed ";" is "\;".
term new-session -d -s dbms -x 160 -y 100 \
  "cd '$work' && '$dbms'; echo \"EXIT STATUS \$?\"; sleep 60"
wait_for "Enter DBMS Commands:"

keys 'CREATE TABLE pets ( name VARCHAR(9) ) \;' Enter
wait_for "Command: CREATE"

# Tab completes the keyword, then the table name.
keys 'SH' Tab
wait_for "Enter DBMS Commands: SHOW"
keys 'pe' Tab
wait_for "Enter DBMS Commands: SHOW pets"
keys '\;' Enter
wait_for -x "VARCHAR(9)"

# Up recalls the line; Enter runs it again.
keys Up
wait_for "Enter DBMS Commands: SHOW pets ;" 2
keys Enter
wait_for -x "VARCHAR(9)" 2

# The cursor moves back into the line, and the typed letter goes there.
keys 'SHOW pts \;' Left Left Left Left e Enter
wait_for -x "VARCHAR(9)" 3

keys C-d
wait_for "EXIT STATUS 0"
if [ "$(count -xF "Command: SHOW")" -ne 3 ] || [ "$(count -xF "VARCHAR(9)")" -ne 3 ]; then
  echo "expected three SHOW commands to have run:"
  screen
  exit 1
fi
echo "terminal: completion, history and editing work"

#!/usr/bin/env bash
# Runs the real dbms in a real terminal (tmux) and types at it: Tab completes
# a keyword and a table name, the cursor keys edit a line, Up recalls the
# previous line, the commands run, a typed line of more than 4096 bytes
# (a terminal's own line limit) arrives whole, Ctrl-C drops the line being
# typed and leaves the program running, and Ctrl-D at an empty line ends
# the run with status 0. Exits 77 (skipped) without tmux or without editline.
#
# Usage: terminal.sh DBMS HAVE_EDITLINE(ON|OFF)
set -u
dbms=$1 have_editline=$2
. "$(dirname "$0")/tmux.sh"
require_editor dbms "$have_editline"
session=dbms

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

# A line longer than the terminal's line buffer: SAVE writes it whole.
long_name=$(printf 'n%.0s' $(seq 5000))
keys -l "CREATE TABLE $long_name ( a INTEGER ) "
keys '\;' Enter
wait_for "Command: CREATE" 2
keys 'SAVE long \;' Enter
wait_for "Command: SAVE"
for _ in $(seq 50); do [ -s "$work/long.txt" ] && break; sleep 0.1; done
if [ "$(cat "$work/long.txt")" != "CREATE TABLE pets ( name VARCHAR(9) ) ;
CREATE TABLE $long_name ( a INTEGER ) ;" ]; then
  echo "long.txt does not hold the long line whole:"
  head -c 300 "$work/long.txt"
  exit 1
fi

# Ctrl-C drops the half-typed line, twice over; the program goes on.
keys 'CLOSE pe'
wait_for "Enter DBMS Commands: CLOSE pe"
keys C-c
wait_for "Enter DBMS Commands: CLOSE pe^C"
keys C-c
wait_for -x "Enter DBMS Commands: ^C"
keys 'SHOW pets \;' Enter
wait_for -x "VARCHAR(9)" 4
if [ "$(count -F "Command: CLOSE")" -ne 0 ]; then
  echo "the cancelled CLOSE ran:"
  screen
  exit 1
fi

keys C-d
wait_for "EXIT STATUS 0"
if [ "$(count -xF "Command: SHOW")" -ne 4 ] || [ "$(count -xF "VARCHAR(9)")" -ne 4 ]; then
  echo "expected four SHOW commands to have run:"
  screen
  exit 1
fi
echo "terminal: completion, history, editing, long lines and Ctrl-C work"

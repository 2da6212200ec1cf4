# Helpers for driving a program in a real terminal (tmux), sourced by the
# terminal tests: a scratch directory $work, a tmux server of their own, and
# ways to type (keys) and to wait for what the screen shows (wait_for). The
# test names its tmux session in $session.
#
# First, a test without a terminal to drive or an editor to drive ends as
# skipped (77): the caller passes its program's name and whether it was
# built with editline.
require_editor() {
  if ! command -v tmux >/dev/null; then
    echo "skipped: tmux is not installed"
    exit 77
  fi
  if [ "$2" != ON ]; then
    echo "skipped: $1 was built without editline, so it has no line editor"
    exit 77
  fi
}
work=$(mktemp -d)
socket=$work/tmux.socket
trap 'tmux -S "$socket" kill-server 2>/dev/null; rm -rf "$work"' EXIT
term() { tmux -S "$socket" "$@"; }
keys() { term send-keys -t "$session" "$@"; }
screen() { term capture-pane -p -t "$session" -S -2000; }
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


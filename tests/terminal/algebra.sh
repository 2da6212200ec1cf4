#!/usr/bin/env bash
# Runs the real dbms-algebra in a real terminal (tmux) and types at it: the
# prompt, Tab completing an operator and a table name, and a file's name
# after \import (a folder's, then a file's in it), the continuation
# prompt of a statement over two lines, Ctrl-C dropping a half-typed
# statement, Ctrl-C stopping a long query while the program goes on, and
# Ctrl-D ending the run (status 1, since a statement failed). Exits 77
# (skipped) without tmux or without editline.
#
# Usage: algebra.sh DBMS_ALGEBRA HAVE_EDITLINE(ON|OFF)
set -u
program=$1 have_editline=$2
. "$(dirname "$0")/tmux.sh"
require_editor dbms-algebra "$have_editline"
session=algebra

printf 'id,name\n1,ann\n2,bob\n' >"$work/people.csv"
mkdir "$work/more"
printf 'pet,id\nrex,2\n' >"$work/more/pets.csv"
# Two tables whose product (16 million rows) takes a while to build.
seq 4000 | sed '1i x' >"$work/big.csv"
seq 4000 | sed '1i y' >"$work/wide.csv"

# The history lives in a file of the test's own; this first run pages
# nothing, so that long results print where Ctrl-C can stop them.
export DBMS_ALGEBRA_HISTORY=$work/history
term new-session -d -s "$session" -x 160 -y 60 \
  "cd '$work' && DBMS_ALGEBRA_HISTORY='$work/history' '$program' --no-pager people.csv big.csv wide.csv; echo \"EXIT STATUS \$?\"; sleep 60"
# At a terminal the first lines say the version and where help is.
wait_for -x "Type \\help for help."
wait_for "algebra>"

# Tab completes an operator, then a table name. (In tmux a typed ";" is "\;".)
keys '\sel' Tab
wait_for 'algebra> \select_{'
keys 'id > 1} peo' Tab
wait_for 'algebra> \select_{id > 1} people'
keys '\;' Enter
wait_for "(1 row)"

# After \import's quote, Tab completes the names of files, not words: the
# folder, with its "/", then the file in it, with the closing quote, which
# then loads.
keys "\\import 'mo" Tab
wait_for "algebra> \\import 'more/"
keys 'p' Tab
wait_for "algebra> \\import 'more/pets.csv'"
keys Enter
keys '\project_{pet} pets\;' Enter
wait_for " rex"

# A statement over two lines: the second prompt is "...> ".
keys '\project_{name}' Enter
wait_for -x '...>'
keys 'people\;' Enter
wait_for "(2 rows)"

# Ctrl-C drops the whole statement typed so far, its first line included:
# what follows is a statement of its own, and shows every column.
keys '\project_{id}' Enter
wait_for -x '...>'
keys C-c
wait_for -x '...> ^C'
keys 'people\;' Enter
wait_for "(2 rows)" 2
if [ "$(count -xF ' id | name')" -ne 2 ]; then
  echo "the dropped \\project_{id} still applied:"
  screen
  exit 1
fi

# Ctrl-C during a long query stops it; the program goes on.
keys '\select_{x <> y} (big \cross wide)\;' Enter
sleep 0.3
keys C-c
wait_for "error: interrupted"
keys 'people\;' Enter
wait_for "(2 rows)" 3

# So does Ctrl-C while a product of 16 million rows is sorted to be
# stored (the product alone is stored too soon to be stopped), and while
# one of a million prints; nothing is stored, and the session goes on.
keys 'c := \sort_{y desc} (big \cross wide)\;' Enter
sleep 0.3
keys C-c
wait_for "error: interrupted" 2
# The rows scroll past the pane's history: it starts empty for them.
term clear-history -t "$session"
keys 'big \cross \select_{y <= 250} wide\;' Enter
# Ctrl-C once rows are printing (a sanitizer's build takes its time).
for _ in $(seq 600); do
  [ "$(count -E '^ +[0-9]+ \| +[0-9]+$')" -ge 10 ] && break
  sleep 0.1
done
if [ "$(count -E '^ +[0-9]+ \| +[0-9]+$')" -lt 10 ]; then
  echo "no rows printed within a minute:"
  screen
  exit 1
fi
keys C-c
wait_for "error: interrupted"
keys 'c\;' Enter
wait_for "error: unknown table c"
keys 'people\;' Enter
wait_for " id | name"

# Ctrl-D ends the run on a line of its own: the shell's words start one.
keys C-d
wait_for -x "EXIT STATUS 1"

# The history of the first run is there in a second: Up brings back the
# statement over two lines as one entry.
session=again
term new-session -d -s "$session" -x 160 -y 60 \
  "cd '$work' && PAGER='less -S' DBMS_ALGEBRA_HISTORY='$work/history' '$program' people.csv big.csv; echo \"EXIT STATUS \$?\"; sleep 60"
wait_for "algebra>"
# Newest first: people;, c;, the two products, people;, the long query,
# people;, then the two lines (the statement that Ctrl-C dropped is none).
keys Up Up Up Up Up Up Up Up Enter
wait_for "(2 rows)"
if [ "$(count -xF ' name')" -ne 1 ] || [ "$(count -F ' id | name')" -ne 0 ]; then
  echo "Up did not bring back \\project_{name} people; as one entry:"
  screen
  exit 1
fi

# A result taller than the screen goes through the pager, and q leaves it;
# a short one prints at once.
# less shows its first page and its prompt, ":", and not the end.
keys 'big\;' Enter
wait_for -x ":"
if [ "$(count -F '(4000 rows)')" -ne 0 ]; then
  echo "a result of 4,000 rows did not go through the pager:"
  screen
  exit 1
fi
keys q
wait_for "algebra>" 2
keys 'people\;' Enter
wait_for " id | name"
wait_for -x "(2 rows)" 2

keys C-d
wait_for -x "EXIT STATUS 0"

# A load that takes more than a second shows its progress, and Ctrl-C stops
# it: that file fails, and the session goes on with the others. The file is
# a pipe that a writer fills with rows at a few MB a second until its
# reader goes (or two minutes pass), so that the load takes that second
# however fast the build.
mkfifo "$work/huge.csv"
timeout 120 bash -c 'exec >"$1"; seq 1000000 | sed "1i n"
  while seq 100000; do sleep 0.2; done' writer "$work/huge.csv" \
  </dev/null 2>/dev/null &
writer=$!
session=loading
term new-session -d -s "$session" -x 160 -y 60 \
  "cd '$work' && DBMS_ALGEBRA_HISTORY= '$program' --no-pager --threads 1 people.csv big.csv wide.csv huge.csv; echo \"EXIT STATUS \$?\"; sleep 60"
wait_for "MB/s"
keys C-c
wait_for "dbms-algebra: huge.csv: interrupted"
keys '\d' Enter
wait_for " people | id INTEGER, name TEXT |    2"
if [ "$(count -F ' huge ')" -ne 0 ]; then
  echo "the interrupted file still loaded:"
  screen
  exit 1
fi
kill "$writer" 2>/dev/null

# Ctrl-C stops each long operator over a product of 16 million rows:
# grouping, sorting, a natural join whose answer has 16 million rows, and
# a selection; the session answers after each. Each takes a second or
# more on one thread of an optimized build, well past the half second.
stopped=0
for query in '\aggr_{x: count(distinct y)} (big \cross wide)' '\sort_{y desc} (big \cross wide)' \
  '\rename_{k, x} \project_{x / 4000, x} big \join \rename_{k, y} \project_{y / 4000, y} wide' \
  '\select_{upper(x || y) = lower(y || x)} (big \cross wide)'; do
  keys "$query\\;" Enter
  sleep 0.5
  keys C-c
  stopped=$((stopped + 1))
  wait_for "error: interrupted" "$stopped"
  keys 'people\;' Enter
  wait_for -x "(2 rows)" "$stopped"
done
keys C-d
wait_for -x "EXIT STATUS 1"
echo "terminal: dbms-algebra completes, continues, drops, interrupts and remembers as it should"

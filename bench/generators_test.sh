#!/usr/bin/env bash
# The data generators refuse what they cannot do, saying why: a count that
# is not a number (the usage, status 2), a folder that does not exist or a
# file that cannot be written whole (the file, status 1). Given a folder,
# they write every file.
#
# Usage: generators_test.sh MAKE_TABLES MAKE_SCRIPT
set -u
make_tables=$1 make_script=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# expect STATUS MESSAGE COMMAND...: the command exits with STATUS and
# prints MESSAGE (a whole line) on standard error.
expect() {
  local status=$1 message=$2
  shift 2
  "$@" 2>"$work/err"
  local got=$?
  if [ "$got" != "$status" ] || [ "$(cat "$work/err")" != "$message" ]; then
    echo "FAIL: $* gave status $got and: $(cat "$work/err")"
    failed=1
  fi
}

expect 2 "usage: make_tables N SEED DIR" "$make_tables" 10x 1 "$work"
expect 2 "usage: make_tables N SEED DIR" "$make_tables" -5 1 "$work"
expect 2 "usage: make_script N SEED DIR" "$make_script" 10 seed "$work"
expect 1 "make_tables: cannot write $work/none/a.csv" \
  "$make_tables" 10 1 "$work/none"
expect 1 "make_script: cannot write $work/none/script.txt" \
  "$make_script" 10 1 "$work/none"
# A file that opens but takes no byte: its failure shows once it is closed.
if [ -w /dev/full ]; then
  mkdir "$work/full"
  ln -s /dev/full "$work/full/c.csv"
  expect 1 "make_tables: cannot write $work/full/c.csv" \
    "$make_tables" 10 1 "$work/full"
fi
expect 0 "" "$make_tables" 10 1 "$work"
expect 0 "" "$make_script" 10 1 "$work"
for file in a.csv b.csv c.csv g.csv e.csv d.csv script.txt plain.sql \
  transaction.sql; do
  [ -s "$work/$file" ] || { echo "FAIL: $file was not written"; failed=1; }
done
exit "$failed"

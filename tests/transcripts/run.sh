#!/usr/bin/env bash
# Runs one console case through the real dbms binary and compares what it
# did with what the case expects.
#
# A case NAME is a set of files beside this script:
#   NAME.in      fed on standard input
#   NAME.out     the exact standard output after the start-up demonstration
#                (startup.txt is prepended to it)
#   NAME.status  the exit status, when it is not 0
#   NAME.given/  files laid in the working directory before the run
#   NAME.saved/  files expected in the working directory afterwards
#   NAME.uses    files of the repository (paths from its top, one a line),
#                laid in the working directory at the same paths first, so
#                that a case can check a file the project ships
# Afterwards the working directory must hold exactly the given files, with
# the saved ones laid over them, and standard error must be empty.
#
# Usage: run.sh DBMS CASES NAME SCRATCH [WRAPPER...]
# A wrapper (valgrind and its options, say) runs dbms under it.

set -u
dbms=$1 cases=$2 name=$3 work=$4
shift 4
case_dir() { [ -d "$cases/$name.$1" ] && cp -R "$cases/$name.$1/." "$2"; }

rm -rf "$work"
mkdir -p "$work/dir" "$work/expected-dir"
case_dir given "$work/dir"
case_dir given "$work/expected-dir"
case_dir saved "$work/expected-dir"
if [ -f "$cases/$name.uses" ]; then
  while IFS= read -r used; do
    for target in "$work/dir" "$work/expected-dir"; do
      mkdir -p "$target/$(dirname "$used")"
      cp "$cases/../../$used" "$target/$used"
    done
  done <"$cases/$name.uses"
fi

(cd "$work/dir" && exec "$@" "$dbms") <"$cases/$name.in" >"$work/stdout" 2>"$work/stderr"
status=$?

failed=0
expected_status=0
[ -f "$cases/$name.status" ] && read -r expected_status <"$cases/$name.status"
if [ "$status" != "$expected_status" ]; then
  echo "exit status: expected $expected_status, got $status"
  failed=1
fi

cat "$cases/startup.txt" "$cases/$name.out" >"$work/expected"
if ! diff -u --label expected --label actual "$work/expected" "$work/stdout"; then
  echo "standard output differs"
  failed=1
fi

if [ -s "$work/stderr" ]; then
  echo "standard error is not empty:"
  cat "$work/stderr"
  failed=1
fi

if ! diff -r -u "$work/expected-dir" "$work/dir"; then
  echo "the working directory differs from the given and saved files"
  failed=1
fi

exit $failed

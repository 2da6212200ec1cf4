#!/usr/bin/env bash
# Runs the console fuzzer's corpus once per kind of system call on the path
# of a SAVE, with every call of that kind failing (inject.cpp), under the
# fuzz build's AddressSanitizer and UndefinedBehaviorSanitizer. Fails on any
# finding, and when a kind of fault never hit.
#
# Usage: fuzz_corpus.sh FUZZ_TARGET INJECT_LIBRARY CORPUS_DIR
set -euo pipefail
target=$1 inject=$2 corpus=$3
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for call in open write fsync rename dirfsync close; do
  if ! DBMS_FAULT=$call DBMS_FAULT_AT=0 DBMS_FAULT_REPORT=1 LD_PRELOAD=$inject \
    ASAN_OPTIONS=verify_asan_link_order=0 "$target" -runs=0 "$corpus" >"$log" 2>&1; then
    cat "$log"
    echo "fuzz corpus with $call failing: a finding"
    exit 1
  fi
  failed=$(sed -n 's/^fault_inject: \([0-9]*\) calls failed$/\1/p' "$log")
  if [ "${failed:-0}" -eq 0 ]; then
    echo "fuzz corpus with $call failing: no call failed, so nothing was tested"
    exit 1
  fi
  echo "fuzz corpus with $call failing: $(ls "$corpus" | wc -l) inputs, $failed calls failed, no finding"
done

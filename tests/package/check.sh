#!/usr/bin/env bash
# Installs the project into a scratch prefix, configured without tests (so
# without GoogleTest), then builds examples/algebra against the installed
# package, runs it and compares its output with examples/algebra/expected.txt.
#
# Usage: check.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source=$1 work=$2
rm -rf "$work"
mkdir -p "$work"

cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >/dev/null
cmake --build "$work/build" >/dev/null
cmake --install "$work/build" --prefix "$work/prefix" >/dev/null
test -x "$work/prefix/bin/dbms"
for header in storage/Attribute.h storage/CellList.h storage/Relation.h engine/DBEngine.h \
  engine/CommandLog.h engine/Condition.h console/Parser.h console/ParseRecords.h; do
  test -f "$work/prefix/include/dbms/$header"
done

cmake -S "$source/examples/algebra" -B "$work/example" -G Ninja \
  -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/example" >/dev/null
"$work/example/algebra" >"$work/output.txt"
diff -u --label expected --label actual "$source/examples/algebra/expected.txt" "$work/output.txt"
echo "package installs, and the example builds against it and runs"

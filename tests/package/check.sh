#!/usr/bin/env bash
# The installed package and the Debian package, as their users meet them.
# Configures the project without tests (so without GoogleTest), installs it
# into a scratch prefix and checks what is there; builds examples/algebra
# against it with g++ and with clang++, each at its default C++ standard,
# through CMake and through pkg-config, and compares each program's output
# with examples/algebra/expected.txt; renders every man page without a
# warning; then builds the .deb with CPack, unpacks it with dpkg-deb, checks
# its dependencies, has its dbms run the example_library transcript over the
# shipped example, and has its dbms-algebra answer a question about it.
#
# Usage: check.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
fail() {
  echo "$*"
  exit 1
}

cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$work/build" >/dev/null
prefix=$work/prefix
cmake --install "$work/build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/dbms" || fail "no bin/dbms"
for header in storage/Attribute.h storage/Relation.h engine/DBEngine.h \
  engine/CommandLog.h engine/Condition.h console/Parser.h console/ParseRecords.h; do
  test -f "$prefix/include/dbms/$header" || fail "no header $header"
done
# The machinery beneath the interface stays out of the package: consumers
# build against the interface alone.
for header in storage/CellList.h storage/GrowingArray.h storage/TextArena.h \
  storage/Requires.h engine/Product.h engine/RowSet.h engine/SaveFile.h; do
  test ! -e "$prefix/include/dbms/$header" || fail "internal header installed: $header"
done
# Every installed header compiles on its own, with only the installed ones.
for header in $(cd "$prefix/include/dbms" && find . -name '*.h' | sort); do
  echo "#include \"${header#./}\"" |
    g++ -std=c++20 -fsyntax-only -I"$prefix/include/dbms" -x c++ - ||
    fail "the installed $header does not compile alone"
done
for file in lib/libdbms_storage.a lib/libdbms_engine.a lib/libdbms_console.a \
  lib/libdbms_algebra.a lib/libdbms_query.a bin/dbms-algebra include/dbms/algebra/Session.h \
  include/dbms/engine/Algebra.h share/man/man1/dbms-algebra.1 \
  lib/pkgconfig/dbms.pc lib/cmake/dbms/dbmsConfig.cmake share/man/man1/dbms.1 \
  share/doc/dbms/copyright share/doc/dbms/examples/library.txt; do
  test -f "$prefix/$file" || fail "not installed: $file"
done
grep -q "MIT License" "$prefix/share/doc/dbms/copyright" || fail "the copyright file is no MIT license"
# The man pages name the examples where this install put them.
# (Their paths may break after any slash, and only there: "\:" and "\%".)
for page in dbms.1 dbms-algebra.1; do
  sed 's/\\[:%]//g' "$prefix/share/man/man1/$page" | grep -qF "$prefix/share/doc/dbms/examples" ||
    fail "the installed $page does not name $prefix/share/doc/dbms/examples"
done

expected=$source/examples/algebra/expected.txt
for compiler in g++ clang++; do
  cmake -S "$source/examples/algebra" -B "$work/example-$compiler" -G Ninja \
    -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/example-$compiler" >/dev/null
  "$work/example-$compiler/algebra" >"$work/output.txt"
  diff -u --label expected --label "$compiler, CMake" "$expected" "$work/output.txt"

  # shellcheck disable=SC2046  # pkg-config's flags are separate words
  "$compiler" -o "$work/pkg-config-$compiler" "$source/examples/algebra/main.cpp" \
    $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs --static dbms)
  "$work/pkg-config-$compiler" >"$work/output.txt"
  diff -u --label expected --label "$compiler, pkg-config" "$expected" "$work/output.txt"
done

for page in "$prefix"/share/man/man1/*.1; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page") renders with warnings: $warnings"
  MANWIDTH=80 man -l "$page" | grep -q "^NAME" || fail "$(basename "$page") renders no NAME"
done

(cd "$work/build" && cpack -G DEB >"$work/cpack.log" 2>&1) || fail "cpack -G DEB failed: $(cat "$work/cpack.log")"
deb=$(ls "$work"/build/dbms_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libedit2* ]] || fail "the package does not depend on libedit2: $depends"
dpkg-deb -x "$deb" "$work/deb"
cmp "$work/deb/usr/share/doc/dbms/examples/library.txt" "$source/examples/library.txt" ||
  fail "the packaged examples/library.txt is not the repository's"
python3 "$source/tests/transcripts/run.py" "$work/deb/usr/bin/dbms" "$source/tests/transcripts" \
  example_library "$work/transcript" || fail "the packaged dbms differs in example_library"
session=$work/session
mkdir -p "$session/examples"
cp "$work/deb/usr/share/doc/dbms/examples/library.txt" "$session/examples/"
test -f "$work/deb/usr/share/man/man1/dbms.1" || fail "the package has no man page"
for page in dbms.1 dbms-algebra.1; do
  zcat -f "$work/deb/usr/share/man/man1/$page"* | sed 's/\\[:%]//g' |
    grep -qF " /usr/share/doc/dbms/examples" ||
    fail "the packaged $page does not name /usr/share/doc/dbms/examples"
done
answer=$(cd "$session" && printf '%s\n' '\project_{title} books \diff \project_{title} loans;' |
  "$work/deb/usr/bin/dbms-algebra" examples/library.txt)
[ "$answer" = "  title
---------
 Ulysses
 Beloved
(2 rows)" ] || fail "the packaged dbms-algebra answered: $answer"
test -f "$work/deb/usr/lib/x86_64-linux-gnu/libdbms_engine.a" ||
  test -f "$work/deb/usr/lib/libdbms_engine.a" || fail "the package has no engine library"
echo "package installs; the example builds against it with g++ and clang++, through CMake"
echo "and pkg-config; the man pages render; the .deb ($depends) runs a shipped example"
echo "in dbms and answers a question about it in dbms-algebra"

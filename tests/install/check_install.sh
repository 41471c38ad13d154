#!/usr/bin/env bash
# check_install.sh BUILD_DIR CONSUMER_SOURCE WORK_DIR CMAKE CXX CC
#
# Installs BUILD_DIR into WORK_DIR/prefix, checks the installed files, then
# builds the C++ and the C program of CONSUMER_SOURCE through
# find_package(tarnwick) and through `pkg-config tarnwick` / `pkg-config
# ctarnwick`, and the C program once more from a C-only CMake project (the
# c_consumer folder next to CONSUMER_SOURCE), and runs all five.
set -euo pipefail

build=$1
consumer=$2
work=$3
cmake=$4
cxx=$5
cc=$6
prefix=$work/prefix

fail() {
  echo "install check: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work/home"
"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log"

for file in \
  include/tarnwick/status_code.h \
  include/tarnwick/logging.h \
  include/tarnwick/logging_configuration.h \
  include/tarnwick/json_value.h \
  include/tarnwick/arena.h \
  include/tarnwick/export.h \
  include/voskel/entity/v1/main.pb.h \
  include/voskel/entity/v1/main.grpc.pb.h \
  include/voskel/info/v1/main.pb.h \
  include/voskel/info/v1/main.grpc.pb.h \
  share/tarnwick/proto/voskel/entity/v1/main.proto \
  share/tarnwick/proto/voskel/info/v1/main.proto \
  lib/libtarnwick.so \
  lib/libtarnwick.so.0 \
  lib/libtarnwick.so.0.3.0 \
  lib/libctarnwick.so \
  lib/libctarnwick.so.0 \
  lib/libctarnwick.so.0.3.0 \
  include/ctarnwick.h \
  bin/tarnwick-cli \
  lib/pkgconfig/tarnwick.pc \
  lib/pkgconfig/ctarnwick.pc \
  lib/cmake/tarnwick/tarnwick-config.cmake \
  lib/cmake/tarnwick/tarnwick-config-version.cmake \
  lib/cmake/tarnwick/tarnwick-targets.cmake; do
  [ -e "$prefix/$file" ] || fail "missing $file"
done
ls "$prefix"/lib/cmake/tarnwick/tarnwick-targets-*.cmake > /dev/null 2>&1 ||
  fail "missing lib/cmake/tarnwick/tarnwick-targets-<config>.cmake"

for library in tarnwick ctarnwick; do
  soname=$(LC_ALL=C readelf -d "$prefix/lib/lib$library.so.0.3.0" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
  [ "$soname" = "lib$library.so.0" ] || fail "SONAME of lib$library is '$soname', expected lib$library.so.0"
done
grep -q 'tarnwick::ctarnwick' "$prefix/lib/cmake/tarnwick/tarnwick-targets.cmake" ||
  fail "the CMake package exports no tarnwick::ctarnwick"

# Private headers of the implementation stay out of the installation.
if find "$prefix/include/tarnwick" -mindepth 2 -name '*.h' | grep -q .; then
  fail "private headers installed: $(find "$prefix/include/tarnwick" -mindepth 2 -name '*.h')"
fi

# The exported symbols are the interface (check_exports.py): nothing of the
# implementation's handlers, helpers or internal namespaces. libctarnwick's
# functions are exactly those that ctarnwick.h declares; what else it
# exports are copies of public C++ types' vague-linkage symbols.
for library in tarnwick ctarnwick; do
  python3 "$(dirname "$0")/check_exports.py" "$prefix/include" "$prefix/lib/lib$library.so" ||
    fail "lib$library.so exports more than its interface"
done
# Transaction and AclTransaction keep their execution behind one pointer:
# none of their private members is exported.
python3 "$(dirname "$0")/check_private_members.py" "$prefix/lib/libtarnwick.so" \
  "$prefix/include/tarnwick/transaction.h" tarnwick::transaction::Transaction \
  "$prefix/include/tarnwick/acl_transaction.h" tarnwick::acl::AclTransaction ||
  fail "libtarnwick.so exports private members of Transaction or AclTransaction"
c_declared=$(sed -n 's/^CTARNWICK_EXPORT .*[ *]\(tarnwick_[a-zA-Z0-9_]*\)(.*/\1/p' "$prefix/include/ctarnwick.h" | sort)
c_exported=$(nm -D --defined-only "$prefix/lib/libctarnwick.so" | awk '$2 == "T" { print $3 }' | sort)
[ -n "$c_declared" ] || fail "no CTARNWICK_EXPORT declaration found in ctarnwick.h"
[ "$c_declared" = "$c_exported" ] ||
  fail "libctarnwick.so's functions differ from ctarnwick.h's: $(diff <(echo "$c_declared") <(echo "$c_exported") | grep '^[<>]' | head -20)"

# The consumers run with a hermetic environment: no client configuration
# file, so the library logs errors to the console by its default set-up.
#   run_consumer PROGRAM ENTITY_NAME [STDERR_PATTERN]
run_consumer() {
  local program=$1 name=$2 logged=${3:-}
  local out err
  out=$work/$(basename "$program").out
  err=$work/$(basename "$program").err
  env -u TARNWICK_CLIENT_CONFIGURATION HOME="$work/home" USERPROFILE="$work/home" \
    LD_LIBRARY_PATH="$prefix/lib" "$program" > "$out" 2> "$err" || fail "$program failed: $(cat "$err")"
  grep -qx "description of 0: The action was successful" "$out" &&
    grep -qx "entity name: $name" "$out" || fail "$program printed: $(cat "$out")"
  if [ -n "$logged" ]; then
    grep -Eq "$logged" "$err" || fail "$program logged: $(cat "$err")"
  fi
  echo "--- $program"
  cat "$out"
}

# The C++ consumer logs one error record through the default console sink.
cxx_logged='^\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:.]+\]\[600\] consumer - logged from outside$'

# Builds SOURCE with COMPILER and the flags of `pkg-config PACKAGE` into OUTPUT.
#   pkg_build PACKAGE COMPILER STANDARD SOURCE OUTPUT
pkg_build() {
  local flags
  flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs "$1") ||
    fail "pkg-config $1 failed"
  # shellcheck disable=SC2086
  "$2" "-std=$3" "$4" -o "$5" $flags || fail "pkg-config $1 build failed with flags: $flags"
}

# 1. CMake package.
"$cmake" -S "$consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release > "$work/cmake-configure.log" 2>&1 ||
  fail "find_package configure failed: $(tail -30 "$work/cmake-configure.log")"
"$cmake" --build "$work/cmake-build" > "$work/cmake-build.log" 2>&1 ||
  fail "find_package build failed: $(tail -30 "$work/cmake-build.log")"
run_consumer "$work/cmake-build/tarnwick_consumer" consumer "$cxx_logged"
run_consumer "$work/cmake-build/ctarnwick_consumer" "c consumer"

# 1b. CMake package from a C-only project (LANGUAGES C: no C++ compiler).
"$cmake" -S "$consumer/../c_consumer" -B "$work/c-only-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_BUILD_TYPE=Release > "$work/c-only-configure.log" 2>&1 ||
  fail "C-only find_package configure failed: $(tail -30 "$work/c-only-configure.log")"
"$cmake" --build "$work/c-only-build" > "$work/c-only-build.log" 2>&1 ||
  fail "C-only find_package build failed: $(tail -30 "$work/c-only-build.log")"
run_consumer "$work/c-only-build/ctarnwick_c_only_consumer" "c consumer"

# 2. pkg-config.
pkg_build tarnwick "$cxx" c++17 "$consumer/main.cc" "$work/tarnwick_consumer_pc"
run_consumer "$work/tarnwick_consumer_pc" consumer "$cxx_logged"
pkg_build ctarnwick "$cc" c99 "$consumer/main.c" "$work/ctarnwick_consumer_pc"
run_consumer "$work/ctarnwick_consumer_pc" "c consumer"

# The one include directory is <prefix>/include: public headers are named
# "tarnwick/<header>.h", never by their bare file name.
printf '#include "tarnwick/entity.h"\nint main() { return 0; }\n' > "$work/qualified_include.cc"
printf '#include "entity.h"\nint main() { return 0; }\n' > "$work/bare_include.cc"
pc_cflags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags tarnwick)
# shellcheck disable=SC2086
"$cxx" -std=c++17 -fsyntax-only $pc_cflags "$work/qualified_include.cc" ||
  fail "#include \"tarnwick/entity.h\" does not compile with: $pc_cflags"
# shellcheck disable=SC2086
if "$cxx" -std=c++17 -fsyntax-only $pc_cflags "$work/bare_include.cc" 2> /dev/null; then
  fail "#include \"entity.h\" compiles with: $pc_cflags"
fi

# The command-line tool runs from the prefix.
LD_LIBRARY_PATH="$prefix/lib" "$prefix/bin/tarnwick-cli" --help > "$work/cli-help.out" ||
  fail "tarnwick-cli --help failed"
grep -q "^Usage: tarnwick-cli" "$work/cli-help.out" ||
  fail "tarnwick-cli --help printed: $(cat "$work/cli-help.out")"

echo "install check passed"

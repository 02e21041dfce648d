#!/usr/bin/env bash
# Installs a build tree into a fresh prefix, checks the installed layout, builds a plug-in of our
# own against the installed interface alone (CMake package, then pkg-config and the compiler),
# and runs it with the installed plumo-run, which finds the installed plug-ins by name.
# Usage: install_test.sh <build dir> <source dir>
set -euo pipefail
build_dir=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
passes=0
failures=0

check() {  # check <description> <command>...
  local description=$1
  shift
  if "$@"; then
    echo "ok    $description"
    passes=$((passes + 1))
  else
    echo "FAIL  $description"
    failures=$((failures + 1))
  fi
}

quietly() { "$@" >/dev/null; }

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
plugins_dir=$(find "$prefix" -type d -path '*/plumo/plugins')
pc_dir=$(dirname "$(find "$prefix" -name plumo.pc)")
export PKG_CONFIG_PATH=$pc_dir

check "programs in bin/" test -x "$prefix/bin/plumo-run" -a -x "$prefix/bin/plumo-inspect"
check "header and frame helpers in include/plumo/" \
  test -f "$prefix/include/plumo/plumo.h" -a -f "$prefix/include/plumo/frame.hpp"
for plugin in plumo-ascii-file-sink plumo-stdout-sink plumo-test-source plumo-test-sink \
  plumo-replay-source; do
  check "$plugin installed in <libdir>/plumo/plugins" test -f "$plugins_dir/$plugin.plumo"
done
check "plug-in scanner in libexec/plumo/" test -x "$prefix/libexec/plumo/plumo-plugin-scanner"
# A published name needs the scanner: the installed programs must find theirs.
check "the installed plumo-inspect finds a plug-in by its published name" \
  quietly env -u PLUMO_PLUGIN_PATH HOME="$work" "$prefix/bin/plumo-inspect" plumo-stdout-file-sink
check "installed plug-ins are not executable" \
  test -z "$(find "$plugins_dir" -name '*.plumo' -perm /111)"
check "pkg-config names the plug-in folder" \
  test "$(realpath "$(pkg-config --variable=pluginsdir plumo)")" = "$(realpath "$plugins_dir")"
check "pkg-config gives the version" test "$(pkg-config --modversion plumo)" = "0.14.1"

# The same plug-in built twice: with the CMake package, and with pkg-config and the compiler.
cmake -S "$source_dir/tests/install/example_plugin" -B "$work/cmake-build" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cmake-build" >/dev/null
mkdir -p "$work/pc-build"
# shellcheck disable=SC2046  # the flags are meant to split
c++ -std=c++17 -O2 -shared -fPIC -fvisibility=hidden $(pkg-config --cflags plumo) \
  "$source_dir/tests/install/example_plugin/example_sink.cpp" \
  -Wl,--version-script="$(pkg-config --variable=versionscriptdir plumo)/sink.map" \
  -static-libstdc++ -static-libgcc -o "$work/pc-build/plumo-example-sink.plumo"

cat >"$work/pipeline.json" <<'JSON'
{"source": {"name": "plumo-test-source"}, "sinks": [{"name": "plumo-example-sink"}]}
JSON
for dir in "$work/cmake-build" "$work/pc-build"; do
  label=${dir##*/}
  check "$label: the plug-in passes the conformance check" \
    quietly "$prefix/bin/plumo-inspect" --check "$dir/plumo-example-sink.plumo"
  err=$(env -u PLUMO_PLUGIN_PATH HOME="$work" "$prefix/bin/plumo-run" --plugin-dir "$dir" \
    "$work/pipeline.json" 2>&1 >/dev/null) || true
  check "$label: runs with the installed plumo-run and test source" \
    grep -q "^  plumo-example-sink: 4 calls, 0 failed, last progress: packets 4$" <<<"$err"
  check "$label: its log line is shown" grep -q "^plumo-example-sink: counting packets$" <<<"$err"
done

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]

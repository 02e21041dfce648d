#!/usr/bin/env bash
# Installs a build tree into a fresh prefix, checks the installed layout, builds a plug-in of our
# own against the installed interface alone (CMake package, then pkg-config and the compiler),
# runs it with the installed plumo-run, which finds the installed plug-ins by name, and installs
# it with `cmake --install` into the plug-in folders the installed programs search.
# Usage: install_test.sh <build dir> <source dir>
set -euo pipefail
build_dir=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
# shellcheck source=SCRIPTDIR/../support/checks.sh
. "$source_dir/tests/support/checks.sh"

quietly() { "$@" >/dev/null; }
readable_only() { test -f "$1" && test -z "$(find "$1" -perm /111)"; }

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
check "bash completion in share/bash-completion/completions/" \
  test -f "$prefix/share/bash-completion/completions/plumo-run" \
  -a -f "$prefix/share/bash-completion/completions/plumo-inspect"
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
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
  >/dev/null
cmake --build "$work/cmake-build" >/dev/null
mkdir -p "$work/pc-build"
# shellcheck disable=SC2046  # the flags are meant to split
c++ -std=c++17 -O2 -shared -fPIC -fvisibility=hidden $(pkg-config --cflags plumo) \
  "$source_dir/tests/install/example_plugin/example_sink.cpp" \
  "$(pkg-config --variable=privateruntime plumo)" \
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

# `cmake --install` of the plug-in built with the CMake package puts it into <libdir>/plumo/plugins
# of the prefix, where the installed programs find it by name; PLUMO_INSTALL_PLUGINDIR overrides.
home=$work/home
installed_example() {  # installed_example <label> <folder> [cmake --install options]...
  local label=$1 folder=$2
  shift 2
  cmake --install "$work/cmake-build" "$@" >/dev/null
  check "$label: installed as $folder/plumo-example-sink.plumo, not executable" \
    readable_only "$folder/plumo-example-sink.plumo"
}
found_by_name() {  # found_by_name <label>: the installed programs find the example by its name
  local label=$1 err
  check "$label: plumo-inspect finds it by name" quietly env -u PLUMO_PLUGIN_PATH HOME="$home" \
    "$prefix/bin/plumo-inspect" --check plumo-example-sink
  err=$(env -u PLUMO_PLUGIN_PATH HOME="$home" "$prefix/bin/plumo-run" "$work/pipeline.json" \
    2>&1 >/dev/null) || true
  check "$label: plumo-run finds it by name" \
    grep -q "^  plumo-example-sink: 4 calls, 0 failed, last progress: packets 4$" <<<"$err"
}

mkdir -p "$home"
# The ~/.local prefix first, while the programs' own folder does not hold the example yet.
installed_example "HOME/.local prefix" "$home/.local/lib/plumo/plugins" --prefix "$home/.local"
found_by_name "HOME/.local prefix"
rm -rf "$home/.local"
installed_example "plumo's prefix" "$plugins_dir"
found_by_name "plumo's prefix"
cmake -S "$source_dir/tests/install/example_plugin" -B "$work/cmake-build" \
  -DPLUMO_INSTALL_PLUGINDIR="$work/chosen" >/dev/null
installed_example "PLUMO_INSTALL_PLUGINDIR" "$work/chosen"

finish

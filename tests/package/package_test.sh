#!/usr/bin/env bash
# Builds the Debian packages of a release build tree, checks their fields and contents, unpacks
# them into a scratch root and uses the unpacked programs there: the examples run, every plug-in
# passes the conformance check, the manual pages render cleanly; lintian finds nothing to report.
# Usage: package_test.sh <build dir> <source dir> <version> <multiarch triplet>
set -euo pipefail
build_dir=$1
source_dir=$2
version=$3
triplet=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=SCRIPTDIR/../support/checks.sh
. "$source_dir/tests/support/checks.sh"

quietly() { "$@" >/dev/null 2>&1; }
same_file() { cmp -s "$1" "$2"; }
contains() { grep -qF -- "$2" <<<"$1"; }
# What man says about a page as it formats it, the way lintian asks (its warnings alone).
# shellcheck disable=SC2069
man_warnings() { LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$1" 2>&1 >/dev/null; }

cpack --config "$build_dir/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb=$work/packages/plumo_${version}_amd64.deb
dev_deb=$work/packages/plumo-dev_${version}_amd64.deb
check "both packages are built under Debian's file names" test -f "$deb" -a -f "$dev_deb"

# The run-time needs come from the files themselves: the capture and NATS libraries among them.
depends=$(dpkg-deb -f "$deb" Depends)
for package in libc6 libpcap0.8 libnats3.4; do
  check "plumo depends on $package" contains "$depends" "$package ("
done
check "plumo-dev depends on this very plumo" \
  test "$(dpkg-deb -f "$dev_deb" Depends)" = "plumo (= $version)"

root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -x "$dev_deb" "$root"
usr=$root/usr
plugins_dir=$usr/lib/$triplet/plumo/plugins
docs=$usr/share/doc/plumo

for program in plumo-run plumo-inspect; do
  check "$program in /usr/bin" test -x "$usr/bin/$program"
  check "$program completes in bash" \
    test -f "$usr/share/bash-completion/completions/$program"
done
check "the plug-in scanner in /usr/libexec/plumo" test -x "$usr/libexec/plumo/plumo-plugin-scanner"
for plugin in "$build_dir"/plugins/*.plumo; do
  check "${plugin##*/} in /usr/lib/$triplet/plumo/plugins" test -f "$plugins_dir/${plugin##*/}"
done
for page in man1/plumo-run.1 man1/plumo-inspect.1 man7/plumo-plugins.7; do
  check "manual page $page renders without a warning" \
    test -z "$(man_warnings "$usr/share/man/$page.gz")"
  page_text=$(MANWIDTH=80 man -l "$usr/share/man/$page.gz" 2>/dev/null || true)
  check "manual page $page names its version" contains "$page_text" "plumo $version"
done
for file in copyright changelog.gz README.md examples/selftest.json examples/demo.json \
  examples/packets.jsonl; do
  check "/usr/share/doc/plumo/$file" test -f "$docs/$file"
done
check "plumo-dev has its own copyright and changelog" \
  test -f "$usr/share/doc/plumo-dev/copyright" -a -f "$usr/share/doc/plumo-dev/changelog.gz"
check "the changelog's entry is this version" \
  contains "$(gzip -dc "$docs/changelog.gz")" "plumo ($version) "
for file in include/plumo/plumo.h include/plumo/frame.hpp lib/$triplet/cmake/plumo/plumoConfig.cmake \
  lib/$triplet/cmake/plumo/PlumoPlugin.cmake lib/$triplet/cmake/plumo/sink.map \
  lib/$triplet/cmake/plumo/source.map lib/$triplet/pkgconfig/plumo.pc; do
  check "plumo-dev: /usr/$file" test -f "$usr/$file"
done
check "the unpacked pkg-config file points at the unpacked plug-in folder" test \
  "$(PKG_CONFIG_PATH=$usr/lib/$triplet/pkgconfig pkg-config --variable=pluginsdir plumo | xargs realpath)" \
  = "$(realpath "$plugins_dir")"

# The unpacked programs find the unpacked plug-ins from where they are, and nothing else.
isolated() { env -u PLUMO_PLUGIN_PATH HOME="$work/home" "$@"; }
mkdir -p "$work/home"
listed=$(isolated "$usr/bin/plumo-inspect" --list)
for plugin in "$plugins_dir"/*.plumo; do
  check "plumo-inspect --list shows the unpacked ${plugin##*/}" contains "$listed" "$plugin"
  check "${plugin##*/} passes the conformance check" \
    quietly isolated "$usr/bin/plumo-inspect" --check "$plugin"
done
err=$(isolated "$usr/bin/plumo-run" "$docs/examples/selftest.json" 2>&1 >/dev/null) || true
check "the self-test runs" \
  contains "$err" "  plumo-test-sink: 4 calls, 0 failed, last progress: TEST_DATA 1"
# The demo reads and writes relative to where it runs, like a copy of the examples does.
mkdir "$work/demo" && cp -r "$docs/examples" "$work/demo/examples"
(cd "$work/demo" && isolated "$usr/bin/plumo-run" -q examples/demo.json >"$work/demo/stdout.txt")
check "the demo prints what the build tree's prints" \
  same_file "$work/demo/stdout.txt" "$source_dir/tests/host/golden/demo/stdout.txt"
check "the demo writes what the build tree's writes" \
  same_file "$work/demo/out/demo-trace.txt" "$source_dir/tests/host/golden/demo/demo-trace.txt"

# lintian: no error and no warning (information tags are not failures).
check "lintian is installed" quietly command -v lintian
lintian --no-tag-display-limit "$deb" "$dev_deb" >"$work/lintian.txt" 2>&1 || true
grep -E '^[EW]: ' "$work/lintian.txt" || true
check "lintian reports no error and no warning" test -z "$(grep -E '^[EW]: ' "$work/lintian.txt")"

finish

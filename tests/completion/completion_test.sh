#!/usr/bin/env bash
# Completes command lines of plumo-run and plumo-inspect with their bash completion, as bash
# does (the line split at its word breaks, the program's completion function called), and
# checks the words offered, with the programs and plug-ins of a build tree.
# Usage: completion_test.sh <build dir> <source dir>
set -uo pipefail
build_dir=$(realpath "$1")
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passes=0
failures=0

export PATH=$build_dir/bin:$PATH HOME=$work/home
unset PLUMO_PLUGIN_PATH
# shellcheck source=/dev/null
. /usr/share/bash-completion/bash_completion
# plumo-inspect's completion brings plumo-run's along.
# shellcheck source=/dev/null
. "$source_dir/completion/plumo-inspect"

# Outside of a completion compopt refuses to run: its options are recorded instead.
compopt() {
  local IFS=' '
  compopt_options+=" $*"
}

# COMP_WORDS as bash makes them: blanks part words, = and : are words of their own.
split_line() {
  local word
  COMP_WORDS=()
  for word in $1; do
    while [[ $word =~ ^([^=:]*)([=:]+)(.*)$ ]]; do
      [[ ${BASH_REMATCH[1]} ]] && COMP_WORDS+=("${BASH_REMATCH[1]}")
      COMP_WORDS+=("${BASH_REMATCH[2]}")
      word=${BASH_REMATCH[3]}
    done
    [[ $word ]] && COMP_WORDS+=("$word")
  done
  [[ $1 == *' ' ]] && COMP_WORDS+=("")
}

# Completes the line at its end; prints the words offered, sorted, on one line.
complete_line() {
  local line=$1 function
  split_line "$line"
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  compopt_options=""
  function=$(complete -p "${COMP_WORDS[0]##*/}" | sed -E 's/.*-F ([^ ]+) .*/\1/')
  "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' '
  echo "options:$compopt_options" >"$work/compopt"
}

check() {  # check <line> <expected words, sorted, space-separated> [<compopt option>]
  local line=$1 expected=$2 option=${3-} got
  got=$(complete_line "$line")
  if [[ $got == "$expected" && (-z $option || $(<"$work/compopt") == *"-o $option"*) ]]; then
    echo "ok    $line"
    passes=$((passes + 1))
  else
    echo "FAIL  $line"
    echo "      expected: $expected${option:+ (-o $option)}"
    echo "      got:      $got ($(<"$work/compopt"))"
    failures=$((failures + 1))
  fi
}

# The options as the program's --help shows them at the start of their lines.
help_options() {
  "$1" --help | sed -nE 's/^  (-[a-zA-Z],)?(--[a-z][-a-z]*).*/\1\2/p' | tr ',' '\n' | sort |
    paste -sd ' '
}

# Pipeline files, a folder, files that are neither, a plug-in file that only a path finds (no
# folder of the search path holds it); a copy of the pcap source and of the test
# sink under names of their own in a folder of their own.
cd "$work" || exit 1
mkdir -p home pipes plugs extra
touch pipe-a.json pipe-b.txt pipes/inner.json plugs/x.plumo plugs/y.txt plain.plumo
cp "$build_dir/plugins/plumo-pcap-source.plumo" extra/plumo-other-source.plumo
cp "$build_dir/plugins/plumo-test-sink.plumo" extra/plumo-spare-sink.plumo
run=plumo-run
inspect=plumo-inspect

check "$run -" "$(help_options "$build_dir/bin/plumo-run")"
check "$inspect -" "$(help_options "$build_dir/bin/plumo-inspect")"
check "$run --pl" "--plugin-dir"
check "$run -q --d" "--dry-run"
check "$run --plugin-dir pi" "pipes"
check "$run --plugin-dir=pi" "pipes"
check "$run -c " ""
check "$run --count=" ""

# Pipeline files and plug-in names at the first word, names after each !.
check "$run pipe" "pipe-a.json pipes"
check "$run pipes/" "pipes/inner.json"
check "$run pipe-a.json " ""
check "$run pcap-so" "pcap-source"
check "$run plumo-pcap-so" "plumo-pcap-source"
check "$run -c 5 stdout-" "stdout-file-sink stdout-sink"
check "$run test-source ! test-s" "test-sink test-source"
check "$run test-source count=3 ! stdout-sink ! ascii-f" "ascii-file-sink"
check "$run test-source ! plugs/" "plugs/x.plumo"
check "$run spare" ""

# KEY= words of the plug-in of the segment, less those given; a file as a value.
check "$run pcap-source inter" "interface=" nospace
check "$run plumo-pcap-source f" "file_path= filter=" nospace
check "$run pcap-source file_path=x f" "filter=" nospace
check "$run test-source ! pcap-sink file_path=pipe-" "pipe-a.json pipe-b.txt"
check "$run test-source ! stdout-file-sink " "$(plumo-inspect --keys plumo-stdout-file-sink |
  sed 's/$/=/' | sort | paste -sd ' ')" nospace

# The --plugin-dir folders typed are searched, in both spellings and for keys as well.
check "$run --plugin-dir extra test-source ! spare" "spare-sink"
check "$run --plugin-dir=extra spare" "spare-sink"
check "$run --plugin-dir extra other-source snap" "snaplen=" nospace
check "$run other-source snap" ""
# A published name without the prefix cannot be written in a pipeline on the line; the file's
# name can.
check "$run --plugin-dir $build_dir/tests/fixtures fixture-" "fixture-sink"
check "$inspect --plugin-dir $build_dir/tests/fixtures fixture-" "fixture-echo-sink"

# The plumo-inspect beside the plumo-run being completed, when PATH has none.
PATH=/usr/bin:/bin check "$build_dir/bin/plumo-run pcap-so" "pcap-source"
PATH=/usr/bin:/bin check "$build_dir/bin/plumo-inspect plumo-pcap-so" "plumo-pcap-source"

# plumo-inspect: names as it takes them, folders, and .plumo files given as paths.
check "$inspect plumo-pcap-so" "plumo-pcap-source"
check "$inspect pcap-so" ""
check "$inspect --plugin-dir extra plumo-sp" "plumo-spare-sink"
check "$inspect pl" "$({ echo plugs && plumo-inspect --list --names; } | grep '^pl' | sort |
  paste -sd ' ')"
check "$inspect plugs/" "plugs/x.plumo"
check "$inspect --list " ""
check "$inspect --keys plumo-test-sink " ""
check "$inspect --plugin-dir ex" "extra"

echo "$passes passed, $failures failed"
((failures == 0))

# shellcheck shell=bash
# Sourced by the shell tests: `check <description> <command>...` runs one check and prints its
# line; `finish` prints the tally and fails when any check did.
passes=0
failures=0

check() {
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

finish() {
  echo "$passes passed, $failures failed"
  [ "$failures" -eq 0 ]
}

#!/usr/bin/env bash
# End-to-end cost per packet of plumo-run (test source into test sink), side by side in the same
# run with GStreamer's fakesrc ! fakesink per buffer. Start-up is removed by subtracting a short
# run from a long one; each figure is the best of a few runs. Then plumo-run's peak memory for a
# long and a short run, which must not grow with the packet count.
# Usage: end_to_end.sh [bin dir]
set -euo pipefail
bin=${1:-build/bin}
long=10000000
short=1000
gst_long=1000000  # about 0.4 s a run: enough to measure, short enough to repeat
repeats=5
target_ratio=20
memory_tolerance=1.10

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pipeline() {  # pipeline <packet count>: writes the pipeline file and prints its path
  local file=$work/pipeline-$1.json
  printf '{"source": {"name": "plumo-test-source", "init_parameters": {"generate_item_count": %s}},
 "sinks": [{"name": "plumo-test-sink"}]}\n' "$1" >"$file"
  echo "$file"
}

best_ns() {  # best_ns <command>...: least wall time of $repeats runs, in nanoseconds
  local best=0 start elapsed
  for _ in $(seq "$repeats"); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    elapsed=$(($(date +%s%N) - start))
    if [ "$best" -eq 0 ] || [ "$elapsed" -lt "$best" ]; then best=$elapsed; fi
  done
  echo "$best"
}

peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

gst() { gst-launch-1.0 -q fakesrc num-buffers="$1" sizetype=fixed sizemax=1 ! fakesink; }

plumo() { "$bin/plumo-run" --quiet "$(pipeline "$1")"; }

gst 1 >/dev/null 2>&1  # builds GStreamer's plug-in registry once, outside the timing
plumo_ns=$(( $(best_ns plumo "$long") - $(best_ns plumo "$short") ))
gst_ns=$(( $(best_ns gst "$gst_long") - $(best_ns gst "$short") ))
plumo_long_kib=$(peak_kib "$bin/plumo-run" --quiet "$(pipeline "$long")")
plumo_short_kib=$(peak_kib "$bin/plumo-run" --quiet "$(pipeline "$short")")

awk -v p="$plumo_ns" -v pn=$((long - short)) -v g="$gst_ns" -v gn=$((gst_long - short)) \
    -v target="$target_ratio" -v lk="$plumo_long_kib" -v sk="$plumo_short_kib" \
    -v tol="$memory_tolerance" -v long="$long" -v short="$short" 'BEGIN {
  plumo = p / pn; gst = g / gn; ratio = gst / plumo; memory = lk / sk
  print "end to end, per packet (a long run minus a short one, best of several)"
  printf "  %-44s %9.1f ns %9.1fM/s\n", "plumo-run: test source -> test sink", plumo, 1e3 / plumo
  printf "  %-44s %9.1f ns %9.1fM/s\n", "gst-launch-1.0: fakesrc ! fakesink", gst, 1e3 / gst
  mark = ratio >= target ? "" : "!"
  printf "  %-44s %9.1fx   target >= %dx %s\n", "plumo-run rate / GStreamer rate", ratio, target, mark
  print "peak memory of plumo-run"
  printf "  %-44s %9.1f MiB\n", long " packets", lk / 1024
  printf "  %-44s %9.1f MiB\n", short " packets", sk / 1024
  mark = memory <= tol ? "" : "!"
  printf "  %-44s %9.2f    target <= %.2f %s\n", "ratio", memory, tol, mark
}'

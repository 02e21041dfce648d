#!/usr/bin/env bash
# The capture plug-ins against the capture tools, side by side in one run on one real capture of
# loopback traffic (made here, so this runs as root). Each
# figure is the best of a few runs of the whole command; the ratios are what the targets bound.
# Then plumo-run's peak memory for the whole capture and a tenth of it, which must not grow.
# Usage: capture_end_to_end.sh [bin dir] [frames]
set -euo pipefail
bin=${1:-build/bin}
frames=${2:-150000}
repeats=3
here=$(cd "$(dirname "$0")" && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "capture benchmark skipped: capturing on lo needs root"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
capture=$work/loopback.pcap

# Captures everything on lo while the traffic script runs.
make_capture() {
  tcpdump -i lo -s 262144 -B 65536 -U -w "$capture" 2>"$work/tcpdump.log" &
  local dumper=$!
  for _ in $(seq 100); do grep -q listening "$work/tcpdump.log" && break; sleep 0.05; done
  python3 "$here/loopback_traffic.py" "$frames"
  sleep 0.5
  kill -INT "$dumper"
  wait "$dumper" || true
}

best_s() {  # best_s <command>...: least wall time of $repeats runs, in seconds
  local best=0 start elapsed
  for _ in $(seq "$repeats"); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    elapsed=$(($(date +%s%N) - start))
    if [ "$best" -eq 0 ] || [ "$elapsed" -lt "$best" ]; then best=$elapsed; fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

run() { "$bin/plumo-run" --quiet "$@"; }
# A sink that takes every packet and does nothing with it (the test sink refuses any format but
# its own): the stdout sink told to print only ascii packets.
ignoring_sink=(stdout-sink 'output_packet_types=["ascii"]')
decode_only() { run pcap-source file_path="$1" ! "${ignoring_sink[@]}"; }
print_all() { run pcap-source file_path="$capture" ! stdout-sink; }
# Copies, buffered as tcpdump -w buffers, and with every packet handed to the kernel at once (the
# sink's default) as tcpdump -U -w does.
copy() { run pcap-source file_path="$capture" decode=false ! pcap-sink file_path="$work/copy.pcap" "$@"; }

make_capture
count=$(tcpdump -r "$capture" 2>/dev/null | wc -l)
tenth=$work/tenth.pcap
editcap -r "$capture" "$tenth" "1-$((count / 10))" >/dev/null

decode_s=$(best_s decode_only "$capture")
read_write_s=$(best_s tcpdump -r "$capture" -w /dev/null)
print_s=$(best_s print_all)
tcpdump_x_s=$(best_s tcpdump -r "$capture" -nn -vv -X)
copy_s=$(best_s copy flush=false)
tcpdump_copy_s=$(best_s tcpdump -r "$capture" -w "$work/tcpdump-copy.pcap")
flushed_copy_s=$(best_s copy)
tcpdump_flushed_copy_s=$(best_s tcpdump -r "$capture" -U -w "$work/tcpdump-copy.pcap")
repeats=1  # a single run of the slowest tool is long enough to measure
tshark_s=$(best_s tshark -r "$capture" -T json -x)
whole_kib=$(peak_kib "$bin/plumo-run" --quiet pcap-source file_path="$capture" ! "${ignoring_sink[@]}")
tenth_kib=$(peak_kib "$bin/plumo-run" --quiet pcap-source file_path="$tenth" ! "${ignoring_sink[@]}")

awk -v n="$count" -v d="$decode_s" -v rw="$read_write_s" -v p="$print_s" -v x="$tcpdump_x_s" \
    -v t="$tshark_s" -v c="$copy_s" -v tc="$tcpdump_copy_s" -v fc="$flushed_copy_s" \
    -v tfc="$tcpdump_flushed_copy_s" -v wk="$whole_kib" -v tk="$tenth_kib" '
function line(name, s) { printf "  %-58s %8.3f s %8.0f ns/frame\n", name, s, s * 1e9 / n }
function ratio(name, value, bound, at_most) {
  mark = (at_most ? value <= bound : value >= bound) ? "" : "!"
  printf "  %-58s %8.2fx   target %s %sx %s\n", name, value, at_most ? "<=" : ">=", bound, mark
}
BEGIN {
  printf "capture of %d loopback frames, best of several runs\n", n
  line("plumo-run: pcap source (decoding) -> ignoring sink", d)
  line("tcpdump -r F -w /dev/null", rw)
  line("plumo-run: pcap source -> stdout sink (hex and details)", p)
  line("tcpdump -r F -nn -vv -X", x)
  line("tshark -r F -T json -x (one run)", t)
  line("plumo-run: pcap source -> pcap sink flush=false", c)
  line("tcpdump -r F -w out.pcap", tc)
  line("plumo-run: pcap source -> pcap sink (flushing each packet)", fc)
  line("tcpdump -r F -U -w out.pcap", tfc)
  ratio("decoding source time / tcpdump read-and-write time", d / rw, 2, 1)
  ratio("tcpdump -X time / stdout sink time", x / p, 5, 0)
  ratio("tshark -T json time / stdout sink time", t / p, 50, 0)
  ratio("pcap copy time / tcpdump copy time", c / tc, 1.5, 1)
  ratio("flushing pcap copy time / tcpdump -U copy time", fc / tfc, 1.5, 1)
  print "peak memory of plumo-run (decoding source)"
  printf "  %-58s %8.1f MiB\n", n " frames", wk / 1024
  printf "  %-58s %8.1f MiB\n", int(n / 10) " frames", tk / 1024
  ratio("ratio", wk / tk, 1.10, 1)
}'

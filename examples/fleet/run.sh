#!/usr/bin/env bash
# A fleet in one command: a local three-server NATS cluster, two producers publishing their logs
# into one replicated JetStream stream, one consumer merging everything into a file and stdout.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: examples/fleet/run.sh [build-dir]

Starts three nats-server processes as one cluster on free 127.0.0.1 ports, creates the
stream FLEET (subjects fleet.>, 3 replicas), publishes examples/fleet/edge-a.log and
edge-b.log from two plumo-run producers at once, reads everything back with one consumer
into FLEET_OUT_DIR/fleet-merged.txt and standard output, stops the cluster and checks that
every line arrived.

build-dir   the build tree with bin/ and plugins/ (default build)
Relative paths, FLEET_OUT_DIR's too (default out), are taken from the repository root.
NATS_SERVER names the nats-server program (default: the one on PATH, or in /usr/sbin).
Exit status: 0 when every line of both logs is in the merged file, 1 otherwise, 2 usage error.
EOF
}

case "${1:-}" in
  -h | --help) usage; exit 0 ;;
esac
if (($# > 1)); then
  usage >&2
  exit 2
fi

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
root=$(cd -- "$here/../.." && pwd)
cd "$root"  # the pipelines' relative file paths start here

build=${1:-build}
[[ $build == /* ]] || build=$root/$build
bin=$build/bin
out_dir=${FLEET_OUT_DIR:-out}
export FLEET_MERGED=$out_dir/fleet-merged.txt  # read by the consumer's ASCII file sink
# Debian puts nats-server in /usr/sbin, which an ordinary user's PATH lacks.
nats_server=${NATS_SERVER:-$(PATH=$PATH:/usr/sbin:/sbin command -v nats-server || true)}
producers=(edge-a edge-b)
stream=FLEET
nodes=3
ready_limit=30     # seconds a cluster gets to become healthy
consumer_limit=60  # seconds the consumer gets for every packet: a guard, not a wait
start_attempts=5   # a port taken between picking it and the server binding it starts again

server_pids=()
producer_pids=()
ports=()

say() { printf 'fleet: %s\n' "$*"; }
die() {
  printf 'fleet: %s\n' "$*" >&2
  exit 1
}

# --- processes ------------------------------------------------------------------------------

# Whether the process exists and has not ended (a zombie has ended).
running() {
  local state
  read -r _ _ state _ 2>/dev/null <"/proc/$1/stat" || return 1
  [[ $state != Z ]]
}

# Stops the given processes of this script: SIGTERM, up to 10 s, then SIGKILL; reaps them.
stop_pids() {
  local pid deadline=$((SECONDS + 10))
  for pid in "$@"; do
    ! running "$pid" || kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "$@"; do
    while running "$pid" && ((SECONDS < deadline)); do sleep 0.05; done
    ! running "$pid" || kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

stop_cluster() {
  ((${#server_pids[@]} == 0)) && return 0
  stop_pids "${server_pids[@]}"
  server_pids=()
}

show_server_logs() {
  local log
  for log in "$work"/n*.log; do
    [[ -e $log ]] || continue
    printf -- '--- %s (last lines):\n' "${log##*/}" >&2
    tail -n 15 "$log" >&2
  done
}

cleanup() {
  local status=$?
  trap - EXIT
  ((${#producer_pids[@]} == 0)) || stop_pids "${producer_pids[@]}"
  stop_cluster
  rm -rf -- "$work"
  exit "$status"
}

# --- the cluster ----------------------------------------------------------------------------

# The status code of GET http://127.0.0.1:<port><path>; nothing when the port does not answer.
http_status() {
  (
    exec 3<>"/dev/tcp/127.0.0.1/$1"
    printf 'GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' "$2" >&3
    read -r -t 2 _ code _ <&3 && printf '%s' "$code"
  ) 2>/dev/null || true
}

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Three ports per node, client, cluster and monitoring, below the kernel's ephemeral range.
pick_ports() {
  local port=$((20000 + RANDOM % 10000))
  ports=()
  while ((${#ports[@]} < 3 * nodes)); do
    port_in_use "$port" || ports+=("$port")
    port=$((port + 1))
  done
}

client_port() { echo "${ports[3 * $1]}"; }
route_port() { echo "${ports[3 * $1 + 1]}"; }
monitor_port() { echo "${ports[3 * $1 + 2]}"; }

write_config() {
  local node=$1 routes="" other
  for ((other = 0; other < nodes; other++)); do
    routes+="\"nats-route://127.0.0.1:$(route_port "$other")\", "
  done
  cat >"$work/n$node.conf" <<EOF
server_name: "n$node"
listen: "127.0.0.1:$(client_port "$node")"
http: "127.0.0.1:$(monitor_port "$node")"
max_payload: 2MB
jetstream { store_dir: "$work/n$node-store" }
cluster {
  name: "plumo-fleet"
  listen: "127.0.0.1:$(route_port "$node")"
  routes: [${routes%, }]
}
EOF
}

# Polls each node's monitoring endpoint until `path` answers 200. Returns 2 when a node has
# ended, 1 when the time is up.
wait_healthy() {
  local path=$1 deadline=$((SECONDS + ready_limit)) node
  for ((node = 0; node < nodes; node++)); do
    until [[ $(http_status "$(monitor_port "$node")" "$path") == 200 ]]; do
      running "${server_pids[node]}" || return 2
      ((SECONDS < deadline)) || return 1
      sleep 0.02
    done
  done
}

spawn_cluster() {
  local node
  for ((node = 0; node < nodes; node++)); do
    write_config "$node"
    "$nats_server" -c "$work/n$node.conf" >"$work/n$node.log" 2>&1 &
    server_pids+=("$!")
  done
}

# Starts the cluster and returns once every node runs JetStream and knows the cluster's leader.
start_cluster() {
  local attempt status
  for ((attempt = 1; attempt <= start_attempts; attempt++)); do
    pick_ports
    spawn_cluster
    status=0
    wait_healthy '/healthz?js-enabled-only=true' && wait_healthy /healthz || status=$?
    ((status == 0)) && return 0
    stop_cluster
    ((status == 2)) && grep -qs 'address already in use' "$work"/n*.log && continue
    show_server_logs
    ((status == 2)) && die "a nats-server ended while starting"
    die "the cluster was not healthy within $ready_limit s"
  done
  die "no free ports after $start_attempts attempts"
}

# --- the pipelines --------------------------------------------------------------------------

# The NATS plug-ins take `servers` as written: each pipeline file's whole-value reference
# "${env:FLEET_SERVERS}" is replaced by the cluster's URLs before plumo-run reads the file.
render_pipeline() {
  # shellcheck disable=SC2016 # the reference itself, not its value
  local reference='"${env:FLEET_SERVERS}"' text
  text=$(<"$here/$1")
  printf '%s\n' "${text//"$reference"/"$servers_json"}" >"$work/$1"
  echo "$work/$1"
}

line_count() { grep -c '' "$here/$1.log" || true; }

run_producers() {
  local producer pid failed=0
  for producer in "${producers[@]}"; do
    "$bin/plumo-run" --quiet "$(render_pipeline "producer-${producer#edge-}.json")" &
    producer_pids+=("$!")
  done
  for pid in "${producer_pids[@]}"; do wait "$pid" || failed=1; done
  producer_pids=()
  ((failed == 0)) || die "a producer failed"
}

# The merged file's lines without the time-stamp prefix the ASCII file sink writes.
merged_lines() { sed -E 's/^\[-?[0-9]+:-?[0-9]{2}:-?[0-9]{2}\.-?[0-9]{6}\] //' "$FLEET_MERGED"; }

# "edge-a 12 of 12, edge-b 8 of 8"; fails when a producer's lines are missing.
summarise() {
  local producer found expected summary="" complete=0
  for producer in "${producers[@]}"; do
    found=$(merged_lines | grep -cxFf "$here/$producer.log" || true)
    expected=$(line_count "$producer")
    summary+="$producer $found of $expected, "
    ((found == expected)) || complete=1
  done
  say "packets per producer in $FLEET_MERGED: ${summary%, }"
  return "$complete"
}

# --- the run --------------------------------------------------------------------------------

for program in plumo-run plumo-fleet-stream; do
  [[ -x $bin/$program ]] || die "no $program in $bin (cmake --build $build)"
done
[[ -n $nats_server && -x $nats_server ]] ||
  die "no nats-server${nats_server:+ at $nats_server} (scripts/install-deps.sh installs it)"

work=$(mktemp -d "${TMPDIR:-/tmp}/plumo-fleet.XXXXXX")
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

start_cluster
urls=()
for ((node = 0; node < nodes; node++)); do
  urls+=("nats://127.0.0.1:$(client_port "$node")")
  say "nats-server n$node pid ${server_pids[node]} on ${urls[node]}"
done
servers_json=$(printf '"%s",' "${urls[@]}")
servers_json="[${servers_json%,}]"
servers_csv=$(IFS=,; echo "${urls[*]}")

say "$("$bin/plumo-fleet-stream" --servers "$servers_csv" create "$stream" --subjects 'fleet.>' \
  --replicas "$nodes")"

total=0
for producer in "${producers[@]}"; do total=$((total + $(line_count "$producer"))); done
run_producers
stored=$("$bin/plumo-fleet-stream" --servers "$servers_csv" count "$stream")
say "stream $stream holds $stored messages from ${#producers[@]} producers"
((stored == total)) || die "expected $total messages in $stream"

timeout --foreground "$consumer_limit" "$bin/plumo-run" --count "$total" "$(render_pipeline consumer.json)" ||
  die "the consumer failed"
stop_cluster

say "merged file $FLEET_MERGED:"
cat -- "$FLEET_MERGED"
summarise

#!/usr/bin/env bash
# Feeds N text packets (64-byte payload, microsecond prefix) through the built file sink and
# counts the write system calls with strace -c: the sink makes one per record.
# Usage: scripts/count-write-calls.sh [N] [directory for the target file]
set -euo pipefail
count=${1:-100000}
directory=$(mktemp -d "${2:-/dev/shm}/plumo-writes-XXXXXX")
trap 'rm -rf "$directory"' EXIT
plugin="$(cd "$(dirname "$0")/.." && pwd)/build/plugins/plumo-ascii-file-sink.plumo"

driver=$(cat <<'PY'
import ctypes, sys
plugin_path, target, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
lib = ctypes.CDLL(plugin_path)
class init_record(ctypes.Structure):
    _fields_ = [("init_parameters", ctypes.c_char_p), ("log_context", ctypes.c_void_p),
                ("log_callback", ctypes.c_void_p), ("error_context", ctypes.c_void_p),
                ("error_callback", ctypes.c_void_p)]
class packet(ctypes.Structure):
    _fields_ = [("data", ctypes.c_char_p), ("data_size", ctypes.c_uint32), ("pad0", ctypes.c_uint32),
                ("format", ctypes.c_char_p), ("packet_type", ctypes.c_char_p),
                ("timestamp_unit", ctypes.c_int32), ("pad1", ctypes.c_uint32),
                ("timestamp", ctypes.c_int64), ("metadata", ctypes.c_void_p),
                ("reserved", ctypes.c_uint64), ("details", ctypes.c_void_p)]
log_type = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p)
error_type = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int32)
on_log, on_error = log_type(lambda *a: None), error_type(lambda *a: None)
config = ('{"file_path":"%s","minimum_fs_capacity":0}' % target).encode()
record = init_record(config, None, ctypes.cast(on_log, ctypes.c_void_p), None,
                     ctypes.cast(on_error, ctypes.c_void_p))
handle = ctypes.c_void_p()
lib.plumo_sink_init.argtypes = [ctypes.POINTER(ctypes.c_void_p), init_record]
assert lib.plumo_sink_init(ctypes.byref(handle), record) == 0
lib.plumo_sink_data.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, packet]
p = packet(b"p" * 64, 64, 0, b"TEXT", b"ascii", 1, 0, 3723004005, None, 0, None)
data, failures = lib.plumo_sink_data, 0
for _ in range(count):
    failures += data(handle, None, None, p) != 0
lib.plumo_sink_release.argtypes = [ctypes.c_void_p]
lib.plumo_sink_release(handle)
sys.exit(1 if failures else 0)
PY
)
# -P keeps to the calls on the target file; the interpreter makes its own writes elsewhere.
strace -c -P "$directory/out.txt" -e trace=openat,write,writev,pwrite64,pwritev,fsync,fdatasync,close \
  python3 -c "$driver" "$plugin" "$directory/out.txt" "$count"
echo "records: $count, file bytes: $(stat -c %s "$directory/out.txt")"

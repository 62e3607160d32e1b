#!/usr/bin/env bash
# Deleting a pack of 15,000 files and 2 GB: the program's removal (`bw-delete`, the same
# descriptor walk the pack deletion runs) and the old std::filesystem::remove_all
# (`bw-delete --std`) against `rm -rf`, each on a fresh copy of the same tree in BENCH_DIR
# (default /var/tmp, on the disk). Needs hyperfine.
#   bench/delete/run.sh [build-dir] [runs]          (default build/default, 7 runs)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build/default}" && pwd)
RUNS=${2:-7}
FILES=${FILES:-15000}
TOTAL_MB=${TOTAL_MB:-2000}
BASE=$(mktemp -d "${BENCH_DIR:-/var/tmp}/bw-deletebench.XXXXXX")
trap 'rm -rf "$BASE"' EXIT
DEL="$BUILD/bin/bw-delete"

# The tree: a game-like spread of folders, a few big files carrying most of the bytes and
# many small ones, made once and copied (cp -a keeps it identical) before every run.
python3 - "$BASE/template" "$FILES" "$TOTAL_MB" <<'PY'
import os, sys
root, files, total_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
big = 40
big_size = total_mb * 1000 * 1000 * 9 // 10 // big
small_size = (total_mb * 1000 * 1000 - big * big_size) // (files - big)
chunk = os.urandom(1 << 20)
def write(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        while size > 0:
            n = min(size, len(chunk)); f.write(chunk[:n]); size -= n
for i in range(big):
    write(f"{root}/mods/big-{i}.jar", big_size)
for i in range(files - big):
    write(f"{root}/assets/objects/{i % 256:02x}/{i // 256:03d}/{i}", small_size)
PY
sync
du -sh "$BASE/template"
prep="rm -rf $BASE/pack; cp -a $BASE/template $BASE/pack; sync; echo 3 > /proc/sys/vm/drop_caches || true"
hyperfine -r "$RUNS" -w 1 -p "$prep" --export-json "$BASE/delete.json" \
  -n "rm -rf" "rm -rf $BASE/pack" \
  -n "bw-delete" "$DEL $BASE pack" \
  -n "bw-delete --std (before)" "$DEL --std $BASE pack"
python3 - "$BASE/delete.json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
rm = r["rm -rf"]
for name, t in r.items():
    print(f"{name:28s} median {t:.3f} s  {t / rm:.2f}x rm -rf")
PY

#!/usr/bin/env bash
# Placing a stored 1.5 GB mod into a pack folder: the program's placement (`bw-place`, which
# calls the assembly's copyIntoPlace) against `cp --reflink=always` and plain `cp`, on an XFS
# file system with reflink on and on ext4, each made on a loop device over a file in
# BENCH_DIR (default /var/tmp, on the disk). Needs root, xfsprogs, hyperfine, python3.
#   bench/placement/run.sh [build-dir] [runs]          (default build/default, 5 runs)
# Prints per file system the median times and the extra disk use of one placement (df).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build/default}" && pwd)
RUNS=${2:-5}
SIZE_MB=${SIZE_MB:-1500}
BASE=$(mktemp -d "${BENCH_DIR:-/var/tmp}/bw-placebench.XXXXXX")
MOUNTS=()
cleanup() {
  for m in "${MOUNTS[@]}"; do umount "$m" 2>/dev/null || true; done
  rm -rf "$BASE"
}
trap cleanup EXIT
PLACE="$BUILD/bin/bw-place"

# Used bytes of the file system holding $1, in MiB.
used() { df --output=used -B1M "$1" | tail -1 | tr -d ' '; }

bench() {  # name mkfs-command...
  local name=$1
  shift
  local img="$BASE/$name.img" mnt="$BASE/$name"
  truncate -s $((SIZE_MB * 4 + 2048))M "$img"
  "$@" "$img" > /dev/null
  mkdir -p "$mnt"
  mount -o loop "$img" "$mnt"
  MOUNTS+=("$mnt")
  mkdir -p "$mnt/Resources" "$mnt/pack/.minecraft/mods"
  head -c $((SIZE_MB * 1000 * 1000)) /dev/urandom > "$mnt/Resources/big-mod.jar"
  sync
  local before after
  before=$(used "$mnt")
  "$PLACE" "$mnt/Resources/big-mod.jar" "$mnt/pack/.minecraft/mods/big-mod.jar"
  sync
  after=$(used "$mnt")
  cmp "$mnt/Resources/big-mod.jar" "$mnt/pack/.minecraft/mods/big-mod.jar"
  echo "== $name: one placement used $((after - before)) MiB more (the file is $((SIZE_MB * 1000 * 1000 / 1048576)) MiB)"
  local out="$mnt/pack/.minecraft/mods/big-mod.jar" reflink=()
  [ "$name" = xfs ] && reflink=(-n "cp --reflink=always" "cp --reflink=always $mnt/Resources/big-mod.jar $out && sync $out")
  # Each timed placement ends with its bytes on the disk, as the program's does (it flushes
  # the placed file before renaming it); cp is given the same sync of its file.
  hyperfine -r "$RUNS" -w 1 -p "rm -f $out; sync" --export-json "$BASE/$name.json" \
    -n bw-place "$PLACE $mnt/Resources/big-mod.jar $out" \
    "${reflink[@]}" \
    -n "cp" "cp --reflink=never $mnt/Resources/big-mod.jar $out && sync $out" > /dev/null
  python3 - "$BASE/$name.json" "$SIZE_MB" <<'PY'
import json, statistics, sys
data = json.load(open(sys.argv[1])); mb = int(sys.argv[2]) * 1e6 / 1048576
for r in data["results"]:
    m = statistics.median(r["times"])
    print(f"  {r['command']:22s} median {m:.3f} s  ({mb / m:.0f} MiB/s)  runs {len(r['times'])}")
PY
}

bench xfs mkfs.xfs -q -m reflink=1
bench ext4 mkfs.ext4 -q -F

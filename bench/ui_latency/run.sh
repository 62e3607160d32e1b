#!/usr/bin/env bash
# How late the UI thread answers while the desktop program works: bw-ui-latency drives the real
# main window, core and download engine against the devserver on 127.0.0.1, under Xvfb, and a
# 5 ms timer on the UI thread notes how late each of its firings comes. Four scenarios, each
# on a library of its own:
#   idle      the window doing nothing for 5 s: the floor of the probe on this machine
#   download  a pack of a game and 500 small mods (64 KiB each), from the click on "create"
#             until the pack is configured
#   unpack    a pack whose game archive holds 10,000 files (bench/extract's generator, about
#             300 MB unpacked), downloaded and unpacked
#   list      200 packs (LIST_PACKS) on the pack list page, scrolled up and down for LIST_SECONDS (15) while
#             the once-a-second status tick runs
#   delete    a pack of 15,000 files and 2.0 GB removed through its row (the 40 big files are
#             sparse, the 14,960 small ones real; REAL=1 writes the big ones too)
#
#   cmake --build --preset default --target bw-ui-latency
#   flock /tmp/bw-gui.lock bench/ui_latency/run.sh [build/default] [scenario...]
#
# Needs xvfb-run, python3 and curl. BENCH_DIR (default /var/tmp, on the disk) holds the work
# folders and caches the game archive between runs; KEEP=1 keeps the work folder and every
# firing's lateness (samples-<scenario>.txt). STACKS=DIR writes DIR/stacks-<scenario>.txt: the
# UI thread's stacks while it stalled over 10 ms (BW_PROBE_STACKS_MS), heaviest first (the sampling interrupts the
# thread, so take the figures from a run without it). Runs on an existing DISPLAY when one is set.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build/default}" && pwd)
shift || true
SCENARIOS=${*:-idle download unpack list delete}
BIN=$BUILD/bin
BENCH_DIR=${BENCH_DIR:-/var/tmp}
WORK=$(mktemp -d "$BENCH_DIR/bw-ui-latency.XXXXXX")
CACHE=$BENCH_DIR/bw-ui-latency-cache
mkdir -p "$CACHE"
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  if [ -n "${KEEP:-}" ]; then echo "work folder kept: $WORK" >&2; else rm -rf "$WORK"; fi
}
trap cleanup EXIT INT TERM

mkdir -p "$WORK/server"
"$BIN/devserver" --root "$WORK/server" --port 0 --java-port 0 --report-port 0 >"$WORK/server.out" 2>"$WORK/server.err" &
server_pid=$!
for _ in $(seq 100); do [ -s "$WORK/server.out" ] && break; sleep 0.1; done
field() { sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p" "$WORK/server.out" | head -n1; }
site=$(field siteUrl)
printf '[Servers]\nCatalog=%s\nInterface=%s\nLogin=%s\nReport=%s\nJava=%s\n' \
  "$site" "$site" "$site" "$(field reportUrl)" "$(field javaUrl)" >"$WORK/deploy.ini"
files=$WORK/server/files

# The first catalog link of a page whose record has the given "type" (and, for mods, is placed
# as it is rather than unpacked).
link() {
  curl -s "$site$1" | grep -o 'href="bwpk://down=[^"]*"' |
    sed 's/^href="//; s/"$//; s/&quot;/"/g; s/&#39;/'"'"'/g; s/&lt;/</g; s/&gt;/>/g; s/&amp;/\&/g' |
    grep "\"type\":$2[,}]" | grep '"zip":0' | head -n1
}
game=$(link '/list/game?ver=v2' 1)
mod=$(link '/list/mod?from=add&ver=v2' 2)
[ -n "$game" ] && [ -n "$mod" ] || { echo "no catalog links from $site" >&2; exit 1; }

# A library of its own for a scenario: data, configuration, runtime folder, download location.
library() {
  lib=$WORK/$1
  mkdir -p "$lib/data" "$lib/config" "$lib/run" "$lib/disk"
  chmod 700 "$lib/run"
  export XDG_DATA_HOME=$lib/data XDG_CONFIG_HOME=$lib/config XDG_RUNTIME_DIR=$lib/run
  export BLOCKWRIGHT_DEPLOY=$WORK/deploy.ini
  "$BIN/blockwright-cli" location "$lib/disk" >/dev/null
}
# A first pack made by the terminal front end: the game and one mod, downloaded and configured.
first_pack() {
  "$BIN/blockwright-cli" create --timeout 120 "$game" "$mod" >/dev/null
  ls "$lib/disk/Blockwright" | grep -vx Resources | head -n1
}
probe() {
  local scenario=$1
  shift
  local display=()
  [ -n "${DISPLAY:-}" ] || display=(xvfb-run -a -s "-screen 0 1280x1024x24")
  local stacks=()
  [ -z "${STACKS:-}" ] || { mkdir -p "$STACKS"; stacks=(BW_PROBE_STACKS="$(cd "$STACKS" && pwd)/stacks-$scenario.txt"); }
  env QT_QPA_PLATFORM=xcb BW_PROBE_SAMPLES="$WORK/samples-$scenario.txt" "${stacks[@]}" \
    "${display[@]}" "$BIN/bw-ui-latency" "$scenario" "$@" | tee -a "$WORK/results.jsonl"
}

for scenario in $SCENARIOS; do
  echo "== $scenario" >&2
  library "$scenario"
  case $scenario in
    idle) probe idle 5 ;;
    download)
      python3 - "$files" <<'PY'
import os, sys
for i in range(500):
    with open(os.path.join(sys.argv[1], f"benchmod{i:03d}.jar"), "wb") as f:
        f.write(os.urandom(64 * 1024))
PY
      probe download "$game" "$mod" "$files"
      ;;
    unpack)
      [ -f "$CACHE/benchgame.zip" ] || python3 "$ROOT/bench/extract/make_game_archive.py" "$CACHE/benchgame.zip"
      ln -f "$CACHE/benchgame.zip" "$files/benchgame.zip" 2>/dev/null || cp "$CACHE/benchgame.zip" "$files/benchgame.zip"
      probe unpack "$game" benchgame.zip
      ;;
    list)
      first_pack >/dev/null
      "$BIN/growth_fill" "${LIST_PACKS:-200}" >/dev/null
      probe list "${LIST_SECONDS:-15}"
      ;;
    delete)
      name=$(first_pack)
      python3 - "$lib/disk/Blockwright/$name/.minecraft" "${REAL:-}" <<'PY'
import os, sys
root, real = sys.argv[1], bool(sys.argv[2])
files, total, big = 15000, 2000 * 1000 * 1000, 40
big_size = total * 9 // 10 // big
small_size = (total - big * big_size) // (files - big)
chunk = os.urandom(1 << 20)
for i in range(big):
    path = f"{root}/mods/big-{i}.jar"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        if real:
            left = big_size
            while left > 0:
                n = min(left, len(chunk)); f.write(chunk[:n]); left -= n
        else:
            f.truncate(big_size)
for i in range(files - big):
    path = f"{root}/assets/objects/{i % 256:02x}/{i // 256:03d}/{i}"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(chunk[:small_size])
PY
      sync
      du -sh --apparent-size "$lib/disk/Blockwright/$name" >&2
      probe delete "$name"
      ;;
    *) echo "unknown scenario $scenario" >&2; exit 2 ;;
  esac
  [ -n "${KEEP:-}" ] || rm -rf "$lib"
done

python3 - "$WORK/results.jsonl" <<'PY'
import json, sys
print("| scenario | max stall | p99 | p50 | samples | seconds | in stalls > 50 ms |")
print("|---|---|---|---|---|---|---|")
for line in open(sys.argv[1]):
    r = json.loads(line)
    print(f"| {r['scenario']} | {r['max']:.1f} ms | {r['p99']:.2f} ms | {r['p50']:.2f} ms | {r['samples']} | {r['seconds']:.1f} | {r['stuck']:.1f} s |")
PY

#!/usr/bin/env bash
# Times our extraction against bsdtar and unzip on the same generated game archive
# (about 300 MB in 10,000 files), medians of RUNS runs each.
#   bench/extract/run.sh [build-dir]     (default build/default; needs hyperfine, python3)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build/default}" && pwd)
work=${BENCH_DIR:-$(mktemp -d /tmp/bw-extract-bench.XXXXXX)}
mkdir -p "$work"
cmake --build "$build" --target bw-extract >/dev/null
[ -f "$work/game.zip" ] || python3 "$here/make_game_archive.py" "$work/game.zip"
cd "$work"
hyperfine --warmup 1 --runs "${RUNS:-11}" --export-json "$work/result.json" \
  --prepare 'rm -rf out && mkdir out' \
  -n blockwright "$build/bin/bw-extract game.zip out" \
  -n 'blockwright, 1 thread' "$build/bin/bw-extract game.zip out 1" \
  -n 'bsdtar -xf' 'bsdtar -xf game.zip -C out' \
  -n 'unzip -q' 'unzip -q game.zip -d out' >/dev/null
python3 - "$work/result.json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
bsd, unz = r["bsdtar -xf"], r["unzip -q"]
print("| Command | Median [s] | vs bsdtar | vs unzip |")
print("|:---|---:|---:|---:|")
for name, m in r.items():
    print(f"| `{name}` | {m:.3f} | {m / bsd:.2f} | {m / unz:.2f} |")
PY

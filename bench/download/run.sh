#!/usr/bin/env bash
# Download benchmark: our engine (through the XL_* interface) against curl and aria2c, all
# fetching from nginx on 127.0.0.1, same run. "curl+sync" is curl followed by `sync` of every
# file it wrote and of the folder: the peer that gives what the engine gives, every finished
# file on the disk. Usage:
#   bench/download/run.sh [build-dir] [runs]        (default build/default, 5 runs)
# Scenario (a): one 1 GiB file; (b): 500 files of 1 MiB. Prints hyperfine's table per scenario.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build/default}" && pwd)  # absolute, as the timed commands name files in it
RUNS=${2:-5}
# BENCH_ONLY=a or BENCH_ONLY=b runs one scenario. BENCH_BEFORE=<another xldl.so> adds that
# build as "xldl-before" to the same hyperfine run, for before/after figures under one load.
# BENCH_NO_ARIA=1 leaves aria2c out (it is the slowest peer and not the one to beat).
want() { [ -z "${BENCH_ONLY:-}" ] || [ "$BENCH_ONLY" = "$1" ]; }
PORT=${BENCH_PORT:-18471}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/bw-dlbench.XXXXXX")
chmod 755 "$WORK"  # nginx workers run as an unprivileged user
trap 'nginx -p "$WORK" -c "$WORK/nginx.conf" -s stop 2>/dev/null || true; rm -rf "$WORK"' EXIT

# Median wall time and throughput of each command from hyperfine's JSON.
median() {
  python3 - "$1" "$2" <<'PY'
import json, statistics, sys
data = json.load(open(sys.argv[1])); size = int(sys.argv[2])
for r in data["results"]:
    m = statistics.median(r["times"])
    print(f"  {r['command']:10s} median {m:.3f} s  ({size / m / 1048576:.0f} MiB/s)  runs {len(r['times'])}")
PY
}

mkdir -p "$WORK/www/small" "$WORK/logs" "$WORK/out"
! want a || head -c $((1024 * 1024 * 1024)) /dev/urandom > "$WORK/www/big.bin"
for i in $(seq 1 500); do head -c $((1024 * 1024)) /dev/urandom > "$WORK/www/small/f$i.bin"; done
for i in $(seq 1 500); do echo "http://127.0.0.1:$PORT/small/f$i.bin"; done > "$WORK/urls.txt"
cat > "$WORK/nginx.conf" <<CONF
daemon on;
worker_processes 2;
pid $WORK/nginx.pid;
error_log $WORK/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path $WORK/tmp;
  proxy_temp_path $WORK/tmp; fastcgi_temp_path $WORK/tmp; uwsgi_temp_path $WORK/tmp; scgi_temp_path $WORK/tmp;
  server { listen 127.0.0.1:$PORT; root $WORK/www; }
}
CONF
mkdir -p "$WORK/tmp"
nginx -p "$WORK" -c "$WORK/nginx.conf"

g++ -O2 -std=c++20 -I"$ROOT/src" "$ROOT/bench/download/xldl_bench.cpp" -o "$WORK/xldl_bench" -ldl
ENGINE="$BUILD/bin/xldl.so"
BEFORE_A=() BEFORE_B=() ARIA_A=() ARIA_B=()
OUT="$WORK/out"
CLEAN="rm -rf $OUT && mkdir -p $OUT"

if [ -n "${BENCH_BEFORE:-}" ]; then
  BEFORE_A=(-n xldl-before "$WORK/xldl_bench $BENCH_BEFORE $OUT http://127.0.0.1:$PORT/big.bin")
  BEFORE_B=(-n xldl-before "$WORK/xldl_bench $BENCH_BEFORE $OUT @$WORK/urls.txt")
fi

if [ -z "${BENCH_NO_ARIA:-}" ]; then
  ARIA_A=(-n aria2c "aria2c -q -x16 -s16 --allow-overwrite=true --file-allocation=none -d $OUT http://127.0.0.1:$PORT/big.bin")
  ARIA_B=(-n aria2c "aria2c -q -j16 --allow-overwrite=true --file-allocation=none -d $OUT -i $WORK/urls.txt")
fi

if want a; then
echo "== (a) one 1 GiB file"
hyperfine -w 1 -r "$RUNS" -p "$CLEAN" --export-json "$WORK/a.json" \
  -n xldl "$WORK/xldl_bench $ENGINE $OUT http://127.0.0.1:$PORT/big.bin" "${BEFORE_A[@]}" \
  -n curl "curl -sS -o $OUT/big.bin http://127.0.0.1:$PORT/big.bin" \
  -n curl+sync "curl -sS -o $OUT/big.bin http://127.0.0.1:$PORT/big.bin && sync $OUT/big.bin $OUT" \
  "${ARIA_A[@]}"
median "$WORK/a.json" $((1024 * 1024 * 1024))
fi

if want b; then
echo "== (b) 500 files of 1 MiB"
hyperfine -w 1 -r "$RUNS" -p "$CLEAN" --export-json "$WORK/b.json" \
  -n xldl "$WORK/xldl_bench $ENGINE $OUT @$WORK/urls.txt" "${BEFORE_B[@]}" \
  -n curl "cd $OUT && curl -sS -Z --parallel-max 16 --remote-name-all \$(cat $WORK/urls.txt)" \
  -n curl+sync "cd $OUT && curl -sS -Z --parallel-max 16 --remote-name-all \$(cat $WORK/urls.txt) && sync $OUT/* $OUT" \
  "${ARIA_B[@]}"
median "$WORK/b.json" $((500 * 1024 * 1024))
fi

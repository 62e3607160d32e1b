#!/bin/sh
# Cost of `list` and of a new pack whose files are all present, as the library grows: the
# real blockwright-cli as whole processes against the devserver on 127.0.0.1, with libraries
# of 2, 200 and 1000 packs grown through the real store (growth_fill).
#
#   cmake --build --preset default --target blockwright-cli devserver growth_fill
#   bench/growth/run.sh [build/default] [runs]
#
# SIZES="2 1000" limits the library sizes; KEEP=1 leaves the libraries in /tmp for a closer
# look (the script prints where).
# BENCH_BEFORE=<an older build folder> also times that build's `create` on the same libraries,
# in turn with this one, round after round (interleave.py), and prints medians of both.
# The new pack's run restores the library before each timing (hyperfine --prepare), so every
# run adds its pack to a library of exactly the stated size.
set -eu
build=$(cd "${1:-build/default}" && pwd)
runs=${2:-10}
bin=$build/bin
work=$(mktemp -d /tmp/bw-growth.XXXXXX)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir -p "$work/server"
"$bin/devserver" --root "$work/server" --port 0 --java-port 0 --report-port 0 >"$work/server.out" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/server.out" ] && break; sleep 0.1; done
field() { sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p" "$work/server.out" | head -n1; }
site=$(field siteUrl)
java=$(field javaUrl)
report=$(field reportUrl)
printf '[Servers]\nCatalog=%s\nInterface=%s\nLogin=%s\nReport=%s\nJava=%s\n' \
  "$site" "$site" "$site" "$report" "$java" >"$work/deploy.ini"

# The first catalog link of a page whose record has the given "type".
link() {
  curl -s "$site$1" | grep -o 'href="bwpk://down=[^"]*"' | sed 's/^href="//; s/"$//; s/&quot;/"/g; s/&#39;/'"'"'/g; s/&lt;/</g; s/&gt;/>/g; s/&amp;/\&/g' |
    grep "\"type\":$2[,}]" | head -n1
}
game=$(link '/list/game?ver=v2' 1)
mod=$(link '/list/mod?from=add&ver=v2' 2)
[ -n "$game" ] && [ -n "$mod" ] || { echo "no catalog links from $site" >&2; exit 1; }

[ -n "${KEEP:-}" ] && echo "libraries in $work" >&2
results=$work/results
mkdir -p "$results"
for size in ${SIZES:-2 200 1000}; do
  lib=$work/lib$size
  mkdir -p "$lib/data" "$lib/config" "$lib/run" "$lib/disk"
  chmod 700 "$lib/run"
  env="XDG_DATA_HOME=$lib/data XDG_CONFIG_HOME=$lib/config XDG_RUNTIME_DIR=$lib/run BLOCKWRIGHT_DEPLOY=$work/deploy.ini"
  cli="env $env $bin/blockwright-cli"
  $cli location "$lib/disk" >/dev/null
  # The first pack downloads the files; every later one finds them present.
  $cli create --timeout 120 "$game" "$mod" >/dev/null
  env $env "$bin/growth_fill" "$size" >/dev/null
  db=$(find "$lib/data" -name bwpk.db | head -n1)
  cp "$db" "$lib/bwpk.db.orig"
  ls "$lib/disk/Blockwright" >"$lib/folders.orig"
  # Undo the previous run's pack: the database as it was, and the folder the run made.
  restore="cp '$lib/bwpk.db.orig' '$db' && cd '$lib/disk/Blockwright' && ls | grep -vxF -f '$lib/folders.orig' | grep -vx Resources | while read -r f; do rm -rf \"\$f\"; done; true"
  hyperfine -N -w 2 -r "$runs" --export-json "$results/list-$size.json" -n "list $size" "$cli list" >/dev/null
  hyperfine -w 1 -r "$runs" --export-json "$results/create-$size.json" -n "create $size" \
    --prepare "$restore" "$cli create --timeout 120 '$game' '$mod'" >/dev/null
  if [ -n "${BENCH_BEFORE:-}" ]; then
    before=$(cd "$BENCH_BEFORE" && pwd)/bin
    python3 "$(dirname "$0")/interleave.py" "$runs" "$restore" \
      "create $size after=env $env $bin/blockwright-cli create --timeout 120 '$game' '$mod'" \
      "create $size before=env $env $before/blockwright-cli create --timeout 120 '$game' '$mod'" \
      2>"$results/interleaved-$size.json"
  fi
done

python3 - "$results" <<'PY'
import json, sys, os
d = sys.argv[1]
# Wall time on a shared machine wanders with the other load; the processor time the command
# itself used (user + system, mean) is shown beside it, and both ratios are against the 2-pack run.
def figures(name):
    with open(os.path.join(d, name)) as f:
        r = json.load(f)["results"][0]
    return r["median"], r["user"] + r["system"]
for what in ("list", "create"):
    base_wall, base_cpu = figures(f"{what}-2.json")
    for size in map(int, os.environ.get("SIZES", "2 200 1000").split()):
        wall, cpu = figures(f"{what}-{size}.json")
        print(f"{what:6} {size:5} packs  wall median {wall*1000:7.1f} ms ({wall/base_wall:4.2f}x)"
              f"  cpu mean {cpu*1000:7.1f} ms ({cpu/base_cpu:4.2f}x)")
PY

#!/usr/bin/env bash
# Makes an installer of the current build: the programs and libraries from the build's bin
# folder, the deployment settings, and default config.ini/login.ini for the data folder.
#   make_package.sh BIN_DIR OUTPUT [bwpack options, e.g. --data "t01:1234|t03:1"]
set -euo pipefail
bin=$1
out=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/app" "$stage/appdata"

for f in blockwright blockwright-cli selfpatch uninstall xldl.so VaDuvedu.so KoFunction.so; do
  if [ -f "$bin/$f" ]; then
    cp -p "$bin/$f" "$stage/app/"
  else
    echo "make_package: $f is not built; the package goes without it" >&2
  fi
done
# The icon the desktop entries point at; builds without the windows have none.
if [ -f "$bin/blockwright.png" ]; then cp -p "$bin/blockwright.png" "$stage/app/"; fi
if [ -f "$bin/deploy.ini" ]; then cp -p "$bin/deploy.ini" "$stage/app/"; else cp -p "$here/defaults/deploy.ini" "$stage/app/"; fi
cp -p "$here/defaults/config.ini" "$here/defaults/login.ini" "$stage/appdata/"

mkdir -p "$(dirname "$out")"
"$bin/bwpack" --installer "$bin/install" --stage "$stage" --out "$out" "$@"
bash "$here/sign_package.sh" "$bin" "$out"

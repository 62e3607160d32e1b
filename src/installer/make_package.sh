#!/usr/bin/env bash
# Makes an installer of the current build: what stage_files.sh collects, and default
# config.ini/login.ini for the data folder.
#   make_package.sh BIN_DIR OUTPUT [bwpack options, e.g. --data "t01:1234|t03:1"]
set -euo pipefail
bin=$1
out=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/appdata"
bash "$here/stage_files.sh" "$bin" "$stage/app"
cp -p "$here/defaults/config.ini" "$here/defaults/login.ini" "$stage/appdata/"

mkdir -p "$(dirname "$out")"
# The installer program itself, without its debugging information, like the rest.
cp -p "$bin/install" "$stage/install"
strip --strip-debug "$stage/install"
"$bin/bwpack" --installer "$stage/install" --stage "$stage" --out "$out" "$@"
bash "$here/sign_package.sh" "$bin" "$out"

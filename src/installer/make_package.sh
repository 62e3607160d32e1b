#!/usr/bin/env bash
# Makes an installer of the current build: what stage_files.sh collects, and default
# config.ini/login.ini for the data folder; signed for the updater (sign_package.sh).
#   make_package.sh BIN_DIR OUTPUT [bwpack options, e.g. --data "t01:1234|t03:1"]
# OUTPUT and OUTPUT.sig appear together or not at all: an installer without its signature
# (no key given, a key refused) would sit beside an older .sig and fail every check.
set -euo pipefail
bin=$1
out=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
# The development key's private half is in the source tree: a build that trusts it would
# start an update anyone signed. Such a build is packaged only when that is meant.
case "$("$bin/bwsign" --trusted-key)" in
  release) ;;
  development)
    if [ "${BW_SIGN_WITH_DEV_KEY:-}" != 1 ]; then
      echo "make_package: this build trusts the development key (BW_TRUST_DEV_KEY); package a build" \
           "configured with BW_UPDATE_PUBLIC_KEY, or set BW_SIGN_WITH_DEV_KEY=1 for a package that stays" \
           "on this machine" >&2
      exit 1
    fi ;;
  *)
    echo "make_package: this build takes no updates; configure it with BW_UPDATE_PUBLIC_KEY" \
         "(cmake --preset release -DBW_UPDATE_PUBLIC_KEY=/path/to/public.pem)" >&2
    exit 1 ;;
esac
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/appdata"
bash "$here/stage_files.sh" "$bin" "$stage/app"
cp -p "$here/defaults/config.ini" "$here/defaults/login.ini" "$stage/appdata/"

# The installer program itself, without its debugging information, like the rest.
cp -p "$bin/install" "$stage/install"
strip --strip-debug "$stage/install"
made=$stage/out/$(basename "$out")
mkdir -p "$stage/out"
"$bin/bwpack" --installer "$stage/install" --stage "$stage" --out "$made" "$@"
bash "$here/sign_package.sh" "$bin" "$made"

# Both files are complete: into place, each by a rename within the output folder.
dir=$(dirname "$out")
mkdir -p "$dir"
cp -p "$made" "$out.new"
cp -p "$made.sig" "$out.sig.new"
mv -f "$out.sig.new" "$out.sig"
mv -f "$out.new" "$out"
echo "make_package: $out and $out.sig"

#!/usr/bin/env bash
# Copies what an installation of this build holds into one folder: the programs and
# libraries from the build's bin folder, the program's icon and the deployment settings.
# Both packages are made from it: the installer's payload and the .deb.
#   stage_files.sh BIN_DIR DEST [--no-setup]    --no-setup leaves out the uninstaller, the
#                                               installer's window and the updater (the .deb
#                                               has the package manager for all three)
set -euo pipefail
bin=$1
dest=$2
setup=1
[ "${3:-}" = "--no-setup" ] && setup=0
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dest"

# copy NAME MESSAGE: the file from the bin folder, or MESSAGE when the build has none.
copy() {
  if [ -f "$bin/$1" ]; then cp -p "$bin/$1" "$dest/"; else echo "stage_files: $2" >&2; fi
}
for f in blockwright-cli xldl.so VaDuvedu.so KoFunction.so; do
  copy "$f" "$f is not built; the package goes without it"
done
# The desktop program and the installer's window come with a build that has Qt; without
# them the package holds the terminal front end, and the installer works in the terminal.
copy blockwright "no blockwright in this build (it comes with Qt)"
if [ $setup -eq 1 ]; then
  copy selfpatch "selfpatch is not built; the package goes without it"
  copy uninstall "uninstall is not built; the package goes without it"
  copy install-wizard "no install-wizard in this build (it comes with Qt)"
fi
# The icon at the artwork's sizes, as the icon theme lays them out, and blockwright.png beside
# the program, where the menu entries the installer writes look for it.
if [ -d "$bin/icons/hicolor" ]; then
  mkdir -p "$dest/icons"
  cp -pr "$bin/icons/hicolor" "$dest/icons/"
fi
if [ -f "$bin/blockwright.png" ]; then cp -p "$bin/blockwright.png" "$dest/"; fi
# Debugging information stays with the build: a player's download would be several times
# larger with it. The version stamp is a section of its own and stays.
for f in "$dest"/*; do
  if [ -f "$f" ] && [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ]; then strip --strip-debug "$f"; fi
done
if [ -f "$bin/deploy.ini" ]; then cp -p "$bin/deploy.ini" "$dest/"; else cp -p "$here/defaults/deploy.ini" "$dest/"; fi

#!/usr/bin/env bash
# Makes the .deb of the current build with CPack: what stage_files.sh collects under
# /opt/Blockwright, the menu entry and the bwpk:// handler in /usr/share/applications and the
# icon in the hicolor theme.
#   make_deb.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$build/package/deb-root   # the folder CPackConfig.cmake packs
rm -rf "$root"
bash "$here/stage_files.sh" "$build/bin" "$root/opt/Blockwright" --no-setup
mkdir -p "$root/usr/share/applications"
cp "$here/../../packaging/blockwright.desktop" "$here/../../packaging/blockwright-bwpk.desktop" \
  "$root/usr/share/applications/"
if [ -d "$root/opt/Blockwright/icons/hicolor" ]; then
  mkdir -p "$root/usr/share/icons"
  mv "$root/opt/Blockwright/icons/hicolor" "$root/usr/share/icons/"
  rmdir "$root/opt/Blockwright/icons"
fi
chmod -R u=rwX,go=rX "$root"
cd "$build" && cpack --config CPackConfig.cmake
rm -rf "$root"

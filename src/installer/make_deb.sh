#!/usr/bin/env bash
# Makes the .deb of the current build with CPack, laid out as Debian packages are:
#   /usr/lib/blockwright/       the programs and their private libraries (stage_files.sh),
#                               without the updater: the package manager brings updates
#   /usr/bin/                   links to both programs
#   /etc/blockwright/deploy.ini the server addresses, a conffile the programs read there
#   /usr/share/...              menu entries, icon, AppStream metadata, manual pages,
#                               copyright and changelog
#   make_deb.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
packaging=$here/../../packaging
command -v help2man >/dev/null ||
  { echo "make_deb: help2man makes the manual pages; install it (scripts/install-deps test)" >&2; exit 1; }
root=$build/package/deb-root  # the folder CPackConfig.cmake packs
control=$build/package/deb-control
lib=$root/usr/lib/blockwright
rm -rf "$root" "$control"
bash "$here/stage_files.sh" "$build/bin" "$lib" --no-setup
# Debian ships programs without symbol tables or build notes (the version stamp is a section
# of its own and stays).
for f in "$lib"/*; do
  if [ -f "$f" ] && [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ]; then
    strip --strip-unneeded --remove-section=.comment --remove-section=.note "$f"
  fi
done
# Tells the programs that the package manager owns them (no self-update, settings in /etc).
echo "apt" >"$lib/package-managed"

mkdir -p "$root/usr/bin"
for p in blockwright blockwright-cli; do
  [ -f "$lib/$p" ] && ln -s "../lib/blockwright/$p" "$root/usr/bin/$p"
done

mkdir -p "$root/etc/blockwright" "$control"
mv "$lib/deploy.ini" "$root/etc/blockwright/deploy.ini"
echo /etc/blockwright/deploy.ini >"$control/conffiles"

# The menu entries come from the installer's own code, so both packages register the
# program and the bwpk:// handler alike.
mkdir -p "$root/usr/share/applications"
"$build/bin/bwpack" --desktop-entries "$root/usr/share/applications" /usr/bin/blockwright blockwright
if [ -d "$lib/icons/hicolor" ]; then
  mkdir -p "$root/usr/share/icons"
  mv "$lib/icons/hicolor" "$root/usr/share/icons/"
  rmdir "$lib/icons"
fi
rm -f "$lib/blockwright.png"  # the installer's menu entries point at it; these use the theme
mkdir -p "$root/usr/share/metainfo"
cp "$packaging"/*.metainfo.xml "$root/usr/share/metainfo/"

# Manual pages from the programs' own --help and --version, never written twice.
mkdir -p "$root/usr/share/man/man1"
man() {  # PROGRAM DESCRIPTION
  [ -f "$lib/$1" ] || return 0
  help2man --no-info --no-discard-stderr --name="$2" --version-string="$("$lib/$1" --version | awk '{print $2}')" \
    "$lib/$1" | gzip -9n >"$root/usr/share/man/man1/$1.1.gz"
}
man blockwright "put together, keep, share and start Minecraft modpacks"
man blockwright-cli "put together, keep, share and start Minecraft modpacks from a terminal"

doc=$root/usr/share/doc/blockwright
mkdir -p "$doc"
cp "$packaging/copyright" "$doc/copyright"
gzip -9n <"$packaging/changelog" >"$doc/changelog.gz"

chmod -R u=rwX,go=rX "$root" "$control"
(cd "$build" && cpack --config CPackConfig.cmake)
# CPack adds maintainer scripts that run ldconfig for any library under /usr/lib; these are
# private, loaded by path, and Debian's ldconfig trigger covers the rest. The package goes
# without scripts.
deb=$(ls -t "$build"/package/blockwright_*.deb | head -1)
unpacked=$build/package/deb-unpacked
rm -rf "$unpacked"
dpkg-deb -R "$deb" "$unpacked"
rm -f "$unpacked/DEBIAN/postinst" "$unpacked/DEBIAN/postrm"
dpkg-deb --root-owner-group -Zxz -b "$unpacked" "$deb" >/dev/null
rm -rf "$root" "$control" "$unpacked"
echo "make_deb: $deb"

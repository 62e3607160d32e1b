#!/usr/bin/env bash
# Signs an installer for the updater: sign_package.sh BIN_DIR INSTALLER writes INSTALLER.sig.
# The private key comes from BW_SIGNING_KEY (a path). Without it, BW_SIGN_WITH_DEV_KEY=1
# signs with the development key of the source tree, which only a development build accepts.
set -euo pipefail
bin=$1
installer=$2
here=$(cd "$(dirname "$0")" && pwd)
if [ -n "${BW_SIGNING_KEY:-}" ]; then
  args=(--key "$BW_SIGNING_KEY")
elif [ "${BW_SIGN_WITH_DEV_KEY:-}" = 1 ]; then
  args=(--key "$here/../../keys/update-dev.key.pem")
else
  echo "make_package: no signing key; set BW_SIGNING_KEY=/path/to/private.pem" \
       "(or BW_SIGN_WITH_DEV_KEY=1 for a package signed with the development key)" >&2
  exit 1
fi
[ "${BW_SIGN_WITH_DEV_KEY:-}" = 1 ] && args+=(--allow-development-key)
"$bin/bwsign" "${args[@]}" "$installer"

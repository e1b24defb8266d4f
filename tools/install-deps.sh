#!/usr/bin/env bash
# Installs every Debian package that building, running and testing KLV05_Konfig needs.
# Idempotent and quiet when everything is there; works as root without sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev libgl-dev
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  python3
  libmodbus-dev
  iso-codes dbus-session-bus-common
  libcurl4-openssl-dev zlib1g-dev           # updater: HTTP/FTP and inflating
  libsodium-dev                             # updater: the maker's Ed25519 signature
  binutils                                  # objcopy: Intel HEX fixtures made by a real tool
  python3-pyftpdlib                         # local FTP server of the updater tests
  openssl                                   # self-signed certificate of the https update tests
  qt6-translations-l10n fonts-liberation2   # Polish standard dialogs, metric-compatible fonts
  xvfb xauth                                # screenshots of real windows
  openbox x11-utils                         # window placement tests: a window manager, xprop
  tshark                                    # the Wireshark dissector test decodes real captures
  libarchive-dev                            # the support bundle: a gzipped tar archive
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "Need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and benchmarks with; with --screens
# also what scripts/screens.sh needs to run the program in a virtual X session and take
# pictures of it (an X server in memory, a window finder, a screen dump and its converter).
# Idempotent: packages already present are skipped, apt is not touched when nothing is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config binutils ccache
  libgtest-dev libgmock-dev libbenchmark-dev hyperfine
  qt6-base-dev qt6-translations-l10n
  libpugixml-dev libcurl4-openssl-dev libcpp-httplib-dev libsqlite3-dev
  zlib1g-dev libdeflate-dev libssl-dev
  tinyproxy rsync curl gzip openssl procps python3
  nginx
  dpkg-dev lintian adduser systemd
  libomniorb4-dev omniidl
)
if [ "${1:-}" = "--screens" ]; then
  packages+=(xvfb xauth xdotool x11-apps netpbm fonts-dejavu-core)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

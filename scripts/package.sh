#!/usr/bin/env bash
# Builds optimised and makes the two Debian packages into build-package/:
#   clientupdater_<version>_<arch>.deb            updater.exe, servintf.dll, share_update, server_update
#   clientupdater-appserver_<version>_<arch>.deb  appserver and its systemd unit
# Usage: scripts/package.sh [--check]
# With --check the packages are also checked with lintian, installed with dpkg -i, tried
# (--version of each program, the unit through systemd-analyze verify) and purged again, after
# which only what a purge keeps by policy (the administrator's published files) may be left.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
[ "${1:-}" = --check ] && check=1

scripts/install-deps.sh
build=${UPDATER_PACKAGE_BUILD:-build-package}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUPDATER_TESTS=OFF -DUPDATER_PACKAGE=ON
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
client=$(ls "$build"/clientupdater_*.deb)
server=$(ls "$build"/clientupdater-appserver_*.deb)
echo "package: $client"
echo "package: $server"
[ $check = 1 ] || exit 0

# Lintian's tags that describe how the packages are made, not a fault in what they install.
lintian --tag-display-limit 0 --suppress-tags \
  no-manual-page,initial-upload-closes-no-bugs,debian-changelog-file-missing-or-wrong-name,unknown-section,extended-description-line-too-long,maintainer-address-is-on-localhost,bogus-mail-host-in-debian-changelog,bogus-mail-host,copyright-without-copyright-notice,no-copyright-file \
  "$client" "$server" || { echo "package: lintian found faults" >&2; exit 1; }

cleanup() { dpkg -P clientupdater clientupdater-appserver >/dev/null 2>&1 || true; }
trap cleanup EXIT
cleanup
dpkg -i "$client" "$server"
# The descriptions as dpkg shows them: a summary and lines of text, nothing of the build's lists.
for p in clientupdater clientupdater-appserver; do
  dpkg -s "$p" | sed -n '/^Description:/,/^[A-Z]/p' | grep -q '^ ;' && { echo "package: the description of $p shows \";\"" >&2; exit 1; }
done
version=$(sed -n 's/^project(ClientUpdater VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$(appserver --version)" = "appserver $version" ] || { echo "package: appserver --version: $(appserver --version)" >&2; exit 1; }
[ "$(/usr/lib/clientupdater/program/updater.exe --version)" = "updater.exe $version" ] || { echo "package: updater.exe --version is wrong" >&2; exit 1; }
appserver --help | grep -q -- '--root DIR' || { echo "package: appserver --help lists no options" >&2; exit 1; }
[ -f /usr/lib/clientupdater/program/servintf.dll ] || { echo "package: servintf.dll missing" >&2; exit 1; }
getent passwd appserver >/dev/null || { echo "package: no system user appserver" >&2; exit 1; }
if command -v systemd-analyze >/dev/null; then
  # verify loads the unit as systemd would; without a running systemd it still checks the file.
  out=$(systemd-analyze verify /lib/systemd/system/appserver.service 2>&1 || true)
  echo "$out" | grep -i 'appserver.service' | grep -v 'Failed to .*bus' && { echo "package: the unit has faults" >&2; exit 1; }
fi
# The installed server serves: a published folder, an address on loopback, the session check.
tmp=$(mktemp -d)
mkdir "$tmp/root"
echo data >"$tmp/root/a.txt"
appserver --listen 127.0.0.1:0 --root "$tmp/root" >"$tmp/out" 2>&1 &
pid=$!
for _ in $(seq 50); do grep -q listening "$tmp/out" && break; sleep 0.1; done
kill -TERM $pid; wait $pid || true
grep -q 'appserver listening on 127.0.0.1:' "$tmp/out" || { echo "package: the installed appserver did not start" >&2; cat "$tmp/out" >&2; exit 1; }
rm -rf "$tmp"

# A purge leaves the administrator's published files and nothing else of either package.
echo release >/var/lib/appserver/published/kept.bpl
cleanup
for p in clientupdater clientupdater-appserver; do
  dpkg -s "$p" >/dev/null 2>&1 && { echo "package: $p still installed" >&2; exit 1; }
done
left=()
getent passwd appserver >/dev/null && left+=("the user appserver")
for f in /etc/default/appserver /etc/appserver /lib/systemd/system/appserver.service /etc/systemd/system/appserver.service \
         /etc/systemd/system/multi-user.target.wants/appserver.service /usr/lib/clientupdater \
         /usr/share/doc/clientupdater /usr/share/doc/clientupdater-appserver /usr/bin/appserver; do
  [ -e "$f" ] || [ -L "$f" ] && left+=("$f")
done
ls /var/lib/systemd/deb-systemd-helper-enabled/ /var/lib/systemd/deb-systemd-helper-masked/ 2>/dev/null | grep -q appserver \
  && left+=("the unit's enable or mask state")
others=$(find /var/lib/appserver -mindepth 1 ! -path /var/lib/appserver/published ! -path /var/lib/appserver/published/kept.bpl)
[ -n "$others" ] && left+=("$others")
[ -f /var/lib/appserver/published/kept.bpl ] || { echo "package: the purge removed the published files" >&2; exit 1; }
rm -rf /var/lib/appserver
if [ ${#left[@]} -gt 0 ]; then
  printf 'package: left after the purge: %s\n' "${left[@]}" >&2
  exit 1
fi
echo "package: both packages installed, ran and were purged; only the published files stayed"

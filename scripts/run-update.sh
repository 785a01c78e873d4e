#!/usr/bin/env bash
# The main job on sample folders: an outdated sample client hands over to updater.exe, which
# waits for it to end, connects to the reference application server on 127.0.0.1, brings the
# program folder in step with the reference copy the server publishes, and starts the client
# again with /AFTERUPDATE.
#
# Usage: scripts/run-update.sh [--share | --corba] [work folder]
#   --share   the server prescribes a shared folder as the source (update kind 1): the same run
#             copies from the folder instead of downloading from the server
#   --corba   the client reaches the server over CORBA (its ini names no mode) through the
#             client library "servintf.dll" beside the updater, instead of over HTTP
# The work folder (default: a new temporary one) receives the copies, the settings and the log;
# the samples stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."

source=server
transport=HTTP
case "${1:-}" in
  --share) source=share; shift ;;
  --corba) transport=CORBA; shift ;;
esac

scripts/install-deps.sh >/dev/null
build=${UPDATER_RUN_BUILD:-build-run}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUPDATER_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target updater_exe servintf appserver share_update >/dev/null

work=$(realpath -m "${1:-$(mktemp -d "${TMPDIR:-/tmp}/updater_run.XXXXXX")}")
mkdir -p "$work"
rm -rf "$work/share" "$work/program" "$work/home"
cp -r samples/share "$work/share"
cp -r samples/program "$work/program"
cp "$build/launch/updater.exe" "$work/program/updater.exe"
# The updater's settings and log stay inside the work folder.
export XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  mkdir -p -m 700 "$work/home/runtime"
  export XDG_RUNTIME_DIR="$work/home/runtime"
fi
# An update without a desktop session: progress and messages on standard error.
unset DISPLAY WAYLAND_DISPLAY

server_args=(--root "$work/share" --listen 127.0.0.1:0 --resources samples/resources.xml)
if [ "$source" = share ]; then
  server_args+=(--update-kind 1 --share-folder "$work/share")
fi
if [ "$transport" = CORBA ]; then
  server_args+=(--corba 127.0.0.1:0)
  cp "$build/launch/servintf.dll" "$work/program/servintf.dll"
fi
"$build/tools/appserver/appserver" "${server_args[@]}" >"$work/appserver.out" 2>"$work/appserver.log" &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [ -s "$work/appserver.out" ] && break
  sleep 0.1
done
address=$(head -n1 "$work/appserver.out" | sed -n 's/^appserver listening on \([^ ,]*\).*/\1/p')
[ -n "$address" ] || { echo "appserver did not start:" >&2; cat "$work/appserver.log" >&2; exit 1; }
if [ "$transport" = CORBA ]; then
  address=$(head -n1 "$work/appserver.out" | sed -n 's/.*CORBA on \([^ ,]*\).*/\1/p')
  printf '[CORBA]\nServer=%s\n' "$address" >"$work/program/Qeb2Clnt.ini"
else
  printf '[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=http://%s/\n' "$address" >"$work/program/Qeb2Clnt.ini"
fi
echo "== reference application server on $address ($transport), source of the update: $source"

echo "== before: what differs between the reference copy and the program folder"
diff -rq "$work/share" "$work/program" | sed "s|$work/||g" || true

echo "== the client starts, finds a newer version and hands over to the updater"
"$work/program/MainController.exe" /CHECKUPDATE
# The updater waits for the client, updates, restarts the client and ends.
for _ in $(seq 1200); do
  pgrep -f "^$work/program/updater.exe" >/dev/null || break
  sleep 0.1
done

echo "== after"
# Only the client's resources are kept in step: the updater itself, the connection settings and
# the client library of the share are not among them.
left=$(diff -rq "$work/share" "$work/program" | sed "s|$work/||g" \
  | grep -v -e 'Only in program: updater.exe' -e 'Qeb2Clnt.ini' -e 'servintf.dll' || true)
if [ -z "$left" ]; then
  echo "the program folder is in step with the reference copy ($work/program)"
else
  echo "the program folder still differs from the reference copy:" >&2
  echo "$left" >&2
  exit 1
fi
log=$(find "$XDG_DATA_HOME" -name '*.log' | head -n1)
echo "== the updater's log: $log"
iconv -f "$(locale charmap)" -t UTF-8 "$log" 2>/dev/null | tr -d '\r' || tr -d '\r' <"$log"

#!/usr/bin/env bash
# The main job on sample folders: brings a copy of samples/program (an outdated client) in step
# with samples/share (the reference copy), through the same engine and transaction the updater
# uses, then starts the updated client. Usage: scripts/run-update.sh [work folder]
# The work folder (default: a new temporary one) receives the copies; the samples stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh >/dev/null
build=${UPDATER_RUN_BUILD:-build-run}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUPDATER_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target share_update appserver

work=${1:-$(mktemp -d "${TMPDIR:-/tmp}/updater_run.XXXXXX")}
mkdir -p "$work"
rm -rf "$work/share" "$work/program"
cp -r samples/share "$work/share"
cp -r samples/program "$work/program"
# A checkout gives every file the same time; the share update compares size and time, so
# files that are equal get one time and files that differ a later one on the share.
find "$work/share" "$work/program" -type f -exec touch -d "2026-11-02 09:00:00" {} +
(cd "$work/share" && find . -type f) | while read -r name; do
  cmp -s "$work/share/$name" "$work/program/$name" || touch -d "2026-12-14 18:00:00" "$work/share/$name"
done

echo "== before: what differs between the share and the program folder"
diff -rq "$work/share" "$work/program" | sed "s|$work/||g" || true

echo "== share update"
"$build/tools/share_update/share_update" "$work/share" "$work/program"

echo "== after"
if diff -rq "$work/share" "$work/program"; then
  echo "the program folder is in step with the share ($work/program)"
else
  echo "the program folder still differs from the share" >&2
  exit 1
fi
"$work/program/MainController.exe"

#!/usr/bin/env bash
# The real updater.exe in a virtual X session, as a user sees it: a picture of the whole screen
# at each step goes to build/screens/real_*.png.
#
#   1. the silent course during an update (the client hands over with /UPDATEMODE): the
#      preparation window while the client still runs, then the long download of a large file,
#      which a fault rule of the reference server slows down: the bar moving inside the file's
#      step and the status line with its bytes, rate and time left;
#   2. the server unreachable: the error box, then the settings window;
#   3. the settings window started by hand.
#
# Usage: scripts/screens.sh
# Installs what it needs (scripts/install-deps.sh --screens), builds updater.exe and appserver in
# build/ (configured as scripts/test.sh does when it is not there yet), and exits non-zero when a
# window it waits for never appears or the update does not end as it should.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --screens >/dev/null
build=build
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DUPDATER_SANITIZE=ON -DUPDATER_TESTS=ON >/dev/null
fi
cmake --build "$build" --target updater_exe appserver >/dev/null

shots="$build/screens"
mkdir -p "$shots"
rm -f "$shots"/real_*.png
work=$(mktemp -d "${TMPDIR:-/tmp}/updater_screens.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "screens: $*" >&2
  shot failure
  exit 1
}

# The X server picks a free display number itself and tells it on the descriptor.
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 -u "$displayfd" display || { cat "$work/xvfb.log" >&2; echo "screens: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
export ASAN_OPTIONS=detect_leaks=0
export LANG=C.UTF-8 LC_ALL=C.UTF-8

# A picture of the whole screen.
shot() {
  xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$shots/real_$1.png"
  echo "screens: $shots/real_$1.png"
}

# Every wait follows what the program does (a window appears, closes or draws anew); the
# loops' bounds only keep a broken program from hanging the script.

# The id of a visible window of the updater that is not among those given; waits up to 60 s.
new_window() {
  local known=" $* " id
  for _ in $(seq 600); do
    for id in $(xdotool search --onlyvisible --classname 'updater.exe' 2>/dev/null || true); do
      case $known in *" $id "*) ;; *) echo "$id"; return 0 ;; esac
    done
    sleep 0.1
  done
  return 1
}

# Waits until the window is gone.
window_closed() {
  for _ in $(seq 300); do
    xdotool getwindowname "$1" >/dev/null 2>&1 || return 0
    xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable' || return 0
    sleep 0.1
  done
  return 1
}

# A checksum of what the window shows now; fails when the window is gone.
window_picture() {
  local picture
  picture=$(xwd -id "$1" -silent 2>/dev/null | md5sum) || return 1
  [ "${picture%% *}" != "$(printf '' | md5sum | cut -d' ' -f1)" ] || return 1
  echo "${picture%% *}"
}

# Waits until the window has drawn something new the given number of times (a status line or
# a bar that moved); fails when it closes first or stays as it is for a minute.
window_draws() {
  local id=$1 count=$2 last now seen=0
  last=$(window_picture "$id") || return 1
  for _ in $(seq 1200); do
    now=$(window_picture "$id") || return 1
    if [ "$now" != "$last" ]; then
      seen=$((seen + 1))
      last=$now
      [ "$seen" -ge "$count" ] && return 0
    fi
    sleep 0.05
  done
  return 1
}

# Waits until the window has painted itself: two pictures in a row alike.
window_painted() {
  local id=$1 last now
  last=$(window_picture "$id") || return 1
  for _ in $(seq 300); do
    sleep 0.1
    now=$(window_picture "$id") || return 1
    [ "$now" = "$last" ] && return 0
    last=$now
  done
  return 1
}

# What the user would press on a window.
press() {
  xdotool windowfocus --sync "$1" 2>/dev/null || true
  xdotool key --clearmodifiers "$2"
}

# A program folder of its own for each run, its settings and log inside the work folder.
program_folder() {
  local folder="$work/$1"
  rm -rf "$folder"
  cp -r samples/program "$folder"
  cp "$build/launch/updater.exe" "$folder/updater.exe"
  printf '[SERVER]\nServerMode=HTTP\nDownloadWindow=8\n[HTTP]\nURL=%s\n' "$2" >"$folder/Qeb2Clnt.ini"
  echo "$folder"
}

run_updater() {
  local folder=$1; shift
  XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" XDG_RUNTIME_DIR="$work/home/runtime" \
    "$folder/updater.exe" "$@" >>"$work/updater.out" 2>&1 &
  updater=$!
  pids+=("$updater")
}
mkdir -p -m 700 "$work/home/runtime"

# The reference copy with a large file, its chunks asked for a few at a time and each answered
# after a pause: a slow link, on which its download takes some seconds.
cp -r samples/share "$work/share"
head -c 20000000 /dev/urandom >"$work/share/forms.bpl"
printf 'on=CLIENTUPDATE/get_file do=delay ms=700\n' >"$work/rules.txt"
build_dir=$(realpath "$build")
"$build_dir/tools/appserver/appserver" --root "$work/share" --listen 127.0.0.1:0 --resources samples/resources.xml \
  --rules "$work/rules.txt" >"$work/appserver.out" 2>"$work/appserver.log" &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$work/appserver.out" ] && break
  sleep 0.1
done
address=$(head -n1 "$work/appserver.out" | sed -n 's/^appserver listening on \([^ ,]*\).*/\1/p')
[ -n "$address" ] || { cat "$work/appserver.log" >&2; echo "screens: appserver did not start" >&2; exit 1; }

echo "== 1. the silent course during an update"
silent=$(program_folder silent "http://$address/")
sleep 300 &
client=$!
pids+=("$client")
run_updater "$silent" /UPDATEMODE "/ROOTPROCESS:$client"
waiting=$(new_window) || fail "the preparation window never appeared while the client ran"
# Its bar moves once a second while the client runs.
window_draws "$waiting" 2 || fail "the preparation window did not count the wait for the client"
shot silent_1_waiting_for_client
kill "$client"
# The download's own window follows; its status line tells the large file's bytes as they
# come, and the rate and the time left once the download has run for a moment.
download=$(new_window "$waiting") || fail "no progress window during the download"
window_draws "$download" 4 || fail "the progress window did not follow the download"
shot silent_2_download_progress
window_draws "$download" 8 || fail "the progress window stopped following the download"
shot silent_3_download_progress_later
for _ in $(seq 900); do
  kill -0 "$updater" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$updater" 2>/dev/null && fail "the silent update did not end"
wait "$updater" || fail "the silent update ended with status $?"
cmp -s "$work/share/forms.bpl" "$silent/forms.bpl" || fail "the silent update did not bring forms.bpl in step"

echo "== 2. the server unreachable"
unreachable=$(program_folder unreachable "http://127.0.0.1:1/")
run_updater "$unreachable" /UPDATEMODE /ROOTPROCESS:0
box=$(new_window) || fail "the error box never appeared"
window_painted "$box" || fail "the error box was never painted"
shot unreachable_1_error_box
press "$box" Return
window_closed "$box" || fail "the error box did not close on Enter"
settings=$(new_window "$box") || fail "the settings window never appeared after the error box"
window_painted "$settings" || fail "the settings window was never painted"
shot unreachable_2_settings_window
press "$settings" Escape
window_closed "$settings" || fail "the settings window did not close on Escape"
wait "$updater" || true

echo "== 3. the settings window started by hand"
byhand=$(program_folder byhand "http://$address/")
run_updater "$byhand"
settings=$(new_window) || fail "the settings window never appeared"
window_painted "$settings" || fail "the settings window was never painted"
shot byhand_1_settings_window
press "$settings" Escape
window_closed "$settings" || fail "the settings window did not close on Escape"
wait "$updater" || true
echo "screens: done"

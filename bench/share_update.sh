#!/usr/bin/env bash
# The share update beside rsync on one tree of 20,000 files in 200 folders (about 400 MB):
#   no change: the update of an identical program folder vs. rsync -a --delete (quick check);
#   full:      the update into an empty program folder vs. rsync -a into an empty folder.
# One run of each, in one temporary folder that is removed afterwards. The full update includes
# the flushes that make the new files durable before they are swapped in; rsync syncs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${UPDATER_BENCH_BUILD:-build-bench}
tool="$build/tools/share_update/share_update"
[ -x "$tool" ] || { echo "share_update.sh: $tool is missing (build the tools first)" >&2; exit 1; }
command -v rsync >/dev/null || { echo "share_update.sh: rsync is missing" >&2; exit 1; }

folders=${BENCH_FOLDERS:-200}
files_per_folder=${BENCH_FILES_PER_FOLDER:-100}
work=$(mktemp -d "${TMPDIR:-/tmp}/share_update_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# File sizes spread between 1 and 39 KB (20 KB on average): incompressible content, a client
# library at the share's root as every share holds one.
python3 - "$work/share" "$folders" "$files_per_folder" <<'PY'
import os, sys, random
root, folders, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(20261215)
os.makedirs(root)
with open(os.path.join(root, "servintf.dll"), "wb") as f:
    f.write(os.urandom(4096))
block = os.urandom(64 * 1024)
for d in range(folders):
    folder = os.path.join(root, "folder%03d" % d)
    os.makedirs(folder)
    for i in range(per):
        size = rng.randint(1024, 39 * 1024)
        start = rng.randint(0, len(block) - size)
        with open(os.path.join(folder, "file%04d.bin" % i), "wb") as f:
            f.write(block[start:start + size] + os.urandom(16))
PY
total=$(du -sm "$work/share" | cut -f1)
count=$(find "$work/share" -type f | wc -l)
echo "tree: $count files, $total MB"

seconds() { # runs "$@", prints its wall time in seconds
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

cp -a "$work/share" "$work/program_same"
cp -a "$work/share" "$work/rsync_same"
sync
t_update_same=$(seconds "$tool" "$work/share" "$work/program_same")
t_rsync_same=$(seconds rsync -a --delete "$work/share/" "$work/rsync_same/")

mkdir "$work/program_empty" "$work/rsync_empty"
sync
t_rsync_full=$(seconds rsync -a "$work/share/" "$work/rsync_empty/")
sync
t_update_full=$(seconds "$tool" "$work/share" "$work/program_empty")

diff -r "$work/share" "$work/program_empty" >/dev/null || { echo "full update differs from the share" >&2; exit 1; }

report() { # label, our time, rsync's time, peer's name, target ratio
    awk -v l="$1" -v u="$2" -v r="$3" -v p="$4" -v t="$5" \
        'BEGIN { printf "%s: share update %.3f s, %s %.3f s, ratio %.2f (target <= %.2f)\n", l, u, p, r, u / r, t }'
}
report "no change" "$t_update_same" "$t_rsync_same" "rsync -a --delete" 1.00
report "full copy" "$t_update_full" "$t_rsync_full" "rsync -a" 1.20

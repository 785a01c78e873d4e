#!/usr/bin/env bash
# The update from the server beside its peers, one run of each, in one temporary folder that is
# removed afterwards:
#   download:  a folder of incompressible files (1 GB by default) from appserver on loopback into
#              an empty program folder with default settings (server_update), in MB/s of file
#              bytes, beside the chunk protocol's ceiling on the same machine: 100 KB chunk
#              replies served by nginx as static files to one keep-alive client
#              (BM_NginxStaticSameSize of bench_AppServerBench); then the same folder signed by
#              the publisher's step and downloaded by a client with the key (every file's
#              SHA-256 checked), beside the download without it (target: within 5%);
#   no change: the whole "compare_files" exchange for 20,000 files (about 400 MB) already equal
#              to the server's (server_update --check), beside rsync -a --delete finding nothing
#              to do between two such folders.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${UPDATER_BENCH_BUILD:-build-bench}
tool="$build/tools/server_update/server_update"
server="$build/tools/appserver/appserver"
for program in "$tool" "$server"; do
    [ -x "$program" ] || { echo "server_update.sh: $program is missing (build the tools first)" >&2; exit 1; }
done
command -v rsync >/dev/null || { echo "server_update.sh: rsync is missing" >&2; exit 1; }
command -v openssl >/dev/null || { echo "server_update.sh: openssl is missing" >&2; exit 1; }

download_mb=${BENCH_DOWNLOAD_MB:-1024}
folders=${BENCH_FOLDERS:-200}
files_per_folder=${BENCH_FILES_PER_FOLDER:-100}
work=$(mktemp -d "${TMPDIR:-/tmp}/server_update_bench.XXXXXX")
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# One required resource covering every file of the root and of its sub-folders.
cat > "$work/resources.xml" <<'XML'
<RESOURCELIST CAPTION="bench"><RESOURCE><RESOURCE NAME="FILES" CAPTION="files" REQUIRED="1"><ITEM><ITEM PATH="*"/><ITEM PATH="*\*"/></ITEM></RESOURCE></RESOURCE></RESOURCELIST>
XML

# Starts appserver on a free port for the folder $1; sets url.
start_server() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
    "$server" --root "$1" --listen 127.0.0.1:0 --resources "$work/resources.xml" >"$work/server.out" 2>/dev/null &
    server_pid=$!
    for _ in $(seq 100); do
        grep -q listening "$work/server.out" 2>/dev/null && break
        sleep 0.05
    done
    url="http://$(sed -n 's/.*listening on //p' "$work/server.out" | head -1)/"
}

seconds() { # runs "$@", prints its wall time in seconds
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

# --- download
mkdir -p "$work/big/parts" "$work/big_program"
files=$(( download_mb / 8 ))
for i in $(seq "$files"); do
    head -c $((8 * 1024 * 1024)) /dev/urandom > "$work/big/parts/part$i.bin"
done
bytes=$(du -sb "$work/big" | cut -f1)
echo "download: $files files, $((bytes / 1000000)) MB"
start_server "$work/big"
sync
t_download=$(seconds "$tool" "$url" "$work/big_program")
diff -rq "$work/big" "$work/big_program" >/dev/null || { echo "download: the program folder differs" >&2; exit 1; }
rate=$(awk -v b="$bytes" -v t="$t_download" 'BEGIN { printf "%.0f", b / t / 1e6 }')

# The same folder as a signed release, into an empty program folder whose ini holds the key
# (the published folder holds the same ini, so it is no instruction of either run).
rm -rf "$work/big_program"
mkdir -p "$work/big_signed_program"
openssl genpkey -algorithm ed25519 -out "$work/publisher.pem" 2>/dev/null
chmod 600 "$work/publisher.pem"
key=$(openssl pkey -in "$work/publisher.pem" -pubout | grep -v -- ----- | tr -d '\n')
printf '[SERVER]\nUpdateSigningKey=%s\n' "$key" > "$work/big_signed_program/Qeb2Clnt.ini"
cp "$work/big_signed_program/Qeb2Clnt.ini" "$work/big/Qeb2Clnt.ini"
t_sign=$(seconds "$server" --sign-folder "$work/big" --key "$work/publisher.pem" --resources "$work/resources.xml")
sync
# The release applied is remembered in the user's settings: those of the run's own.
t_signed=$(seconds env XDG_CONFIG_HOME="$work/config" "$tool" "$url" "$work/big_signed_program")
diff -rq -x 'release.~*' "$work/big" "$work/big_signed_program" >/dev/null \
    || { echo "download: the signed program folder differs" >&2; exit 1; }
rate_signed=$(awk -v b="$bytes" -v t="$t_signed" 'BEGIN { printf "%.0f", b / t / 1e6 }')
rm -rf "$work/big" "$work/big_signed_program"

ceiling="not measured"
if [ -x "$build/bench/bench_AppServerBench" ]; then
    per_second=$("$build/bench/bench_AppServerBench" --benchmark_filter=BM_NginxStaticSameSize 2>/dev/null \
        | sed -n 's/.*items_per_second=\([0-9.]*\)\([kM]\{0,1\}\)\/s.*/\1 \2/p' | head -1)
    if [ -n "$per_second" ]; then
        ceiling=$(echo "$per_second" | awk '{ m = $2 == "k" ? 1e3 : ($2 == "M" ? 1e6 : 1); printf "%.0f MB/s", $1 * m * 100000 / 1e6 }')
    fi
fi
echo "download: server_update ${t_download} s = ${rate} MB/s of file bytes; chunk ceiling (nginx, 100 KB replies, one keep-alive client): ${ceiling}"
echo "download of a signed release (signing step ${t_sign} s): with the publisher's key ${t_signed} s = ${rate_signed} MB/s," \
    "without ${rate} MB/s, ratio $(awk -v a="$t_signed" -v b="$t_download" 'BEGIN { printf "%.3f", a / b }') (target: at most 1.05)"

# --- no change
python3 - "$work/tree" "$folders" "$files_per_folder" <<'PY'
import os, sys, random
root, folders, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(20261215)
os.makedirs(root)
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
echo "no change: $(find "$work/tree" -type f | wc -l) files, $(du -sm "$work/tree" | cut -f1) MB"
cp -a "$work/tree" "$work/program_same"
cp -a "$work/tree" "$work/rsync_same"
start_server "$work/tree"
sync
"$tool" --check "$url" "$work/program_same" | grep -q "up to date" || { echo "no change: the check found changes" >&2; exit 1; }
t_check=$(seconds "$tool" --check "$url" "$work/program_same")
t_rsync=$(seconds rsync -a --delete "$work/tree/" "$work/rsync_same/")
ratio=$(awk -v a="$t_check" -v b="$t_rsync" 'BEGIN { printf "%.2f", a / b }')
echo "no change: server_update --check ${t_check} s, rsync -a --delete ${t_rsync} s, ratio ${ratio} (target: at most 1.00)"

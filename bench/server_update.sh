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
#              The peak resident size of server_update during it is reported beside its size
#              before the update (target: at most 64 MB above it);
#   link:      the download of a smaller folder (40 MB by default) through delay_proxy, which
#              holds each direction back 10 ms (a 20 ms round trip), with the window found by
#              the download and with one chunk at a time (after one "--check", so that the
#              server has summed its files, as for the download on loopback), beside curl fetching the same files as
#              plain GETs from nginx through the same proxy (target: at least half curl's rate);
#              then 200 files of 50 KB (BENCH_SMALL_FILES) through it, beside curl fetching
#              them one after another;
#   no change: the whole "compare_files" exchange for 20,000 files (about 400 MB) already equal
#              to the server's (server_update --check, its CRC cache filled by an earlier check),
#              beside rsync -a --delete finding nothing to do between two such folders; each
#              timed BENCH_NOCHANGE_RUNS times (5), in turn, and the medians compared.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${UPDATER_BENCH_BUILD:-build-bench}
tool="$build/tools/server_update/server_update"
server="$build/tools/appserver/appserver"
proxy="$build/bench/delay_proxy"
for program in "$tool" "$server" "$proxy"; do
    [ -x "$program" ] || { echo "server_update.sh: $program is missing (build the tools first)" >&2; exit 1; }
done
command -v rsync >/dev/null || { echo "server_update.sh: rsync is missing" >&2; exit 1; }
command -v openssl >/dev/null || { echo "server_update.sh: openssl is missing" >&2; exit 1; }

download_mb=${BENCH_DOWNLOAD_MB:-1024}
link_mb=${BENCH_LINK_MB:-40}
folders=${BENCH_FOLDERS:-200}
files_per_folder=${BENCH_FILES_PER_FOLDER:-100}
work=$(mktemp -d "${TMPDIR:-/tmp}/server_update_bench.XXXXXX")
server_pid=
helper_pids=()
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    for pid in "${helper_pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
# The client's kept file sums go with the rest of the run, not into the user's data folder.
export XDG_DATA_HOME="$work/data"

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

# One curl fetching every file of the folder $1 as plain GETs under the URL $2 into the folder
# $3, one after another on one connection; prints its wall time in seconds.
seconds_of_curl() {
    local get=() f
    for f in "$1"/*; do
        get+=(-o "$3/$(basename "$f")" "$2/$(basename "$f")")
    done
    seconds curl -s "${get[@]}"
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
"$tool" --memory "$url" "$work/big_program" 2>"$work/memory.txt" >/dev/null
rm -rf "$work/big_program"
mkdir -p "$work/big_program"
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
awk '/^memory:/ { idle = $3; peak = $6; printf "download memory: server_update resident %.1f MB before the update, peak %.1f MB (%.1f MB above; target: at most 64)\n", idle / 1024, peak / 1024, (peak - idle) / 1024 }' "$work/memory.txt"

# --- a link of 20 ms round trip
# Starts delay_proxy in front of the port $1; sets proxy_port.
start_proxy() {
    "$proxy" "$1" 10 >"$work/proxy.$1" 2>/dev/null &
    helper_pids+=($!)
    for _ in $(seq 100); do
        grep -q listening "$work/proxy.$1" 2>/dev/null && break
        sleep 0.05
    done
    proxy_port=$(sed -n 's/.*listening on 127.0.0.1://p' "$work/proxy.$1" | head -1)
}
mkdir -p "$work/link/parts"
for i in $(seq $(( (link_mb + 7) / 8 ))); do
    head -c $((8 * 1024 * 1024)) /dev/urandom > "$work/link/parts/part$i.bin"
done
link_bytes=$(du -sb "$work/link" | cut -f1)
# Written a moment ago, the published files would still wait for the disk, and the update's
# flush before its swap (of the whole file system) would write them too: a server's files are
# no part of the client's disk. The download on loopback is timed after a sync as well.
sync
start_server "$work/link"
start_proxy "$(echo "$url" | sed 's|.*:\([0-9]*\)/$|\1|')"
link_url="http://127.0.0.1:$proxy_port/"
mkdir -p "$work/link_program" "$work/link_program1"
# As for the download on loopback (whose timed run comes after the one that measures memory),
# the server has summed its files once before the timed runs: a server that has been running
# knows them, and the first "compare_files" after its start is no part of an update's cost.
"$tool" --check "$link_url" "$work/link_program" >/dev/null
t_link=$(seconds "$tool" "$link_url" "$work/link_program")
t_link1=$(seconds "$tool" --window 1 "$link_url" "$work/link_program1")
diff -rq "$work/link" "$work/link_program" >/dev/null || { echo "link: the program folder differs" >&2; exit 1; }
t_curl="not measured"
if command -v curl >/dev/null && [ -x /usr/sbin/nginx ]; then
    mkdir -p "$work/nginx/logs" "$work/curl"
    nginx_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    cat > "$work/nginx/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1; pid $work/nginx/nginx.pid; error_log $work/nginx/logs/error.log;
events { worker_connections 64; }
http { access_log off; client_body_temp_path $work/nginx/b; proxy_temp_path $work/nginx/p; fastcgi_temp_path $work/nginx/f;
  uwsgi_temp_path $work/nginx/u; scgi_temp_path $work/nginx/s; sendfile on; tcp_nodelay on;
  server { listen 127.0.0.1:$nginx_port; root $work/link; } }
CONF
    /usr/sbin/nginx -p "$work/nginx" -e "$work/nginx/logs/error.log" -c "$work/nginx/nginx.conf" &
    helper_pids+=($!)
    for _ in $(seq 100); do
        curl -s -o /dev/null "http://127.0.0.1:$nginx_port/" && break
        sleep 0.05
    done
    start_proxy "$nginx_port"
    nginx_proxy_port=$proxy_port
    t_curl=$(seconds_of_curl "$work/link/parts" "http://127.0.0.1:$proxy_port/parts" "$work/curl")
    diff -rq "$work/link/parts" "$work/curl" >/dev/null || { echo "link: curl's copy differs" >&2; exit 1; }
fi
link_rate() { awk -v b="$link_bytes" -v t="$1" 'BEGIN { printf "%.1f", b / t / 1e6 }'; }
if [ "$t_curl" = "not measured" ]; then
    echo "link 20 ms: server_update ${t_link} s = $(link_rate "$t_link") MB/s, one chunk at a time ${t_link1} s = $(link_rate "$t_link1") MB/s; curl not measured"
else
    echo "link 20 ms: $((link_bytes / 1000000)) MB; server_update ${t_link} s = $(link_rate "$t_link") MB/s, one chunk at a time ${t_link1} s = $(link_rate "$t_link1") MB/s; curl GETs ${t_curl} s = $(link_rate "$t_curl") MB/s; ratio $(awk -v a="$t_curl" -v b="$t_link" 'BEGIN { printf "%.2f", a / b }') (target: at least 0.50)"
fi

# --- many small files over the same link: one round trip each, unless the next files' first
# chunks are asked for ahead; curl fetches them one after another on one connection.
small_files=${BENCH_SMALL_FILES:-200}
mkdir -p "$work/small/parts" "$work/small_program" "$work/small_curl"
for i in $(seq "$small_files"); do
    head -c 50000 /dev/urandom > "$work/small/parts/s$i.bin"
done
sync
start_server "$work/small"
start_proxy "$(echo "$url" | sed 's|.*:\([0-9]*\)/$|\1|')"
"$tool" --check "http://127.0.0.1:$proxy_port/" "$work/small_program" >/dev/null
t_small=$(seconds "$tool" "http://127.0.0.1:$proxy_port/" "$work/small_program")
diff -rq "$work/small" "$work/small_program" >/dev/null || { echo "small files: the program folder differs" >&2; exit 1; }
if [ "$t_curl" = "not measured" ]; then
    echo "link 20 ms, $small_files files of 50 KB: server_update ${t_small} s; curl not measured"
else
    # nginx serves the link folder; the small files are reached through it.
    ln -s "$work/small" "$work/link/small"
    t_small_curl=$(seconds_of_curl "$work/small/parts" "http://127.0.0.1:$nginx_proxy_port/small/parts" "$work/small_curl")
    diff -rq "$work/small/parts" "$work/small_curl" >/dev/null || { echo "small files: curl's copy differs" >&2; exit 1; }
    echo "link 20 ms, $small_files files of 50 KB: server_update ${t_small} s, curl GETs ${t_small_curl} s; ratio $(awk -v a="$t_small_curl" -v b="$t_small" 'BEGIN { printf "%.2f", a / b }')"
fi
rm -rf "$work/link" "$work/link_program" "$work/link_program1" "$work/curl" "$work/small" "$work/small_program" "$work/small_curl"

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
# The first check also fills the CRC cache that the timed one finds, as the run before an
# update check would.
"$tool" --check "$url" "$work/program_same" | grep -q "up to date" || { echo "no change: the check found changes" >&2; exit 1; }
# Both timed in turn several times (BENCH_NOCHANGE_RUNS): on a shared machine one pair alone
# says more about the neighbours than about either tool. The medians are compared.
runs=${BENCH_NOCHANGE_RUNS:-5}
checks=()
rsyncs=()
for _ in $(seq "$runs"); do
    checks+=("$(seconds "$tool" --check "$url" "$work/program_same")")
    rsyncs+=("$(seconds rsync -a --delete "$work/tree/" "$work/rsync_same/")")
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
t_check=$(median "${checks[@]}")
t_rsync=$(median "${rsyncs[@]}")
ratio=$(awk -v a="$t_check" -v b="$t_rsync" 'BEGIN { printf "%.2f", a / b }')
echo "no change: server_update --check ${t_check} s, rsync -a --delete ${t_rsync} s (medians of ${runs} runs each, in turn;" \
    "load $(cut -d' ' -f1 /proc/loadavg)), ratio ${ratio} (target: at most 1.00)"

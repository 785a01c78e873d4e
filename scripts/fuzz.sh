#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (AddressSanitizer, UndefinedBehavior-
# Sanitizer) into build-fuzz/ and runs each in turn for the given seconds (default 60), one at a
# time, starting from its seed corpus. New inputs go to build-fuzz/corpus/<target>; a crash, a
# leak, a hang (over 10 s for one input) or memory growth past 2 GB stops that target and leaves
# its input in build-fuzz/findings/<target>/.
# Usage: scripts/fuzz.sh [seconds] [target-name-filter]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
filter=${2:-}

scripts/install-deps.sh
# Not needed by the build or the tests, so installed here rather than by install-deps.sh.
missing=()
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=${UPDATER_FUZZ_BUILD:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DUPDATER_SANITIZE=ON -DUPDATER_FUZZ=ON -DUPDATER_TESTS=OFF -DUPDATER_BENCH=OFF
targets=()
for dir in tests/fuzz/*/; do
  name=$(basename "$dir")
  case "$name" in *"$filter"*) targets+=("$name") ;; esac
done
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for name in "${targets[@]}"; do
  corpus="$build/corpus/$name"
  findings="$build/findings/$name"
  mkdir -p "$corpus" "$findings"
  dict=()
  [ -f "tests/fuzz/$name/$name.dict" ] && dict=("-dict=tests/fuzz/$name/$name.dict")
  echo "== fuzz_$name: ${seconds} s"
  if ! "$build/fuzz/fuzz_$name" "$corpus" "tests/fuzz/$name/corpus" "${dict[@]}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
      -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings/" 2>"$build/fuzz_$name.log"; then
    failed+=("$name")
    tail -40 "$build/fuzz_$name.log"
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$build/fuzz_$name.log" || true
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]} (inputs under $build/findings/)"
  exit 1
fi
echo "fuzz: ${#targets[@]} targets ran ${seconds} s each without findings"

#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs every test; then builds the test programs whose code runs on several threads with
# ThreadSanitizer and runs them again. Usage: scripts/test.sh [ctest arguments...]
# With ctest arguments (a focused run) the ThreadSanitizer pass is left out unless
# UPDATER_TSAN_TESTS=1; UPDATER_TSAN_TESTS=0 always leaves it out.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh
build=${UPDATER_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DUPDATER_SANITIZE=ON -DUPDATER_TESTS=ON -DUPDATER_WERROR=ON
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 300 "$@")

tsan_default=1
[ $# -gt 0 ] && tsan_default=0
if [ "${UPDATER_TSAN_TESTS:-$tsan_default}" != 0 ]; then
  # The server jobs (pool threads, hand-offs to the main thread), the HTTP transport (concurrent
  # requests) and the copy queue. Qt starts child processes with vfork, which the checker cannot
  # follow: the tests that start a proxy or the certificate tool through Qt (proxies, HTTPS and
  # CORBA over SSL, certificate logins) run in the pass above only (the reference server is
  # started with a plain fork under the checker). The
  # status window tests take their pictures through Qt Gui's own thread pool, whose hand-overs
  # the checker cannot see either; they too run in the pass above only.
  tsan=${UPDATER_TSAN_BUILD:-build-tsan}
  cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DUPDATER_TSAN=ON -DUPDATER_TESTS=ON -DUPDATER_WERROR=ON
  cmake --build "$tsan" -j "$(nproc)" --target test_server test_transport test_engine test_files test_tools
  export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}"
  export QT_QPA_PLATFORM=offscreen
  cd "$tsan/tests"
  ./test_server --gtest_filter='-NServerTaskWindowTest.*:CertificateLogin.*:Login.ACyrillicPassword*'
  ./test_transport --gtest_filter='-*Proxy*:HttpsVerification*:CorbaSSL.*'
  ./test_engine --gtest_filter='CopyQueue*:*/EndlessDownloads.*:WindowedDownload.*:*/WindowOpenings.*:*/SizedFiles.*:*/WrongSizes.*:SmallFilesServer.*:SeveralChunksServer.*:BackgroundSha256.*:*/OversizedReplies.*'
  ./test_files --gtest_filter='ParallelCRC*:FolderPrefetch*'
  # The reference server's own threads: its front, workers and stop, the server built with the
  # checker as well (its report ends it with the checker's exit code).
  ./test_tools --gtest_filter='*AppServerStop*:AppServerDescriptors*:AppServerTest.RequestsSentAhead*'
fi

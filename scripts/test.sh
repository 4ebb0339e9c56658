#!/usr/bin/env bash
# Installs what is missing, checks the C++ formatting, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test. Exits non-zero on any failure or when no test ran.
#   scripts/test.sh            the sanitizer build in build-test/
#   scripts/test.sh --tsan     a ThreadSanitizer build in build-tsan/ instead (data races)
#   scripts/test.sh --release  the plug-in users get: a Release build of it in build-release/
#                              (as scripts/release.sh builds it), run by the end-to-end,
#                              acceptance and release tests of the sanitizer build in build-test/
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
bash scripts/install-deps.sh
bash scripts/check-format.sh  # before the build, so that a drift fails fast
jobs=$(nproc)
plugin=""
if [ "$mode" = "--tsan" ]; then
  build=${BUILD_DIR:-build-tsan}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTORA_SANITIZE=OFF -DVANTORA_TSAN=ON \
    -DVANTORA_BENCH=OFF
  # The plug-in's children report races on stderr; the test host fails a test on any report.
  # Libraries built without ThreadSanitizer are ignored where it can (shared ones, interceptor
  # calls) and suppressed by their own function names where it cannot (see scripts/tsan.supp).
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:ignore_interceptors_accesses=1:suppressions=$PWD/scripts/tsan.supp}
else
  build=${BUILD_DIR:-build-test}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTORA_SANITIZE=ON -DVANTORA_BENCH=OFF
fi
cmake --build "$build" -j "$jobs"
selection=(-LE long)
if [ "$mode" = "--release" ]; then
  release=${RELEASE_BUILD_DIR:-build-release}
  cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTORA_TESTS=OFF -DVANTORA_BENCH=OFF
  cmake --build "$release" -j "$jobs" --target terraform-provider-vantora
  plugin=$PWD/$release/src/terraform-provider-vantora
  selection=(-L 'e2e|acceptance|release' -LE long)
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
log=$(mktemp)
set +e
# The `long` label (minutes of waiting each) is run on its own: ctest -L long.
(cd "$build" && VANTORA_PLUGIN_BINARY=$plugin ctest --output-on-failure --timeout 300 -j "$jobs" \
  "${selection[@]}") 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
set -e
if grep -q "No tests were found" "$log"; then
  echo "no test ran" >&2
  exit 1
fi
rm -f "$log"
exit "$rc"

#!/usr/bin/env bash
# Builds every libFuzzer target (clang, ASan + UBSan) and runs each for a set time on a copy of
# its committed seed corpus (fuzz/corpus/<target>/), then reports executions and findings.
#   fuzz/run.sh [seconds per target] [target...]     (default 60 seconds, every target)
# Findings (crashes, leaks, timeouts) are kept in $FUZZ_OUT/findings/<target>/; the exit status
# is non-zero when there is one. FUZZ_JOBS runs that many targets at once (default 1).
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
shift || true
out=${FUZZ_OUT:-build-fuzz}
jobs=${FUZZ_JOBS:-1}
CXX=${CXX:-clang++-14}
if ! command -v "$CXX" >/dev/null; then echo "$CXX not found" >&2; exit 1; fi
# libFuzzer's runtime comes with libclang-rt-14-dev.
if ! ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get install -y -qq --no-install-recommends libclang-rt-14-dev
fi

# target: the sources it needs besides its own file.
declare -A deps
values="src/framework/value.cpp src/framework/msgpack.cpp src/framework/json_value.cpp src/core/strprintf.cpp"
client="$(ls src/client/*.cpp src/http/*.cpp src/core/*.cpp | tr '\n' ' ')"
deps[fuzz_msgpack]=$values
deps[fuzz_state]=$values
deps[fuzz_client]=$client
deps[fuzz_rest]=$client
deps[fuzz_ini]="src/provider/ini.cpp src/core/strprintf.cpp"
deps[fuzz_sim_query]="src/sim/util.cpp"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_msgpack fuzz_state fuzz_client fuzz_rest fuzz_ini fuzz_sim_query)

flags=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
       -Isrc -DNOMINMAX)
mkdir -p "$out/obj"
# Objects are shared between targets and rebuilt when their source (or any header) is newer.
object() {
  obj="$out/obj/${1//\//_}.o"
  if [ ! -f "$obj" ] || [ "$1" -nt "$obj" ] || [ -n "$(find src -name '*.h' -newer "$obj" -print -quit)" ]; then
    "$CXX" "${flags[@]}" -c "$1" -o "$obj.tmp" && mv "$obj.tmp" "$obj"
  fi
}
build() {
  local t=$1 objs=()
  for s in fuzz/$t.cpp ${deps[$t]}; do
    object "$s"
    objs+=("$obj")
  done
  "$CXX" -fsanitize=fuzzer,address,undefined "${objs[@]}" -lssl -lcrypto -lz -lre2 -ldl -pthread \
    -o "$out/$t"
}
for t in "${targets[@]}"; do build "$t"; done

run() {
  local t=$1 corpus="$out/corpus/$t" found="$out/findings/$t"
  mkdir -p "$corpus" "$found"
  cp -n fuzz/corpus/$t/* "$corpus/" 2>/dev/null || true
  "$out/$t" -max_total_time="$secs" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$found/" "$corpus" >"$out/$t.log" 2>&1 || true
}
running=0
for t in "${targets[@]}"; do
  run "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
done
wait || true

status=0
printf '%-16s %14s %10s %9s %s\n' target executions exec/s corpus findings
for t in "${targets[@]}"; do
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$t.log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out/$t.log" | tail -1)
  units=$(ls "$out/corpus/$t" | wc -l)
  n=$(ls "$out/findings/$t" | wc -l)
  printf '%-16s %14s %10s %9s %s\n' "$t" "${execs:-?}" "${rate:-?}" "$units" "$n"
  if [ "$n" -gt 0 ] || [ -z "$execs" ]; then
    status=1
    echo "  $t: see $out/$t.log and $out/findings/$t/" >&2
    grep -m3 -E "ERROR|SUMMARY|deadly" "$out/$t.log" >&2 || true
  fi
done
exit "$status"

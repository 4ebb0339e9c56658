#!/usr/bin/env bash
# Builds fuzz_client with clang's libFuzzer (ASan + UBSan) and runs it for a bounded time.
#   fuzz/run.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
out=${FUZZ_OUT:-build-fuzz}
CXX=${CXX:-clang++-14}
if ! command -v "$CXX" >/dev/null; then echo "$CXX not found" >&2; exit 1; fi
# libFuzzer's runtime comes with libclang-rt-14-dev.
if ! ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get install -y -qq --no-install-recommends libclang-rt-14-dev
fi
mkdir -p "$out/corpus"
srcs=(fuzz/fuzz_client.cpp src/client/encoding.cpp src/client/json_reader.cpp src/client/response.cpp src/client/request.cpp
      src/client/uuid.cpp src/client/ip.cpp src/client/cidr.cpp src/client/mac.cpp
      src/core/strprintf.cpp src/core/context.cpp src/http/http.cpp)
"$CXX" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc "${srcs[@]}" -lcrypto -o "$out/fuzz_client"
# Seed corpus: a few real-looking answers (the first byte picks command and status).
seed() { printf '%b' "$2" > "$out/corpus/$1"; }
seed zones '\x00{"listzonesresponse":{"count":1,"zone":[{"id":"3b1f6e9a-52c4-4f3a-9d5e-1a2b3c4d5e6f","name":"z","dns1":"8.8.8.8","guestcidraddress":"10.0.0.0/8","tags":[{"key":"a"}],"resourcedetails":{"k":"v"},"securitygroupsenabled":true}]}}'
seed job '\x03{"queryasyncjobresultresponse":{"jobid":"3b1f6e9a-52c4-4f3a-9d5e-1a2b3c4d5e6f","jobstatus":1,"jobresult":{"zone":{"name":"x"}}}}'
seed err '\x80{"listzonesresponse":{"errorcode":431,"cserrorcode":4350,"errortext":"x","uuidList":[{"uuid":"u"}]}}'
seed offer '\x04{"listnetworkofferingsresponse":{"count":1,"networkoffering":[{"name":"n","service":[{"name":"Dhcp","provider":[{"name":"p","servicelist":["a"]}]}]}]}}'
"$out/fuzz_client" -max_total_time="$secs" -max_len=4096 -print_final_stats=1 "$out/corpus" 2>&1 | tail -25

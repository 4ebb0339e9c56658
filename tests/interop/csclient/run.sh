#!/usr/bin/env bash
# Runs csclient_test.js: installs the client with npm into DIR (once; a build-tree directory) and
# runs the test with node's test runner. Exits 77 (reported as skipped) when node or npm is
# missing or the registry cannot be reached.
#
# usage: run.sh PATH/TO/vantora-sim DIR
set -u
sim=$1
dir=$2
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "skipped: node or npm is not installed (scripts/install-deps.sh installs them)"
  exit 77
fi
major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$major" -lt 18 ]; then
  echo "skipped: node $major has no test runner (18 or later is needed)"
  exit 77
fi
if ! cmp -s "$here/package.json" "$dir/package.json" ||
   [ ! -f "$dir/node_modules/csclient/package.json" ]; then
  mkdir -p "$dir"
  cp "$here/package.json" "$dir/package.json"
  if ! timeout 180 npm install --prefix "$dir" --no-audit --no-fund --no-package-lock \
      --fetch-retries=1 --fetch-timeout=30000 --loglevel=error >"$dir/npm.log" 2>&1; then
    echo "skipped: npm could not install csclient (is the registry reachable?):"
    tail -n 5 "$dir/npm.log"
    rm -f "$dir/package.json"
    exit 77
  fi
fi
cd "$here"
VANTORA_SIM=$sim NODE_PATH=$dir/node_modules exec node --test csclient_test.js

#!/usr/bin/env bash
# The demo: build the provider and the local Vantora cloud, then create the quickstart example
# (an SSH key pair, an affinity group and an instance), print the resulting state, destroy it and
# stop the cloud.
#
#   bash scripts/demo.sh
#
# It uses `tofu` or `terraform` when one is on PATH (through a dev_overrides CLI configuration in
# a temporary directory, so nothing of yours is changed), and the bundled development host
# `vantora-driver` otherwise. VANTORA_DEMO_HOST=driver|tofu|terraform chooses explicitly;
# BUILD_DIR changes the build directory (default build-demo), JOBS the build parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

build=${BUILD_DIR:-build-demo}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
echo "==> Building (Release) in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTORA_TESTS=OFF -DVANTORA_BENCH=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target terraform-provider-vantora vantora-sim vantora-driver

plugin_dir="$build/src"
sim="$build/src/vantora-sim"
driver="$build/tools/driver/vantora-driver"

host=${VANTORA_DEMO_HOST:-}
if [ -z "$host" ]; then
  if command -v tofu >/dev/null 2>&1; then host=tofu
  elif command -v terraform >/dev/null 2>&1; then host=terraform
  else host=driver
  fi
fi
case "$host" in
  driver|tofu|terraform) ;;
  *) echo "VANTORA_DEMO_HOST must be driver, tofu or terraform" >&2; exit 2 ;;
esac

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vantora-demo.XXXXXX")
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# A fresh key and secret for this run; handed to the cloud and the provider through the
# environment only (never on a command line, where other users could read them).
random_hex() { od -An -N"$1" -tx1 /dev/urandom | tr -d ' \n'; }
export VANTORA_SIM_KEY="VTO$(random_hex 12)"
export VANTORA_SIM_SECRET="$(random_hex 24)"

echo "==> Starting the local Vantora cloud"
"$sim" --listen 127.0.0.1:0 --quiet >"$tmp/sim.out" 2>"$tmp/sim.err" &
sim_pid=$!
base=""
for _ in $(seq 1 100); do
  base=$(sed -n 's/^vantora-sim listening on \(http:[^ ]*\).*/\1/p' "$tmp/sim.out")
  [ -n "$base" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$base" ]; then
  echo "the local cloud did not start:" >&2
  cat "$tmp/sim.err" >&2
  exit 1
fi
echo "    listening on $base"

export VANTORA_KEY="$VANTORA_SIM_KEY"
export VANTORA_SECRET="$VANTORA_SIM_SECRET"
export VANTORA_ENDPOINT="$base/compute"
export VANTORA_DNS_ENDPOINT="$base/dns"
unset VANTORA_SIM_KEY VANTORA_SIM_SECRET

work="$tmp/quickstart"
mkdir -p "$work"
cp examples/quickstart/main.tf.json "$work/"

echo "==> Applying examples/quickstart with $host"
if [ "$host" = driver ]; then
  "$driver" -chdir "$work" -plugin "$plugin_dir/terraform-provider-vantora" apply
  echo "==> Resulting state"
  "$driver" -chdir "$work" -plugin "$plugin_dir/terraform-provider-vantora" show
  echo "==> Destroying"
  "$driver" -chdir "$work" -plugin "$plugin_dir/terraform-provider-vantora" destroy
else
  cat >"$tmp/dev.tfrc" <<EOF
provider_installation {
  dev_overrides {
    "vantora/vantora" = "$plugin_dir"
  }
  direct {}
}
EOF
  export TF_CLI_CONFIG_FILE="$tmp/dev.tfrc"
  export TF_IN_AUTOMATION=1
  "$host" -chdir="$work" apply -auto-approve -input=false
  echo "==> Resulting state"
  "$host" -chdir="$work" show
  echo "==> Destroying"
  "$host" -chdir="$work" destroy -auto-approve -input=false
fi

echo "==> Stopping the local cloud"
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sim_pid=""
echo "Demo finished."

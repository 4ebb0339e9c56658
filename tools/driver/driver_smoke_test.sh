#!/usr/bin/env bash
# Smoke test of vantora-driver with the real plug-in against the local cloud: the quickstart
# example through plan, apply, show, refresh, import and destroy.
#   driver_smoke_test.sh DRIVER PLUGIN SIM EXAMPLE_DIR
set -euo pipefail
driver=$1 plugin=$2 sim=$3 example=$4

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vantora-driver-test.XXXXXX")
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export VANTORA_SIM_KEY="VTOdrivertest" VANTORA_SIM_SECRET="driver-test-secret-$$"
"$sim" --listen 127.0.0.1:0 --quiet >"$tmp/sim.out" 2>"$tmp/sim.err" &
sim_pid=$!
base=""
for _ in $(seq 1 100); do
  base=$(sed -n 's/^vantora-sim listening on \(http:[^ ]*\).*/\1/p' "$tmp/sim.out")
  [ -n "$base" ] && break
  sleep 0.1
done
[ -n "$base" ] || fail "the local cloud did not start: $(cat "$tmp/sim.err")"

export VANTORA_KEY=$VANTORA_SIM_KEY VANTORA_SECRET=$VANTORA_SIM_SECRET
export VANTORA_ENDPOINT="$base/compute" VANTORA_DNS_ENDPOINT="$base/dns"
unset TF_LOG TF_LOG_PROVIDER
work="$tmp/work"
mkdir -p "$work"
cp "$example/main.tf.json" "$work/"
d() { "$driver" -chdir "$work" -plugin "$plugin" "$@"; }

out=$(d plan) || fail "plan: $out"
grep -q "Plan: 3 to add, 0 to change, 0 to destroy." <<<"$out" || fail "plan: $out"
[ ! -e "$work/vantora-driver.tfstate.json" ] || fail "plan wrote a state"

out=$(d apply) || fail "apply: $out"
grep -q "Apply complete! Resources: 3 added" <<<"$out" || fail "apply: $out"
grep -q 'private_key = (sensitive value)' <<<"$out" || fail "apply outputs: $out"
grep -q 'instance_ip = "[0-9.]*"' <<<"$out" || fail "apply outputs: $out"
state="$work/vantora-driver.tfstate.json"
[ "$(stat -c %a "$state")" = 600 ] || fail "the state file is readable by others"
grep -q "PRIVATE KEY" "$state" || fail "the generated private key is not in the state"

out=$(d show) || fail "show: $out"
grep -q 'name = "quickstart-demo"' <<<"$out" || fail "show: $out"
grep -q 'display_name = "quickstart-web-1"' <<<"$out" || fail "show: $out"
grep -q "PRIVATE KEY" <<<"$out" && fail "show printed the private key"

out=$(d plan) || fail "second plan: $out"
grep -q "No changes." <<<"$out" || fail "second plan: $out"

# A changed description replaces the group; the key pair and the instance stay.
sed -i 's/kept on different hosts/on different hosts/' "$work/main.tf.json"
out=$(d apply) || fail "replace: $out"
grep -q "vantora_affinity.web will be replaced" <<<"$out" || fail "replace: $out"
grep -q "1 added, 0 changed, 1 destroyed" <<<"$out" || fail "replace: $out"

# Import: forget the key pair, import it again by name; a group name no group has is refused.
out=$(d state-rm vantora_ssh_keypair.demo) || fail "state-rm: $out"
out=$(d import vantora_ssh_keypair.demo quickstart-demo) || fail "import: $out"
grep -q "Import successful!" <<<"$out" || fail "import: $out"
out=$(d import vantora_ssh_keypair.demo quickstart-demo 2>&1) && fail "a second import of the same address succeeded"
grep -q "already managed" <<<"$out" || fail "second import: $out"
out=$(d import vantora_affinity.byname no-such-group 2>&1) && fail "import of a group by a name no group has succeeded"
out=$(d plan) || fail "plan after import: $out"
grep -q "No changes." <<<"$out" || fail "plan after import: $out"

out=$(d refresh) || fail "refresh: $out"
out=$(d destroy) || fail "destroy: $out"
grep -q "Destroy complete! Resources: 3 destroyed." <<<"$out" || fail "destroy: $out"
out=$(d show) || fail "show after destroy: $out"
grep -q "The state is empty." <<<"$out" || fail "show after destroy: $out"

# Errors of the configuration are reported, not crashed on.
echo '{"resource": {"vantora_ssh_keypair": {"x": {"name": "${vantora_affinity.nope.id}"}}}}' >"$work/main.tf.json"
out=$(d plan 2>&1) && fail "a reference to an undeclared resource was accepted"
grep -q "undeclared resource vantora_affinity.nope" <<<"$out" || fail "bad reference: $out"
echo '{"resource": {"vantora_ssh_keypair": {"x": {"nmae": "typo"}}}}' >"$work/main.tf.json"
out=$(d plan 2>&1) && fail "an unknown argument was accepted"
grep -q 'unsupported argument "nmae"' <<<"$out" || fail "unknown argument: $out"

echo "driver smoke test passed"

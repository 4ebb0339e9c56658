#!/usr/bin/env bash
# A signed release served the way a provider registry serves one, through the real host: init
# checks the signature of SHA256SUMS made by scripts/release.sh and records the release's "zh:"
# hashes (its SHA256SUMS lines) in the lock file; a SHA256SUMS changed after signing is refused.
# The registry is local (HTTPS on a loopback port, with a certificate made for the test); the
# signing key is made for the test in a GnuPG home of its own.
#   registry_test.sh SOURCE_DIR PLUGIN_BINARY       (exit 77: skipped, no host)
set -euo pipefail
src=$1
bin=${VANTORA_PLUGIN_BINARY:-$2}  # scripts/test.sh --release: the Release build
host=${VANTORA_ACC_HOST:-}
[ -n "$host" ] || host=$(command -v tofu || command -v terraform || true)
if [ -z "$host" ]; then
  echo "no host (tofu or terraform) on PATH" >&2
  exit 77
fi
tmp=$(mktemp -d)
server=
cleanup() {
  [ -z "$server" ] || kill "$server" 2> /dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

version=$(sed -n 's/^project(terraform-provider-vantora VERSION \([0-9][0-9.]*\) .*/\1/p' \
  "$src/CMakeLists.txt")
name=terraform-provider-vantora_${version}

export GNUPGHOME=$tmp/gnupg
mkdir -m 0700 "$GNUPGHOME"
gpg --batch --quiet --passphrase '' --quick-gen-key "Vantora release test <release@test.invalid>" \
  ed25519 sign never 2> /dev/null
fpr=$(gpg --list-keys --with-colons 2> /dev/null | awk -F: '/^fpr/ { print $10; exit }')
VANTORA_SIGNING_KEY=$fpr bash "$src/scripts/release.sh" --binary "$bin" --out "$tmp/dist" > /dev/null
[ -f "$tmp/dist/${name}_SHA256SUMS.sig" ] || fail "no signature with a signing key"

# The registry: service discovery, the versions, the download answer, the release's files.
reg=$tmp/registry
mkdir -p "$reg/.well-known" "$reg/v1/providers/vantora/vantora/$version/download/linux" "$reg/files"
cp "$tmp/dist/${name}"_* "$reg/files/"
echo '{"providers.v1": "/v1/providers/"}' > "$reg/.well-known/terraform.json"
printf '{"versions": [{"version": "%s", "protocols": ["5.0"], "platforms": [{"os": "linux", "arch": "amd64"}]}]}\n' \
  "$version" > "$reg/v1/providers/vantora/vantora/versions"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost -keyout "$tmp/key.pem" -out "$tmp/cert.pem" 2> /dev/null
python3 - "$reg" "$tmp/cert.pem" "$tmp/key.pem" > "$tmp/port" 2> "$tmp/server.log" <<'PY' &
import functools, http.server, ssl, sys
root, cert, key = sys.argv[1:4]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=root)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
server=$!
for _ in $(seq 1 500); do [ -s "$tmp/port" ] && break; sleep 0.02; done
port=$(cat "$tmp/port")
[ -n "$port" ] || fail "the registry did not start: $(cat "$tmp/server.log")"
base=https://localhost:$port/files
zip_sha=$(awk -v f="${name}_linux_amd64.zip" '$2 == f { print $1 }' "$tmp/dist/${name}_SHA256SUMS")
python3 - "$reg/v1/providers/vantora/vantora/$version/download/linux/amd64" "$base" "$name" \
  "$zip_sha" "$fpr" "$(gpg --armor --export "$fpr")" <<'PY'
import json, sys
out, base, name, sha, fpr, armor = sys.argv[1:7]
json.dump({
    "protocols": ["5.0"], "os": "linux", "arch": "amd64",
    "filename": name + "_linux_amd64.zip",
    "download_url": base + "/" + name + "_linux_amd64.zip",
    "shasums_url": base + "/" + name + "_SHA256SUMS",
    "shasums_signature_url": base + "/" + name + "_SHA256SUMS.sig",
    "shasum": sha,
    "signing_keys": {"gpg_public_keys": [{"key_id": fpr[-16:], "ascii_armor": armor}]},
}, open(out, "w"))
PY

# The host: nothing of the developer's settings, this registry only.
work=$tmp/work
mkdir -p "$work" "$tmp/home"
echo 'provider_installation { direct {} }' > "$tmp/cli.tfrc"
cat > "$work/main.tf" << EOF
terraform {
  required_providers {
    vantora = {
      source  = "localhost:$port/vantora/vantora"
      version = "~> 0.1"
    }
  }
}
EOF
run_host() {
  (cd "$work" && env -i PATH="$PATH" HOME="$tmp/home" TF_CLI_CONFIG_FILE="$tmp/cli.tfrc" \
    SSL_CERT_FILE="$tmp/cert.pem" CHECKPOINT_DISABLE=1 TF_IN_AUTOMATION=1 TF_INPUT=0 \
    "$host" "$@")
}

run_host init > "$tmp/init.log" 2>&1 || fail "init failed: $(cat "$tmp/init.log")"
grep -q "${fpr: -16}" "$tmp/init.log" || fail "init did not name the signing key: $(cat "$tmp/init.log")"
lock=$(cat "$work/.terraform.lock.hcl")
grep -q "\"zh:$zip_sha\"" <<< "$lock" || fail "the lock file lacks zh:$zip_sha: $lock"
grep -q '"h1:' <<< "$lock" || fail "the lock file lacks the h1: hash: $lock"

# SHA256SUMS changed after it was signed: refused.
echo "0000000000000000000000000000000000000000000000000000000000000000  extra.zip" \
  >> "$reg/files/${name}_SHA256SUMS"
rm -rf "$work/.terraform" "$work/.terraform.lock.hcl"
if run_host init > "$tmp/init2.log" 2>&1; then
  fail "init accepted a SHA256SUMS that does not match its signature"
fi
grep -qi "signature" "$tmp/init2.log" || fail "init failed for another reason: $(cat "$tmp/init2.log")"
echo "registry checks passed ($version, $host)"

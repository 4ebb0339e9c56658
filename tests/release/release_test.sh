#!/usr/bin/env bash
# scripts/release.sh and scripts/install.sh on the plug-in of this build tree (nothing is built):
# the same binary packed twice gives the same bytes, the archive holds what hosts look for, the
# binary reports its version, and a release that does not match its SHA256SUMS is not installed.
# With VANTORA_ARM64_BINARY (an arm64 plug-in, as scripts/release.sh --arch arm64 builds it, and
# qemu-user with the arm64 libraries of scripts/install-deps.sh --arm64), also a release of both
# platforms.
#   release_test.sh SOURCE_DIR PLUGIN_BINARY
set -euo pipefail
src=$1
bin=${VANTORA_PLUGIN_BINARY:-$2}  # scripts/test.sh --release: the Release build
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

version=$(sed -n 's/^project(terraform-provider-vantora VERSION \([0-9][0-9.]*\) .*/\1/p' \
  "$src/CMakeLists.txt")
name=terraform-provider-vantora_${version}

# Run by hand: --version prints the version and succeeds; anything else is the plug-in note.
[ "$(env -u TF_PLUGIN_MAGIC_COOKIE "$bin" --version)" = "terraform-provider-vantora $version" ] ||
  fail "--version does not print the project version $version"
set +e
env -u TF_PLUGIN_MAGIC_COOKIE "$bin" > "$tmp/out" 2> "$tmp/err"
rc=$?
set -e
[ "$rc" = 1 ] || fail "a plain start by hand exits $rc, not 1"
[ ! -s "$tmp/out" ] || fail "a plain start by hand writes to stdout"
grep -q "This binary is a plugin" "$tmp/err" || fail "a plain start by hand prints no note"

# The same binary packed twice, from copies with other times and modes: the same archive, the
# same checksums.
mkdir "$tmp/copy1" "$tmp/copy2"
cp "$bin" "$tmp/copy1/plugin"
cp "$bin" "$tmp/copy2/plugin"
touch -d 2001-02-03T04:05:06 "$tmp/copy1/plugin"
chmod 0700 "$tmp/copy2/plugin"
bash "$src/scripts/release.sh" --binary "$tmp/copy1/plugin" --out "$tmp/a" > /dev/null
bash "$src/scripts/release.sh" --binary "$tmp/copy2/plugin" --out "$tmp/b" > /dev/null
for f in "${name}_linux_amd64.zip" "${name}_SHA256SUMS" "${name}_manifest.json"; do
  [ -f "$tmp/a/$f" ] || fail "the release lacks $f"
  cmp -s "$tmp/a/$f" "$tmp/b/$f" || fail "$f differs between two packings of the same binary"
done
[ ! -e "$tmp/a/${name}_SHA256SUMS.sig" ] || fail "a signature without a signing key"
(cd "$tmp/a" && sha256sum --quiet -c "${name}_SHA256SUMS") || fail "SHA256SUMS does not match"

# One member: the binary under its versioned name, mode 0755, unchanged.
python3 - "$tmp/a/${name}_linux_amd64.zip" "$bin" "terraform-provider-vantora_v$version" <<'PY'
import sys, zipfile
archive, binary, member = sys.argv[1:4]
with zipfile.ZipFile(archive) as z:
    infos = z.infolist()
    assert [i.filename for i in infos] == [member], [i.filename for i in infos]
    assert (infos[0].external_attr >> 16) & 0o777 == 0o755, oct(infos[0].external_attr >> 16)
    assert z.read(member) == open(binary, "rb").read(), "the packed binary differs"
PY
python3 -c 'import json,sys; m=json.load(open(sys.argv[1])); assert m == {"version": 1, "metadata": {"protocol_versions": ["5.0"]}}, m' \
  "$tmp/a/${name}_manifest.json"

# Installed into a filesystem mirror in the hosts' layout, runnable.
bash "$src/scripts/install.sh" --dist "$tmp/a" "$tmp/mirror" > /dev/null
installed=$tmp/mirror/registry.terraform.io/vantora/vantora/$version/linux_amd64/terraform-provider-vantora_v$version
[ -x "$installed" ] || fail "not installed at $installed"
cmp -s "$installed" "$bin" || fail "the installed binary differs from the packed one"

# A network mirror's files: the version offered, the archive with its hashes.
bash "$src/scripts/install.sh" --network --dist "$tmp/a" "$tmp/net" > /dev/null
python3 - "$tmp/net/registry.terraform.io/vantora/vantora" "$version" "$tmp/a/${name}_SHA256SUMS" <<'PY'
import json, os, sys
d, version, sums = sys.argv[1:4]
assert json.load(open(os.path.join(d, "index.json"))) == {"versions": {version: {}}}
archive = json.load(open(os.path.join(d, version + ".json")))["archives"]["linux_amd64"]
assert os.path.exists(os.path.join(d, archive["url"])), archive
zh = [l.split()[0] for l in open(sums) if l.split()[1].endswith("_linux_amd64.zip")]
assert "zh:" + zh[0] in archive["hashes"], archive
assert any(h.startswith("h1:") for h in archive["hashes"]), archive
PY

# A changed byte in the archive: refused before anything is installed.
cp -r "$tmp/a" "$tmp/bad"
printf 'X' | dd of="$tmp/bad/${name}_linux_amd64.zip" bs=1 seek=100 conv=notrunc 2> /dev/null
if bash "$src/scripts/install.sh" --dist "$tmp/bad" "$tmp/mirror2" 2> "$tmp/err"; then
  fail "a tampered archive was installed"
fi
grep -q "does not match" "$tmp/err" || fail "no word about the mismatch: $(cat "$tmp/err")"
[ ! -e "$tmp/mirror2" ] || fail "a tampered archive left files behind"
# A binary for another machine than the archive's platform is refused.
if bash "$src/scripts/release.sh" --binary "arm64=$bin" --out "$tmp/wrong" 2> "$tmp/err"; then
  fail "an amd64 binary was released as linux_arm64"
fi
grep -q "not a program for arm64" "$tmp/err" || fail "no word about the machine: $(cat "$tmp/err")"
[ ! -e "$tmp/wrong" ] || fail "a refused release left files behind"

arm=${VANTORA_ARM64_BINARY:-}
if [ -z "$arm" ]; then
  echo "release checks passed ($version; linux_arm64 not checked: VANTORA_ARM64_BINARY is not set)"
  exit 0
fi
# Both platforms: one archive each, both in SHA256SUMS, reproducible, installed side by side in a
# filesystem mirror and listed in a network mirror; a host computes its lock file hashes for both.
for out in both both2; do
  bash "$src/scripts/release.sh" --binary "$bin" --binary "arm64=$arm" --out "$tmp/$out" > /dev/null
done
for f in "${name}_linux_amd64.zip" "${name}_linux_arm64.zip" "${name}_SHA256SUMS"; do
  cmp -s "$tmp/both/$f" "$tmp/both2/$f" || fail "$f differs between two packings"
done
[ "$(awk '{ print $2 }' "$tmp/both/${name}_SHA256SUMS" | paste -sd' ')" = \
  "${name}_linux_amd64.zip ${name}_linux_arm64.zip ${name}_manifest.json" ] ||
  fail "SHA256SUMS lists $(awk '{ print $2 }' "$tmp/both/${name}_SHA256SUMS" | paste -sd' ')"
cmp -s "$tmp/both/${name}_linux_amd64.zip" "$tmp/a/${name}_linux_amd64.zip" ||
  fail "the amd64 archive changed with an arm64 one beside it"
bash "$src/scripts/install.sh" --dist "$tmp/both" "$tmp/mirror-arm" > /dev/null
[ ! -e "$tmp/mirror-arm/registry.terraform.io/vantora/vantora/$version/linux_arm64" ] ||
  fail "this machine's install put linux_arm64 into the mirror"
bash "$src/scripts/install.sh" --platform all --dist "$tmp/both" "$tmp/mirror-both" > /dev/null
for platform in linux_amd64 linux_arm64; do
  f=$tmp/mirror-both/registry.terraform.io/vantora/vantora/$version/$platform/terraform-provider-vantora_v$version
  [ -x "$f" ] || fail "$platform not installed at $f"
done
readelf -h "$tmp/mirror-both/registry.terraform.io/vantora/vantora/$version/linux_arm64/terraform-provider-vantora_v$version" |
  grep -q "Machine: *AArch64" || fail "the linux_arm64 binary is not an AArch64 program"
bash "$src/scripts/install.sh" --network --dist "$tmp/both" "$tmp/net-both" > /dev/null
python3 - "$tmp/net-both/registry.terraform.io/vantora/vantora/$version.json" "$tmp/both/${name}_SHA256SUMS" <<'PY'
import json, sys
archives = json.load(open(sys.argv[1]))["archives"]
sums = {l.split()[1]: l.split()[0] for l in open(sys.argv[2])}
assert sorted(archives) == ["linux_amd64", "linux_arm64"], archives
for platform, a in archives.items():
    assert "zh:" + sums[a["url"]] in a["hashes"], (platform, a)
PY
if command -v terraform > /dev/null; then
  mkdir "$tmp/lock"
  printf 'terraform {\n  required_providers {\n    vantora = { source = "vantora/vantora", version = "%s" }\n  }\n}\n' \
    "$version" > "$tmp/lock/main.tf"
  (cd "$tmp/lock" && TF_CLI_CONFIG_FILE=/dev/null terraform providers lock -no-color \
    -fs-mirror="$tmp/mirror-both" -platform=linux_amd64 -platform=linux_arm64 > "$tmp/lock.out" 2>&1) ||
    fail "terraform providers lock on both platforms: $(cat "$tmp/lock.out")"
  [ "$(grep -c '"h1:' "$tmp/lock/.terraform.lock.hcl")" = 2 ] ||
    fail "the lock file has not one hash per platform: $(cat "$tmp/lock/.terraform.lock.hcl")"
fi
echo "release checks passed ($version; linux_amd64 and linux_arm64)"

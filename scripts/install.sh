#!/usr/bin/env bash
# Installs a release made by scripts/release.sh where hosts (terraform, tofu) find providers.
#
#   scripts/install.sh [--dist DIR] [--version VERSION] [MIRROR]
#     A filesystem mirror in the hosts' unpacked layout:
#       MIRROR/registry.terraform.io/vantora/vantora/VERSION/linux_amd64/terraform-provider-vantora_vVERSION
#     MIRROR defaults to ~/.terraform.d/plugins, the mirror a host looks in without any
#     configuration (the "implied local mirror"); another one is named in the CLI configuration
#     (provider_installation { filesystem_mirror { path = "MIRROR" } }).
#   scripts/install.sh --network [--dist DIR] [--version VERSION] DIR
#     The static files of a network mirror under DIR, to be served over HTTPS:
#       DIR/registry.terraform.io/vantora/vantora/index.json     versions offered
#       DIR/registry.terraform.io/vantora/vantora/VERSION.json   archive and hashes per platform
#       DIR/registry.terraform.io/vantora/vantora/terraform-provider-vantora_VERSION_linux_amd64.zip
#     (provider_installation { network_mirror { url = "https://.../" } }).
#   --dist DIR       the release's directory (default dist/)
#   --version V      the release to install (default: the project version of CMakeLists.txt)
#
# The archive is checked against the release's SHA256SUMS first, and SHA256SUMS against its
# signature when the release has one (the signer's public key must be in GnuPG's keyring).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=$root/dist
version=
network=false
target=
while [ $# -gt 0 ]; do
  case "$1" in
    --dist) dist=${2:?--dist needs a directory}; shift 2 ;;
    --version) version=${2:?--version needs a version}; shift 2 ;;
    --network) network=true; shift ;;
    -*) echo "usage: $0 [--network] [--dist DIR] [--version VERSION] [DIR]" >&2; exit 2 ;;
    *) [ -z "$target" ] || { echo "one directory only" >&2; exit 2; }; target=$1; shift ;;
  esac
done
if [ -z "$version" ]; then
  version=$(sed -n 's/^project(terraform-provider-vantora VERSION \([0-9][0-9.]*\) .*/\1/p' \
    "$root/CMakeLists.txt")
fi
case "$version" in
  [0-9]*.[0-9]*.[0-9]*) ;;
  *) echo "not a release version: \"$version\"" >&2; exit 2 ;;
esac
if $network && [ -z "$target" ]; then
  echo "--network needs the directory to write the mirror's files into" >&2
  exit 2
fi
[ -n "$target" ] || target=${HOME:?HOME is not set}/.terraform.d/plugins

platform=linux_amd64
name=terraform-provider-vantora_${version}
zip=$dist/${name}_${platform}.zip
sums=$dist/${name}_SHA256SUMS
for f in "$zip" "$sums"; do
  [ -f "$f" ] || { echo "missing $f (run scripts/release.sh first)" >&2; exit 1; }
done
if [ -f "$sums.sig" ]; then
  gpg --batch --verify "$sums.sig" "$sums" ||
    { echo "the signature of $sums does not verify" >&2; exit 1; }
fi
expected=$(awk -v f="${name}_${platform}.zip" '$2 == f { print $1 }' "$sums")
[ -n "$expected" ] || { echo "$sums has no line for ${name}_${platform}.zip" >&2; exit 1; }
actual=$(sha256sum "$zip" | cut -d' ' -f1)
if [ "$actual" != "$expected" ]; then
  echo "$zip does not match $sums (SHA-256 $actual, expected $expected)" >&2
  exit 1
fi

provider_dir=$target/registry.terraform.io/vantora/vantora
if ! $network; then
  dest=$provider_dir/$version/$platform
  rm -rf "$dest"
  mkdir -p "$dest"
  python3 - "$zip" "$dest" <<'EOF'
import os, sys, zipfile
src, dest = sys.argv[1:3]
with zipfile.ZipFile(src) as z:
    for info in z.infolist():
        name = info.filename
        if "/" in name or name in ("", ".", ".."):
            sys.exit("unexpected member %r in %s" % (name, src))
        path = os.path.join(dest, name)
        with z.open(info) as f, open(path, "wb") as out:
            out.write(f.read())
        os.chmod(path, 0o755)
EOF
  echo "installed terraform-provider-vantora $version in $dest"
  exit 0
fi

mkdir -p "$provider_dir"
cp "$zip" "$provider_dir/"
# index.json keeps the versions already offered there; VERSION.json lists the archive with its
# hashes: "h1:" (of the unpacked files, what lock files record) and "zh:" (of the archive, the
# SHA256SUMS line).
python3 - "$provider_dir" "$version" "$platform" "${name}_${platform}.zip" "$expected" <<'EOF'
import base64, hashlib, json, os, sys, zipfile
provider_dir, version, platform, zip_name, zip_sha = sys.argv[1:6]
lines = []
with zipfile.ZipFile(os.path.join(provider_dir, zip_name)) as z:
    for name in sorted(z.namelist()):
        lines.append("%s  %s\n" % (hashlib.sha256(z.read(name)).hexdigest(), name))
h1 = "h1:" + base64.b64encode(hashlib.sha256("".join(lines).encode()).digest()).decode()
index_path = os.path.join(provider_dir, "index.json")
index = {"versions": {}}
if os.path.exists(index_path):
    with open(index_path) as f:
        index = json.load(f)
index.setdefault("versions", {})[version] = {}
with open(index_path, "w") as f:
    json.dump(index, f, indent=2, sort_keys=True)
    f.write("\n")
archives = {platform: {"url": zip_name, "hashes": [h1, "zh:" + zip_sha]}}
with open(os.path.join(provider_dir, version + ".json"), "w") as f:
    json.dump({"archives": archives}, f, indent=2, sort_keys=True)
    f.write("\n")
EOF
echo "network mirror files of terraform-provider-vantora $version in $provider_dir"

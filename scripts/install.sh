#!/usr/bin/env bash
# Installs a release made by scripts/release.sh where hosts (terraform, tofu) find providers.
#
#   scripts/install.sh [--dist DIR] [--version VERSION] [--platform LIST] [MIRROR]
#     A filesystem mirror in the hosts' unpacked layout:
#       MIRROR/registry.terraform.io/vantora/vantora/VERSION/linux_amd64/terraform-provider-vantora_vVERSION
#     MIRROR defaults to ~/.terraform.d/plugins, the mirror a host looks in without any
#     configuration (the "implied local mirror"); another one is named in the CLI configuration
#     (provider_installation { filesystem_mirror { path = "MIRROR" } }). The platform is this
#     machine's unless --platform names others.
#   scripts/install.sh --network [--dist DIR] [--version VERSION] [--platform LIST] DIR
#     The static files of a network mirror under DIR, to be served over HTTPS:
#       DIR/registry.terraform.io/vantora/vantora/index.json     versions offered
#       DIR/registry.terraform.io/vantora/vantora/VERSION.json   archive and hashes per platform
#       DIR/registry.terraform.io/vantora/vantora/terraform-provider-vantora_VERSION_linux_amd64.zip
#     (provider_installation { network_mirror { url = "https://.../" } }), for every platform of
#     the release unless --platform names some.
#   --dist DIR       the release's directory (default dist/)
#   --version V      the release to install (default: the project version of CMakeLists.txt)
#   --platform LIST  comma-separated: linux_amd64, linux_arm64, or all (every archive of the
#                    release)
#
# Each archive is checked against the release's SHA256SUMS first, and SHA256SUMS against its
# signature when the release has one (the signer's public key must be in GnuPG's keyring):
# nothing is installed unless all of them match.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=$root/dist
version=
network=false
target=
platforms=
while [ $# -gt 0 ]; do
  case "$1" in
    --dist) dist=${2:?--dist needs a directory}; shift 2 ;;
    --version) version=${2:?--version needs a version}; shift 2 ;;
    --network) network=true; shift ;;
    --platform) platforms=${2:?--platform needs a list}; shift 2 ;;
    -*) echo "usage: $0 [--network] [--dist DIR] [--version VERSION] [--platform LIST] [DIR]" >&2
        exit 2 ;;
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

name=terraform-provider-vantora_${version}
sums=$dist/${name}_SHA256SUMS
[ -f "$sums" ] || { echo "missing $sums (run scripts/release.sh first)" >&2; exit 1; }
if [ -f "$sums.sig" ]; then
  gpg --batch --verify "$sums.sig" "$sums" ||
    { echo "the signature of $sums does not verify" >&2; exit 1; }
fi
# The platforms: named, all the release has, or this machine's.
released=$(sed -n "s/^[0-9a-f]\{64\}  ${name}_\(linux_[a-z0-9]*\)\.zip\$/\1/p" "$sums" | sort -u)
if [ "$platforms" = all ] || { [ -z "$platforms" ] && $network; }; then
  platforms=$(echo "$released" | paste -sd,)
elif [ -z "$platforms" ]; then
  case "$(uname -m)" in
    x86_64) platforms=linux_amd64 ;;
    aarch64 | arm64) platforms=linux_arm64 ;;
    *) echo "no release for this machine ($(uname -m)); name one with --platform" >&2; exit 2 ;;
  esac
fi
IFS=, read -r -a platform_list <<< "$platforms"
[ "${#platform_list[@]}" -gt 0 ] || { echo "$sums lists no archive" >&2; exit 1; }
declare -A expected=()
for platform in "${platform_list[@]}"; do
  [[ $platform =~ ^linux_[a-z0-9]+$ ]] || { echo "not a platform: \"$platform\"" >&2; exit 2; }
  zip=$dist/${name}_${platform}.zip
  expected[$platform]=$(awk -v f="${name}_${platform}.zip" '$2 == f { print $1 }' "$sums")
  [ -n "${expected[$platform]}" ] ||
    { echo "$sums has no line for ${name}_${platform}.zip (the release has:" \
        "$(echo "$released" | paste -sd' '))" >&2; exit 1; }
  [ -f "$zip" ] || { echo "missing $zip (run scripts/release.sh first)" >&2; exit 1; }
  actual=$(sha256sum "$zip" | cut -d' ' -f1)
  if [ "$actual" != "${expected[$platform]}" ]; then
    echo "$zip does not match $sums (SHA-256 $actual, expected ${expected[$platform]})" >&2
    exit 1
  fi
done

provider_dir=$target/registry.terraform.io/vantora/vantora
if ! $network; then
  for platform in "${platform_list[@]}"; do
    dest=$provider_dir/$version/$platform
    rm -rf "$dest"
    mkdir -p "$dest"
    python3 - "$dist/${name}_${platform}.zip" "$dest" <<'EOF'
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
    echo "installed terraform-provider-vantora $version ($platform) in $dest"
  done
  exit 0
fi

mkdir -p "$provider_dir"
archives=()
for platform in "${platform_list[@]}"; do
  cp "$dist/${name}_${platform}.zip" "$provider_dir/"
  archives+=("$platform" "${name}_${platform}.zip" "${expected[$platform]}")
done
# index.json keeps the versions already offered there; VERSION.json lists each archive with its
# hashes: "h1:" (of the unpacked files, what lock files record) and "zh:" (of the archive, the
# SHA256SUMS line), and keeps the platforms of that version installed there before.
python3 - "$provider_dir" "$version" "${archives[@]}" <<'EOF'
import base64, hashlib, json, os, sys, zipfile
provider_dir, version, rest = sys.argv[1], sys.argv[2], sys.argv[3:]
def load(path, default):
    if os.path.exists(path):
        with open(path) as f:
            return json.load(f)
    return default
def save(path, value):
    with open(path, "w") as f:
        json.dump(value, f, indent=2, sort_keys=True)
        f.write("\n")
index_path = os.path.join(provider_dir, "index.json")
index = load(index_path, {"versions": {}})
index.setdefault("versions", {})[version] = {}
save(index_path, index)
version_path = os.path.join(provider_dir, version + ".json")
listing = load(version_path, {"archives": {}})
for platform, zip_name, zip_sha in zip(rest[0::3], rest[1::3], rest[2::3]):
    lines = []
    with zipfile.ZipFile(os.path.join(provider_dir, zip_name)) as z:
        for name in sorted(z.namelist()):
            lines.append("%s  %s\n" % (hashlib.sha256(z.read(name)).hexdigest(), name))
    h1 = "h1:" + base64.b64encode(hashlib.sha256("".join(lines).encode()).digest()).decode()
    listing.setdefault("archives", {})[platform] = {"url": zip_name,
                                                    "hashes": [h1, "zh:" + zip_sha]}
save(version_path, listing)
EOF
echo "network mirror files of terraform-provider-vantora $version" \
  "($(IFS=,; echo "${platform_list[*]}")) in $provider_dir"

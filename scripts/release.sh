#!/usr/bin/env bash
# Builds the Release plug-in and writes a release of it into dist/ the way hosts and registries
# expect one (VERSION is the project version of CMakeLists.txt, which the binary reports):
#   terraform-provider-vantora_VERSION_linux_amd64.zip   the binary as terraform-provider-vantora_vVERSION
#   terraform-provider-vantora_VERSION_manifest.json     the plug-in protocol versions it serves
#   terraform-provider-vantora_VERSION_SHA256SUMS        SHA-256 of the two files above
#   terraform-provider-vantora_VERSION_SHA256SUMS.sig    detached GnuPG signature of SHA256SUMS,
#                                                        when VANTORA_SIGNING_KEY names a key
# The archive is reproducible: the same binary always gives the same bytes (fixed time stamps,
# modes and order).
#
#   scripts/release.sh [--binary PATH] [--out DIR]
#     --binary PATH  pack this plug-in instead of building one (the tests pack their build's)
#     --out DIR      write the release there instead of dist/
# Environment: VANTORA_SIGNING_KEY (a GnuPG key id or e-mail address), JOBS (build jobs, 3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
binary=
out=$root/dist
while [ $# -gt 0 ]; do
  case "$1" in
    --binary) binary=${2:?--binary needs a path}; shift 2 ;;
    --out) out=${2:?--out needs a directory}; shift 2 ;;
    *) echo "usage: $0 [--binary PATH] [--out DIR]" >&2; exit 2 ;;
  esac
done

project_version=$(sed -n 's/^project(terraform-provider-vantora VERSION \([0-9][0-9.]*\) .*/\1/p' \
  "$root/CMakeLists.txt")
[ -n "$project_version" ] || { echo "no project version in CMakeLists.txt" >&2; exit 1; }

if [ -z "$binary" ]; then
  build=$root/build-release
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTORA_TESTS=OFF \
    -DVANTORA_BENCH=OFF
  cmake --build "$build" --target terraform-provider-vantora -j "${JOBS:-3}"
  binary=$build/src/terraform-provider-vantora
fi
[ -x "$binary" ] || { echo "not an executable: $binary" >&2; exit 1; }

# The version the binary was built with must be the one being released (no stale build).
reported=$(env -u TF_PLUGIN_MAGIC_COOKIE "$binary" --version)
version=${reported#terraform-provider-vantora }
if [ "$version" != "$project_version" ]; then
  echo "$binary reports \"$reported\", CMakeLists.txt has version $project_version" >&2
  exit 1
fi

name=terraform-provider-vantora_${version}
zip_name=${name}_linux_amd64.zip
mkdir -p "$out"
rm -f "$out/$zip_name" "$out/${name}_manifest.json" "$out/${name}_SHA256SUMS" \
  "$out/${name}_SHA256SUMS.sig"

# One member, the binary under its versioned name, with a fixed time stamp (1980-01-01, the
# first date zip can hold), mode 0755 and no extra fields.
python3 - "$binary" "$out/$zip_name" "terraform-provider-vantora_v${version}" <<'EOF'
import sys, zipfile
src, dst, member = sys.argv[1:4]
info = zipfile.ZipInfo(member, date_time=(1980, 1, 1, 0, 0, 0))
info.create_system = 3  # Unix, so that the mode below counts
info.external_attr = (0o100755 & 0xFFFF) << 16
info.compress_type = zipfile.ZIP_DEFLATED
with open(src, "rb") as f:
    data = f.read()
with zipfile.ZipFile(dst, "w") as z:
    z.writestr(info, data, compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
EOF

# Hosts speak protocol 5 with this plug-in (framework/handshake.h).
printf '{\n  "version": 1,\n  "metadata": {\n    "protocol_versions": ["5.0"]\n  }\n}\n' \
  > "$out/${name}_manifest.json"

(cd "$out" && sha256sum "$zip_name" "${name}_manifest.json" > "${name}_SHA256SUMS")

if [ -n "${VANTORA_SIGNING_KEY:-}" ]; then
  gpg --batch --yes --quiet --local-user "$VANTORA_SIGNING_KEY" --detach-sign \
    --output "$out/${name}_SHA256SUMS.sig" "$out/${name}_SHA256SUMS"
fi

echo "release $version in $out:"
(cd "$out" && ls -1 "${name}"_*)

#!/usr/bin/env bash
# Builds the Release plug-in and writes a release of it into dist/ the way hosts and registries
# expect one (VERSION is the project version of CMakeLists.txt, which the binary reports):
#   terraform-provider-vantora_VERSION_linux_amd64.zip   the binary as terraform-provider-vantora_vVERSION
#   terraform-provider-vantora_VERSION_linux_arm64.zip   the same for arm64, when asked for
#   terraform-provider-vantora_VERSION_manifest.json     the plug-in protocol versions it serves
#   terraform-provider-vantora_VERSION_SHA256SUMS        SHA-256 of the files above
#   terraform-provider-vantora_VERSION_SHA256SUMS.sig    detached GnuPG signature of SHA256SUMS,
#                                                        when VANTORA_SIGNING_KEY names a key
# The archives are reproducible: the same binary always gives the same bytes (fixed time stamps,
# modes and order). A run writes the whole release: archives of that version from an earlier
# run are removed first.
#
#   scripts/release.sh [--arch LIST] [--binary [ARCH=]PATH]... [--out DIR]
#     --arch LIST    the architectures to release, comma-separated: amd64 (the default), arm64.
#                    amd64 is built in build-release/, arm64 in build-release-arm64/ with Debian's
#                    cross compiler (cmake/aarch64-linux-gnu.cmake; scripts/install-deps.sh
#                    --arm64 installs it and the arm64 libraries)
#     --binary [ARCH=]PATH
#                    pack this plug-in for ARCH (amd64 when not given) instead of building one
#                    (the tests pack their build's); without --arch, the release holds the
#                    architectures given this way
#     --out DIR      write the release there instead of dist/
# Each binary must be an ELF program for its architecture and report the version being
# released (an arm64 one is run with qemu-aarch64 on the arm64 libraries).
# Environment: VANTORA_SIGNING_KEY (a GnuPG key id or e-mail address), JOBS (build jobs, 3),
# VANTORA_ARM64_SYSROOT (the arm64 libraries, /opt/vantora/sysroot-arm64).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/dist
archs=
declare -A binaries=()
usage() {
  echo "usage: $0 [--arch amd64,arm64] [--binary [ARCH=]PATH]... [--out DIR]" >&2
  exit 2
}
known_arch() { [ "$1" = amd64 ] || [ "$1" = arm64 ]; }
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) archs=${2:?--arch needs a list}; shift 2 ;;
    --binary)
      given=${2:?--binary needs a path}
      arch=amd64
      case "$given" in *=*) arch=${given%%=*}; given=${given#*=} ;; esac
      known_arch "$arch" || { echo "unknown architecture \"$arch\" in --binary" >&2; exit 2; }
      binaries[$arch]=$given
      shift 2 ;;
    --out) out=${2:?--out needs a directory}; shift 2 ;;
    *) usage ;;
  esac
done
if [ -z "$archs" ]; then
  if [ "${#binaries[@]}" -gt 0 ]; then
    archs=$(printf '%s\n' "${!binaries[@]}" | sort | paste -sd,)
  else
    archs=amd64
  fi
fi
IFS=, read -r -a arch_list <<< "$archs"
for arch in "${arch_list[@]}"; do
  known_arch "$arch" || { echo "unknown architecture \"$arch\" (amd64, arm64)" >&2; exit 2; }
done
mapfile -t arch_list < <(printf '%s\n' "${arch_list[@]}" | sort -u)

project_version=$(sed -n 's/^project(terraform-provider-vantora VERSION \([0-9][0-9.]*\) .*/\1/p' \
  "$root/CMakeLists.txt")
[ -n "$project_version" ] || { echo "no project version in CMakeLists.txt" >&2; exit 1; }
sysroot=${VANTORA_ARM64_SYSROOT:-/opt/vantora/sysroot-arm64}

build() {  # ARCH: builds the Release plug-in for it, prints its path
  local arch=$1 build=$root/build-release extra=()
  if [ "$arch" = arm64 ]; then
    command -v aarch64-linux-gnu-g++ > /dev/null && [ -d "$sysroot/usr/include/aarch64-linux-gnu" ] ||
      { echo "no arm64 cross compiler or libraries: run scripts/install-deps.sh --arm64" >&2; return 1; }
    build=$root/build-release-arm64
    extra=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake"
           -DVANTORA_ARM64_SYSROOT="$sysroot")
  fi
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTORA_TESTS=OFF \
    -DVANTORA_BENCH=OFF "${extra[@]}" >&2 || return 1
  cmake --build "$build" --target terraform-provider-vantora -j "${JOBS:-3}" >&2 || return 1
  echo "$build/src/terraform-provider-vantora"
}

# The binary must be a program for ARCH, and run there (or under qemu-aarch64 for arm64) it
# must report the version being released (no stale or foreign build).
check() {  # ARCH BINARY
  local arch=$1 binary=$2 machine want reported
  [ -x "$binary" ] || { echo "not an executable: $binary" >&2; return 1; }
  machine=$(readelf -h "$binary" 2> /dev/null | sed -n 's/^ *Machine: *//p')
  case "$arch" in
    amd64) want="Advanced Micro Devices X86-64" ;;
    arm64) want="AArch64" ;;
  esac
  [ "$machine" = "$want" ] ||
    { echo "$binary is not a program for $arch (ELF machine: \"${machine:-none}\")" >&2; return 1; }
  if [ "$arch" = "$(dpkg --print-architecture 2> /dev/null || echo amd64)" ]; then
    reported=$(env -u TF_PLUGIN_MAGIC_COOKIE "$binary" --version)
  elif [ "$arch" = arm64 ] && command -v qemu-aarch64 > /dev/null &&
       [ -e "$sysroot/lib/ld-linux-aarch64.so.1" ]; then
    reported=$(env -u TF_PLUGIN_MAGIC_COOKIE qemu-aarch64 -L "$sysroot" "$binary" --version)
  else
    echo "cannot run $binary to read its version: install qemu-user and the arm64 libraries" \
      "(scripts/install-deps.sh --arm64)" >&2
    return 1
  fi
  if [ "${reported#terraform-provider-vantora }" != "$project_version" ]; then
    echo "$binary reports \"$reported\", CMakeLists.txt has version $project_version" >&2
    return 1
  fi
}

for arch in "${arch_list[@]}"; do
  [ -n "${binaries[$arch]:-}" ] || binaries[$arch]=$(build "$arch")
  check "$arch" "${binaries[$arch]}"
done

version=$project_version
name=terraform-provider-vantora_${version}
mkdir -p "$out"
rm -f "$out/${name}"_*.zip "$out/${name}_manifest.json" "$out/${name}_SHA256SUMS" \
  "$out/${name}_SHA256SUMS.sig"

# One member, the binary under its versioned name, with a fixed time stamp (1980-01-01, the
# first date zip can hold), mode 0755 and no extra fields.
zips=()
for arch in "${arch_list[@]}"; do
  zip_name=${name}_linux_${arch}.zip
  python3 - "${binaries[$arch]}" "$out/$zip_name" "terraform-provider-vantora_v${version}" <<'EOF'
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
  zips+=("$zip_name")
done

# Hosts speak protocol 5 with this plug-in (framework/handshake.h).
printf '{\n  "version": 1,\n  "metadata": {\n    "protocol_versions": ["5.0"]\n  }\n}\n' \
  > "$out/${name}_manifest.json"

(cd "$out" && sha256sum "${zips[@]}" "${name}_manifest.json" > "${name}_SHA256SUMS")

if [ -n "${VANTORA_SIGNING_KEY:-}" ]; then
  gpg --batch --yes --quiet --local-user "$VANTORA_SIGNING_KEY" --detach-sign \
    --output "$out/${name}_SHA256SUMS.sig" "$out/${name}_SHA256SUMS"
fi

echo "release $version in $out:"
(cd "$out" && ls -1 "${name}"_*)

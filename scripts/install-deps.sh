#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
#   scripts/install-deps.sh          those packages (what scripts/test.sh and CI run)
#   scripts/install-deps.sh --arm64  also what a linux_arm64 release needs (opt-in): Debian's cross
#                                    compiler and qemu-user, and Debian's arm64 library packages
#                                    unpacked into VANTORA_ARM64_SYSROOT (by default
#                                    /opt/vantora/sysroot-arm64) for cmake/aarch64-linux-gnu.cmake
set -euo pipefail
arm64=false
case "${1:-}" in
  "") ;;
  --arm64) arm64=true ;;
  *) echo "usage: $0 [--arm64]" >&2; exit 2 ;;
esac
pkgs=(
  build-essential g++ cmake ninja-build pkg-config git ca-certificates openssl
  libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc
  libcurl4-openssl-dev libssl-dev zlib1g-dev libre2-dev
  nlohmann-json3-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-format
  python3 python3-libcloud
  gnupg
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# node and npm for the JavaScript client's interop test: Debian's packages, unless the machine
# already has both (from any source).
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
# The cross compiler and an emulator that runs the arm64 plug-in's --version: packages of this
# machine's own architecture, which change none of its installed packages. qemu-user's binfmt
# registration (qemu-user-binfmt, a recommendation) is left out: qemu-aarch64 is run by name.
if $arm64; then
  for p in g++-aarch64-linux-gnu qemu-user; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
$arm64 || exit 0

# The arm64 libraries are not installed as this machine's packages (multiarch, dpkg
# --add-architecture arm64): a Multi-Arch: same library must have the same version for both
# architectures, so apt would upgrade the amd64 C library, OpenSSL, zlib and their headers to the
# archive's newest at the same time, under every build tree of the machine. Instead a private apt
# (its own lists, cache and an empty package status, for arm64 only, from this machine's Debian
# sources) downloads the packages with their dependencies, and they are unpacked into a directory
# of their own, which the toolchain file gives the compiler as its sysroot. Nothing of the
# machine's own packages changes.
sysroot=${VANTORA_ARM64_SYSROOT:-/opt/vantora/sysroot-arm64}
arm64_pkgs=(
  libc6-dev libstdc++-12-dev
  libgrpc++-dev libprotobuf-dev libcurl4-openssl-dev libssl-dev zlib1g-dev libre2-dev
  nlohmann-json3-dev libcpp-httplib-dev
)
work=$(mktemp -d)
chmod 0755 "$work"  # for the _apt user
trap '$SUDO rm -rf "$work"' EXIT
mkdir -p "$work/state/lists/partial" "$work/cache/archives/partial" "$work/root"
touch "$work/status"
# apt downloads as its _apt user where it exists.
if id _apt >/dev/null 2>&1; then
  $SUDO chown -R _apt "$work/state/lists" "$work/cache/archives/partial"
fi
apt_arm64=(-o APT::Architecture=arm64 -o APT::Architectures::=arm64 -o "Dir::State=$work/state"
  -o "Dir::State::status=$work/status" -o "Dir::Cache=$work/cache" -o Debug::NoLocking=1)
$SUDO apt-get "${apt_arm64[@]}" update -qq
$SUDO apt-get "${apt_arm64[@]}" install -y -qq --download-only --no-install-recommends \
  "${arm64_pkgs[@]}"
for deb in "$work"/cache/archives/*.deb; do
  dpkg-deb -x "$deb" "$work/root"
  dpkg-deb -W --showformat='${Package} ${Version}\n' "$deb" >> "$work/root/packages.txt"
done
# Absolute links (libz.so -> /lib/aarch64-linux-gnu/libz.so.1...) would point into this machine.
find "$work/root" -type l -lname '/*' | while read -r link; do
  ln -sfr "$work/root$(readlink "$link")" "$link"
done
sort -o "$work/root/packages.txt" "$work/root/packages.txt"
$SUDO mkdir -p "$(dirname "$sysroot")"
$SUDO rm -rf "$sysroot.old"
[ ! -e "$sysroot" ] || $SUDO mv "$sysroot" "$sysroot.old"
$SUDO mv "$work/root" "$sysroot"
$SUDO rm -rf "$sysroot.old"
echo "arm64 libraries ($(wc -l < "$sysroot/packages.txt") Debian packages, listed in" \
  "$sysroot/packages.txt) in $sysroot"

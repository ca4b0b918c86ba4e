#!/bin/sh
# Installs from Debian's archive what building pmwarden needs, when it is missing; with
# --tests, also what its tests need.
set -eu
packages="cmake g++ make libxcb1-dev"
if [ "${1:-}" = --tests ]; then
  packages="$packages libgtest-dev libbenchmark-dev xvfb xdotool dosbox dosfstools mtools
    clang libclang-rt-14-dev clang-format clang-tidy groff-base man-db hyperfine time strace
    kitty xterm bindfs fuse3 lintian x11-utils x11-apps qemu-system-x86"
  packages="$packages ansible-core desktop-file-utils"  # the playbook's and the desktop entry's tests
fi
missing=""
for package in $packages; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing="$missing $package"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages:$missing (run as root, or install them with apt-get)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
# shellcheck disable=SC2086
apt-get install -y -q --no-install-recommends $missing

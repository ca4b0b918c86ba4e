#!/bin/sh
# Installs from Debian's archive what building pmwarden needs, when it is missing; with
# --tests, also what scripts/test.sh needs, and the optional packages of the tests that are
# skipped without them (terminal emulators, X11, DOS emulators, QEMU, FUSE, lintian, and node
# with npm for DOSBox-X). As root it installs all that is missing; as another user it names
# what is missing and fails only for a package that is not optional.
set -eu
required="cmake g++ make libxcb1-dev"
optional=""
case "${1:-}" in
  "") ;;
  --tests)
    required="$required libgtest-dev libbenchmark-dev clang libclang-rt-14-dev clang-format
      clang-tidy groff-base man-db hyperfine time strace"
    optional="xvfb xdotool dosbox dosfstools mtools kitty xterm bindfs fuse3 lintian x11-utils
      x11-apps qemu-system-x86 nodejs npm ansible-core desktop-file-utils"
    ;;
  *)
    echo "install-deps.sh: unknown argument \"$1\" (it takes --tests or nothing)" >&2
    exit 2
    ;;
esac
# The packages of the list that are not installed. (npm also comes with NodeSource's nodejs,
# which Debian's npm package would conflict with: a working npm counts.)
missing_of() {
  for package in $1; do
    [ "$package" = npm ] && command -v npm >/dev/null && continue
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      printf ' %s' "$package"
  done
}
missing_required=$(missing_of "$required")
missing_optional=$(missing_of "$optional")
[ -z "$missing_required$missing_optional" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  [ -z "$missing_optional" ] ||
    echo "optional packages missing:$missing_optional (the tests that need them are skipped)" >&2
  [ -z "$missing_required" ] && exit 0
  echo "missing packages:$missing_required (run as root, or install them with apt-get)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
# shellcheck disable=SC2086
apt-get install -y -q --no-install-recommends $missing_required $missing_optional

#!/usr/bin/env bash
# Installs what building (and, with --tests, testing) the recorder needs on Debian 12,
# then fetches JUCE. With --arm64 also the cross compiler, the arm64 libraries and qemu
# (scripts/arm64.sh). Safe to run again: it installs only what is missing.
#
# Run it as yourself: sudo is asked for (once) only when packages are missing, and
# everything else it makes belongs to you.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
say() { printf '[setup] %s\n' "$*"; }

build_packages=(g++ cmake make pkg-config ccache ca-certificates
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev libxinerama-dev
    libxrandr-dev libxcursor-dev libpng-dev libjpeg-dev zlib1g-dev fonts-dejavu-core
    python3 dpkg-dev file patch debian-archive-keyring)
test_packages=(googletest libgtest-dev xvfb xauth openbox xdotool x11-utils imagemagick alsa-utils sox strace faketime
    desktop-file-utils appstream lintian libsystemd-dev dbus-daemon)

# Both architectures of a multiarch library must carry the same version, so apt may
# upgrade a few amd64 libraries along the way.
arm64_packages=(crossbuild-essential-arm64 qemu-user
    libc6:arm64 libstdc++6:arm64
    libasound2-dev:arm64 libfreetype-dev:arm64 libfontconfig1-dev:arm64 libx11-dev:arm64
    libxext-dev:arm64 libxinerama-dev:arm64 libxrandr-dev:arm64 libxcursor-dev:arm64
    libpng-dev:arm64 libjpeg-dev:arm64 zlib1g-dev:arm64 libgtest-dev:arm64)

packages=("${build_packages[@]}")
arm64=0
for option in "$@"; do
    case "$option" in
        --tests) packages+=("${test_packages[@]}") ;;
        --arm64) packages+=("${arm64_packages[@]}"); arm64=1 ;;
        *) say "unknown option $option (known: --tests, --arm64)"; exit 2 ;;
    esac
done

SUDO=()
[ "$(id -u)" -eq 0 ] || SUDO=(sudo)
apt_get() { "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"; }

added_architecture=0
if [ $arm64 = 1 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    say "adding the arm64 architecture to dpkg"
    "${SUDO[@]}" dpkg --add-architecture arm64
    added_architecture=1
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ] || [ $added_architecture = 1 ]; then
    say "installing: ${missing[*]}"
    apt_get update
    apt_get install -y --no-install-recommends "${missing[@]}"
else
    say "all packages present"
fi

bash "$root/scripts/fetch-juce.sh"

#!/usr/bin/env bash
# Installs what building (and, with --tests, testing) the recorder needs on Debian 12,
# then fetches JUCE. Safe to run again: it installs only what is missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
say() { printf '[setup] %s\n' "$*"; }

build_packages=(g++ cmake make pkg-config ccache ca-certificates
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev libxinerama-dev
    libxrandr-dev libxcursor-dev libpng-dev libjpeg-dev zlib1g-dev fonts-dejavu-core
    python3 dpkg-dev file patch debian-archive-keyring)
test_packages=(googletest libgtest-dev xvfb xauth openbox xdotool x11-utils imagemagick alsa-utils sox strace faketime
    desktop-file-utils appstream libsystemd-dev dbus-daemon)

packages=("${build_packages[@]}")
[ "${1:-}" = "--tests" ] && packages+=("${test_packages[@]}")

SUDO=()
[ "$(id -u)" -eq 0 ] || SUDO=(sudo)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    say "installing: ${missing[*]}"
    "${SUDO[@]}" apt-get update
    "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
else
    say "all packages present"
fi

bash "$root/scripts/fetch-juce.sh"

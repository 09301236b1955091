#!/usr/bin/env bash
# Fetches JUCE 8.0.6 (Debian's juce-modules-source-data 8.0.6+ds-2) into third_party/juce.
# Uses the system's package when apt offers that exact version; otherwise downloads the
# package through a private apt configuration that reuses the archive the machine's own
# apt sources already name, checks its SHA-256 and unpacks it. The system's apt
# configuration is never changed. Idempotent.
set -euo pipefail

PKG=juce-modules-source-data
VERSION=8.0.6+ds-2
SHA256=ecc4a578b6927a59b7805839a955697242a4848a66fbe9ac99c9405cb7df3b91
SUITE=trixie

root=$(cd "$(dirname "$0")/.." && pwd)
dest="$root/third_party/juce"
modules="$dest/usr/share/juce/modules"
say() { printf '[fetch-juce] %s\n' "$*"; }

if [ -f "$dest/.version" ] && [ "$(cat "$dest/.version")" = "$VERSION" ] && [ -d "$modules/juce_core" ]; then
    say "JUCE $VERSION already in $modules"
    exit 0
fi

if [ "$(dpkg-query -W -f='${Version}' "$PKG" 2>/dev/null || true)" = "$VERSION" ] \
   || apt-cache madison "$PKG" 2>/dev/null | awk '{print $3}' | grep -qx "$VERSION"; then
    say "apt offers $PKG $VERSION: installing it"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "$PKG=$VERSION"
    mkdir -p "$dest/usr/share/juce"
    ln -sfn /usr/share/juce/modules "$modules"
    echo "$VERSION" > "$dest/.version"
    exit 0
fi

# The archive address the machine already uses (deb822 or one-line sources).
archive=$( (grep -h -E '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}';
            grep -h -E '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
            sed -E 's/\[[^]]*\]//' | awk '{print $2}') |
          grep -v -E 'security|updates' | grep -E '/debian/?$' | head -n 1 || true)
[ -n "$archive" ] || { say "no Debian archive found in the machine's apt sources"; exit 1; }
say "downloading $PKG $VERSION from $archive ($SUITE) through a private apt state"

work="$root/third_party/.apt"
rm -rf "$work"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/etc/preferences.d" "$work/dl"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
arch=$(dpkg --print-architecture)
echo "deb [arch=$arch signed-by=$keyring] $archive $SUITE main" > "$work/etc/sources.list"
: > "$work/status"
opts=(-o Dir::Etc::SourceList="$work/etc/sources.list" -o Dir::Etc::SourceParts=/dev/null
      -o Dir::Etc::Preferences="$work/etc/preferences" -o Dir::Etc::PreferencesParts="$work/etc/preferences.d"
      -o Dir::State="$work" -o Dir::State::Lists="$work/lists" -o Dir::State::status="$work/status"
      -o Dir::Cache="$work/cache" -o APT::Architecture="$arch" -o APT::Architectures::="$arch"
      -o Acquire::Languages=none -o Debug::NoLocking=1)
# A mirror in mid-sync can serve a stale index once; try a few times.
for attempt in 1 2 3; do
    apt-get "${opts[@]}" -o APT::Sandbox::User=root update && break
    [ "$attempt" = 3 ] && { say "apt-get update failed"; exit 1; }
    sleep 5
done
(cd "$work/dl" && apt-get "${opts[@]}" -o APT::Sandbox::User=root download "$PKG=$VERSION")
deb=$(ls "$work/dl"/*.deb)
actual=$(sha256sum "$deb" | awk '{print $1}')
if [ "$actual" != "$SHA256" ]; then
    say "SHA-256 mismatch for $deb: $actual"
    exit 1
fi
say "SHA-256 verified"
rm -rf "$dest.tmp"
mkdir -p "$dest.tmp"
dpkg-deb -x "$deb" "$dest.tmp"
echo "$VERSION" > "$dest.tmp/.version"
rm -rf "$dest"
mv "$dest.tmp" "$dest"
rm -rf "$work"
say "JUCE $VERSION unpacked into $modules"

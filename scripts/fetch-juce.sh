#!/usr/bin/env bash
# Fetches JUCE 8.0.6 (Debian's juce-modules-source-data 8.0.6+ds-2) into third_party/juce
# and applies the project's fixes to it (patches/juce/*.patch, in name order).
# Uses the system's package when apt offers that exact version (its modules are copied, so
# /usr/share/juce is never changed); otherwise downloads the package through a private apt
# configuration that reuses the archive the machine's own apt sources already name, checks
# its SHA-256 and unpacks it. The system's apt configuration is never changed. Idempotent:
# third_party/juce/.patches records the patches applied; when they change, the modules are
# unpacked afresh (the checked .deb is kept in third_party/) and patched again.
#
# JUCE_MODULES_DIR=/path/to/JUCE/modules: a JUCE 8 copy of the user's own, used as it is
# (checked to be JUCE 8, never patched); nothing is fetched.
set -euo pipefail

PKG=juce-modules-source-data
VERSION=8.0.6+ds-2
SHA256=ecc4a578b6927a59b7805839a955697242a4848a66fbe9ac99c9405cb7df3b91
SUITE=trixie

root=$(cd "$(dirname "$0")/.." && pwd)
dest="$root/third_party/juce"
modules="$dest/usr/share/juce/modules"
kept_deb="$root/third_party/${PKG}_${VERSION}.deb"
say() { printf '[fetch-juce] %s\n' "$*"; }

# The one message for a pinned package that cannot be had; $1 says what went wrong.
give_up() {
    cat >&2 <<MSG
[fetch-juce] JUCE $VERSION is missing: $1.
[fetch-juce] The recorder is built from Debian's $PKG $VERSION (SHA-256 $SHA256),
[fetch-juce] and neither this machine's apt nor the Debian archive ($SUITE) offers it now: the archive no longer
[fetch-juce] carries that version, or could not be reached.
[fetch-juce] What to do, either:
[fetch-juce]   - point the build at another copy of JUCE 8 (its modules folder, holding juce_core/):
[fetch-juce]       JUCE_MODULES_DIR=/path/to/JUCE/modules bash scripts/run.sh    (or scripts/test.sh)
[fetch-juce]   - or download ${PKG}_${VERSION}_all.deb by hand from snapshot.debian.org, check that
[fetch-juce]     its SHA-256 is the one above, and put it at $kept_deb; then run the set-up again.
MSG
    exit 1
}

# A user's copy: JUCE 8 or one clear refusal.
if [ -n "${JUCE_MODULES_DIR:-}" ]; then
    header="$JUCE_MODULES_DIR/juce_core/system/juce_StandardHeader.h"
    if [ ! -f "$JUCE_MODULES_DIR/juce_core/juce_core.h" ] || [ ! -f "$header" ]; then
        say "JUCE_MODULES_DIR=$JUCE_MODULES_DIR holds no JUCE modules (no juce_core/juce_core.h): point it at the 'modules' folder of a JUCE 8 copy" >&2
        exit 1
    fi
    major=$(sed -n -E 's/^[[:space:]]*#define[[:space:]]+JUCE_MAJOR_VERSION[[:space:]]+([0-9]+).*/\1/p' "$header" | head -n 1)
    if [ "$major" != 8 ]; then
        say "JUCE_MODULES_DIR=$JUCE_MODULES_DIR is JUCE ${major:-of an unknown version}, not JUCE 8: point it at a JUCE 8 copy" >&2
        exit 1
    fi
    say "using the JUCE 8 copy in $JUCE_MODULES_DIR as it is; nothing fetched"
    exit 0
fi

patches=()
for p in "$root"/patches/juce/*.patch; do [ -e "$p" ] && patches+=("$p"); done
# What the marker holds: each patch's name and checksum.
wanted_marker() { for p in "${patches[@]}"; do printf '%s %s\n' "$(sha256sum < "$p" | awk '{print $1}')" "$(basename "$p")"; done; }

# Applies the patches to a fresh tree in $1 and records them.
apply_patches() {
    local tree=$1
    for p in "${patches[@]}"; do
        patch --quiet --forward -p1 -d "$tree/usr/share/juce" < "$p" \
            || { say "patch $(basename "$p") does not apply to JUCE $VERSION" >&2; exit 1; }
        say "applied $(basename "$p")"
    done
    wanted_marker > "$tree/.patches"
}

if [ -f "$dest/.version" ] && [ "$(cat "$dest/.version")" = "$VERSION" ] && [ -d "$modules/juce_core" ] \
   && [ ! -L "$modules" ] && [ "$(cat "$dest/.patches" 2>/dev/null || true)" = "$(wanted_marker)" ]; then
    say "JUCE $VERSION already in $modules, with its patches"
    exit 0
fi

# Makes $dest from the modules in $1 (a folder holding usr/share/juce), then patches them.
install_tree() {
    rm -rf "$dest.tmp"
    mkdir -p "$dest.tmp/usr/share/juce"
    cp -a "$1/usr/share/juce/modules" "$dest.tmp/usr/share/juce/"
    echo "$VERSION" > "$dest.tmp/.version"
    apply_patches "$dest.tmp"
    rm -rf "$dest"
    mv "$dest.tmp" "$dest"
    say "JUCE $VERSION in $modules"
}

sha_ok() { [ "$(sha256sum "$1" | awk '{print $1}')" = "$SHA256" ]; }

unpack_deb() {
    local tmp
    tmp=$(mktemp -d)
    dpkg-deb -x "$1" "$tmp"
    install_tree "$tmp"
    rm -rf "$tmp"
}

if [ -f "$kept_deb" ]; then
    sha_ok "$kept_deb" || give_up "$kept_deb does not have the expected SHA-256"
    say "unpacking the kept $kept_deb (SHA-256 verified)"
    unpack_deb "$kept_deb"
    exit 0
fi

if [ "$(dpkg-query -W -f='${Version}' "$PKG" 2>/dev/null || true)" = "$VERSION" ] \
   || apt-cache madison "$PKG" 2>/dev/null | awk '{print $3}' | grep -qx "$VERSION"; then
    say "apt offers $PKG $VERSION: installing it"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "$PKG=$VERSION"
    install_tree /
    exit 0
fi

# The archive address the machine already uses (deb822 or one-line sources).
archive=${VR_DEBIAN_ARCHIVE:-$( (grep -h -E '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}';
            grep -h -E '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
            sed -E 's/\[[^]]*\]//' | awk '{print $2}') |
          grep -v -E 'security|updates' | grep -E '/debian/?$' | head -n 1 || true)}
[ -n "$archive" ] || give_up "no Debian archive is named in this machine's apt sources"
say "downloading $PKG $VERSION from $archive ($SUITE) through a private apt state"

work="$root/third_party/.apt"
rm -rf "$work"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/etc/preferences.d" "$work/dl"
log="$work/apt.log"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
arch=$(dpkg --print-architecture)
echo "deb [arch=$arch signed-by=$keyring] $archive $SUITE main" > "$work/etc/sources.list"
: > "$work/status"
opts=(-o Dir::Etc::SourceList="$work/etc/sources.list" -o Dir::Etc::SourceParts=/dev/null
      -o Dir::Etc::Preferences="$work/etc/preferences" -o Dir::Etc::PreferencesParts="$work/etc/preferences.d"
      -o Dir::State="$work" -o Dir::State::Lists="$work/lists" -o Dir::State::status="$work/status"
      -o Dir::Cache="$work/cache" -o APT::Architecture="$arch" -o APT::Architectures::="$arch"
      -o Acquire::Languages=none -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
# A mirror in mid-sync can serve a stale index once; try a few times. apt's own words go to
# the log, named in the message.
for attempt in 1 2 3; do
    apt-get "${opts[@]}" update >> "$log" 2>&1 && break
    [ "$attempt" = 3 ] && give_up "the archive's index could not be read from $archive (apt's words: $log)"
    sleep "${VR_APT_RETRY_SECONDS:-5}"
done
(cd "$work/dl" && apt-get "${opts[@]}" download "$PKG=$VERSION" >> "$log" 2>&1) \
    || give_up "$archive ($SUITE) does not offer $PKG $VERSION (apt's words: $log)"
deb=$(ls "$work/dl"/*.deb)
sha_ok "$deb" || give_up "the downloaded $(basename "$deb") has SHA-256 $(sha256sum "$deb" | awk '{print $1}')"
say "SHA-256 verified"
mv "$deb" "$kept_deb"
unpack_deb "$kept_deb"
rm -rf "$work"

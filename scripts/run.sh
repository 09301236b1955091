#!/usr/bin/env bash
# Installs what is needed, builds the recorder and starts it.
#   --virtual-card   also offers two virtual capture cards for this run only (for machines
#                    without an audio interface); nothing in your home folder is changed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"

if [ "${1:-}" = "--virtual-card" ]; then
    bash "$root/scripts/build.sh" -DVR_BUILD_TESTS=OFF -DVR_BUILD_VCARD=ON
    conf="$(mktemp -d)/virtual-cards.conf"
    python3 "$root/tests/vcard/vcard.py" \
        --plugin "$root/build/tests/vcard/libasound_module_pcm_vcard.so" \
        --cards '[{"id": "vorlan_virtual_sine", "name": "Virtual Card (2 channels, sine)", "channels": 2,
                   "signal": "sine", "levels": [0.1, 0.5], "frequency": 440},
                  {"id": "vorlan_virtual_pattern", "name": "Virtual Card (12 channels, test pattern)",
                   "channels": 12}]' > "$conf"
    # ALSA reads the system configuration (and with it the user's own) and then this file.
    export ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$conf"
    printf '[run] virtual capture cards offered for this run (%s)\n' "$conf"
else
    bash "$root/scripts/build.sh" -DVR_BUILD_TESTS=OFF
fi

printf '[run] starting %s\n' "$root/build/VorlanRecorder"
exec "$root/build/VorlanRecorder"

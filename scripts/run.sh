#!/usr/bin/env bash
# Installs what is needed, builds the recorder and starts it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" -DVR_BUILD_TESTS=OFF
printf '[run] starting %s\n' "$root/build/VorlanRecorder"
exec "$root/build/VorlanRecorder"

#!/usr/bin/env bash
# Builds and runs every test: unit and process tests natively, the same again under
# AddressSanitizer and UndefinedBehaviorSanitizer and under ThreadSanitizer, then the Linux build
# for real through ALSA (a ThreadSanitizer build among its runs) and the Windows build for real
# under Wine, both against private PulseAudio null sinks.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

for preset in dev asan tsan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j 2
  ctest --preset "$preset"
done

# Both real-run checks run, whichever fails.
status=0
echo "== alsa"
scripts/alsa/check.sh || status=1

echo "== wine"
scripts/wine/check.sh || status=1
exit "$status"

#!/usr/bin/env bash
# Builds clockdrift and clockdrift-analyze and measures the default output device: 100 s of tone,
# the report as it comes, then the analysis. The report, the analysis and the plot of the run are
# kept in runs/YYYYmmdd-HHMMSS/ (report.txt, analysis.txt, plot.svg).
#
# Where no output device answers (a headless machine), it says so on standard error, starts a
# private PulseAudio null sink and measures that instead: a sink on this machine's own clock.
set -euo pipefail
repo=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

scripts/install-deps.sh run >&2
cmake --preset release >/dev/null
cmake --build --preset release -j 2 --target clockdrift clockdrift-analyze >/dev/null

# A second of silence through ALSA's default PCM: does anything play it?
device_answers() {
    head -c 192000 /dev/zero |
        timeout 10 aplay -q -t raw -f S16_LE -r 48000 -c 2 >/dev/null 2>&1
}

if ! device_answers; then
    # shellcheck source=scripts/sinks.sh
    source scripts/sinks.sh
    sinks_begin clockdrift-run
    need_alsa_pulse_plugin
    start_sink run
    export ALSA_CONFIG_PATH
    ALSA_CONFIG_PATH=$(alsa_config run)
    echo "run.sh: no output device answers here; measuring a private PulseAudio null sink" \
        "instead (it plays on this machine's own clock)" >&2
fi

out=runs/$(date +%Y%m%d-%H%M%S)
mkdir -p "$out"
status=0
build/release/clockdrift | tee "$out/report.txt" |
    build/release/analyzer/clockdrift-analyze --svg "$out/plot.svg" |
    tee "$out/analysis.txt" || status=$?
echo "run.sh: the report, the analysis and the plot are in $out/" >&2
exit "$status"

#!/usr/bin/env bash
# What a run of clockdrift costs. Prints one table:
#   1. a full 100 s run on virtual time (clockdrift-sim): wall and CPU time, median of 21 runs;
#   2. the platform calls in that run;
#   3. on virtual time, from the last data byte played to the end readings, for three cursor steps;
#   4. the Linux clockdrift through ALSA beside aplay playing the same 100 s of tone with the same
#      buffer geometry, each to a private PulseAudio null sink, side by side: CPU, voluntary
#      context switches, peak memory, and their ratio;
#   5. clockdrift-trace through ALSA beside clockdrift, side by side: CPU and their ratio;
#   6. clockdrift.exe under Wine beside silence_stream.exe, which only streams silence through the
#      same player: the same figures for both, measured side by side in one run, and their ratio.
# Parts 4 to 6 take 100 s each; --quick leaves them out.
#
# Usage: scripts/bench.sh [--quick]
set -euo pipefail
repo=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
quick=false
[[ ${1:-} == --quick ]] && quick=true

echo "building (presets dev and release) ..." >&2
for preset in dev release; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j 2 >/dev/null
done
sim=build/dev/clockdrift-sim
measure=build/dev/tools/run_measured

# field NAME LINE: the value of NAME=value in LINE.
field() { sed -E "s/.*(^| )$1=([^ ]*).*/\2/" <<<"$2"; }
row() { printf '| %-62s | %14s | %-22s |\n' "$1" "$2" "$3"; }
ms() { awk -v s="$1" 'BEGIN { printf "%.1f ms", s * 1000 }'; }

rows=()
add() { rows+=("$(row "$@")"); }

# 1. Virtual time.
virtual=$("$measure" 21 "$sim")
add "virtual-time 100 s run: wall (median of 21)" "$(ms "$(field wall_s "$virtual")")" "<= 50 ms"
add "virtual-time 100 s run: CPU (median of 21)" "$(ms "$(field cpu_s "$virtual")")" ""

# 2. Platform calls, from the simulated card's own counts.
stats=$("$sim" --stats 2>&1 >/dev/null | tr '\n' ' ')
waits=$(field waits "$stats")
wakes=$(field wakes "$stats")
notifications=$(field notifications "$stats")
add "waits" "$waits" ""
add "wakes per notification" "$(awk -v a="$wakes" -v b="$notifications" 'BEGIN { printf "%.3f", a / b }')" ""
add "waits per notification" "$(awk -v a="$waits" -v b="$notifications" 'BEGIN { printf "%.3f", a / b }')" "<= 1.05"
add "locks" "$(field locks "$stats")" ""
add "cursor reads" "$(field cursor-reads "$stats")" ""
add "status reads" "$(field status-reads "$stats")" ""

# 3. End latency. Playback starts at virtual time 0 (nothing waits before the seventh push) and the
# nominal card plays the 100 s of data in exactly 100 s, so whatever time has passed beyond 100 s
# at the end readings lies between the last data byte and them. (The run itself ends later: the
# player lets the buffer play on into silence for 500 ms before it stops.)
for step in 0 10 31.25; do
  s=$("$sim" --granularity "$step" --stats 2>&1 >/dev/null | tr '\n' ' ')
  late_ns=$(($(field end-readings-ns "$s") - 100000000000))
  add "last data byte to end readings, cursor step $step ms" \
    "$(awk -v n="$late_ns" 'BEGIN { printf "%.3f ms", n / 1e6 }')" "<= one step"
done

# 4. and 5. The Linux build through ALSA, beside aplay; clockdrift-trace beside clockdrift.
if ! $quick; then
  echo "clockdrift and aplay through ALSA, side by side, 100 s ..." >&2
  # shellcheck source=scripts/alsa/bench_alsa.sh
  source scripts/alsa/bench_alsa.sh
  alsa_rows
  echo "clockdrift-trace and clockdrift through ALSA, side by side, 100 s ..." >&2
  trace_rows
fi

# 6. Under Wine.
if ! $quick; then
  echo "clockdrift.exe and silence_stream.exe under Wine, side by side, 100 s ..." >&2
  # shellcheck source=scripts/wine/bench_wine.sh
  source scripts/wine/bench_wine.sh
  wine_rows
fi

printf '%s\n' "$(row measure value target)" "$(row -------- ----- ------)"
printf '%s\n' "${rows[@]}"

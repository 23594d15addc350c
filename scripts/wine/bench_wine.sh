# shellcheck shell=bash
# Sourced by scripts/bench.sh: clockdrift.exe and silence_stream.exe under Wine, side by side
# against one private PulseAudio null sink (scripts/wine/setup.sh), each measured whole. The Wine
# server is started first and kept up, so that neither program is charged for it.
# shellcheck source=scripts/wine/setup.sh
source scripts/wine/setup.sh

wine_rows() {
  configure_mingw >/dev/null
  cmake --build --preset mingw -j 2 >/dev/null
  local measured program silence
  # The set-up and its cleanup trap live in this subshell, which prints the two measurements and
  # nothing else.
  measured=$(
    exec 3>&1 1>&2
    wine_setup_begin clockdrift-bench
    wine_setup_prefix
    start_sink bench
    PULSE_SERVER=$(sink_server bench)
    export PULSE_SERVER
    wineserver -w
    wineserver -p
    # shellcheck disable=SC2154  # $measure: the measuring tool, set by scripts/bench.sh
    "$measure" 1 timeout 130 wine build/mingw/clockdrift.exe >"$wine_work/program" 2>/dev/null &
    sink_runs+=("$!")
    "$measure" 1 timeout 130 wine build/mingw/silence_stream.exe >"$wine_work/silence" 2>/dev/null &
    sink_runs+=("$!")
    wait "${sink_runs[@]}" || true
    cat "$wine_work/program" "$wine_work/silence" >&3
  )
  program=$(sed -n 1p <<<"$measured")
  silence=$(sed -n 2p <<<"$measured")
  add "Wine: clockdrift.exe CPU (status $(field status "$program"))" "$(ms "$(field cpu_s "$program")")" ""
  add "Wine: silence_stream.exe CPU (status $(field status "$silence"))" "$(ms "$(field cpu_s "$silence")")" ""
  add "Wine: CPU ratio clockdrift / silence_stream" \
    "$(awk -v a="$(field cpu_s "$program")" -v b="$(field cpu_s "$silence")" 'BEGIN { printf "%.3f", a / b }')" "<= 1.1"
  add "Wine: voluntary context switches, clockdrift / silence" \
    "$(field voluntary_switches "$program") / $(field voluntary_switches "$silence")" ""
  add "Wine: peak memory, clockdrift / silence" \
    "$(field peak_kib "$program") / $(field peak_kib "$silence") KiB" ""
}

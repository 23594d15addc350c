# shellcheck shell=bash
# Sourced by scripts/bench.sh: the Linux clockdrift through ALSA beside aplay playing the very same
# 100 s of tone with the same buffer geometry (periods of 3 000 frames, 16 of them: the whole
# one-second ring), each to a private PulseAudio null sink of its own (scripts/sinks.sh), side by
# side, each measured whole. The sinks' daemons are charged to neither.
alsa_rows() {
  cmake --build --preset dev -j 2 --target tone_raw >/dev/null
  local measured program aplay_cost
  measured=$(
    exec 3>&1 1>&2
    # shellcheck source=scripts/sinks.sh
    source scripts/sinks.sh
    sinks_begin clockdrift-bench-alsa
    need_alsa_pulse_plugin
    build/dev/tools/tone_raw "$sink_work/tone.raw"
    start_sink program
    start_sink aplay
    # shellcheck disable=SC2154  # $measure: the measuring tool, set by scripts/bench.sh
    ALSA_CONFIG_PATH=$(alsa_config program) "$measure" 1 timeout 130 build/release/clockdrift \
      >"$sink_work/program.cost" 2>/dev/null &
    local program_pid=$!
    ALSA_CONFIG_PATH=$(alsa_config aplay) "$measure" 1 timeout 130 aplay -q -t raw -f S16_LE \
      -r 48000 -c 2 --period-size=3000 --buffer-size=48000 "$sink_work/tone.raw" \
      >"$sink_work/aplay.cost" 2>/dev/null &
    wait "$program_pid" "$!" || true
    cat "$sink_work/program.cost" "$sink_work/aplay.cost" >&3
  )
  program=$(sed -n 1p <<<"$measured")
  aplay_cost=$(sed -n 2p <<<"$measured")
  add "ALSA: clockdrift CPU, user + system (status $(field status "$program"))" \
    "$(ms "$(field cpu_s "$program")")" ""
  add "ALSA: aplay of the same tone CPU (status $(field status "$aplay_cost"))" \
    "$(ms "$(field cpu_s "$aplay_cost")")" ""
  add "ALSA: CPU ratio clockdrift / aplay" \
    "$(awk -v a="$(field cpu_s "$program")" -v b="$(field cpu_s "$aplay_cost")" \
      'BEGIN { printf "%.3f", a / b }')" "<= 1.2"
  add "ALSA: voluntary context switches, clockdrift / aplay" \
    "$(field voluntary_switches "$program") / $(field voluntary_switches "$aplay_cost")" ""
  add "ALSA: clockdrift's switches per notification (1 600 in a run)" \
    "$(awk -v a="$(field voluntary_switches "$program")" 'BEGIN { printf "%.2f", a / 1600 }')" ""
  add "ALSA: peak memory, clockdrift / aplay" \
    "$(field peak_kib "$program") / $(field peak_kib "$aplay_cost") KiB" ""
}

# clockdrift-trace beside clockdrift, each to a null sink of its own, side by side, each measured
# whole: what writing a row for every position and the live estimate every 5 s cost over the
# program itself.
trace_rows() {
  local measured program trace
  measured=$(
    exec 3>&1 1>&2
    # shellcheck source=scripts/sinks.sh
    source scripts/sinks.sh
    sinks_begin clockdrift-bench-trace
    need_alsa_pulse_plugin
    start_sink program
    start_sink trace
    ALSA_CONFIG_PATH=$(alsa_config program) "$measure" 1 timeout 130 build/release/clockdrift \
      >"$sink_work/program.cost" 2>/dev/null &
    local program_pid=$!
    ALSA_CONFIG_PATH=$(alsa_config trace) "$measure" 1 timeout 130 build/release/clockdrift-trace \
      --out "$sink_work/trace.txt" >"$sink_work/trace.cost" 2>/dev/null &
    wait "$program_pid" "$!" || true
    cat "$sink_work/program.cost" "$sink_work/trace.cost" >&3
  )
  program=$(sed -n 1p <<<"$measured")
  trace=$(sed -n 2p <<<"$measured")
  add "ALSA: clockdrift-trace CPU, user + system (status $(field status "$trace"))" \
    "$(ms "$(field cpu_s "$trace")")" ""
  add "ALSA: clockdrift beside it CPU (status $(field status "$program"))" \
    "$(ms "$(field cpu_s "$program")")" ""
  add "ALSA: CPU ratio clockdrift-trace / clockdrift" \
    "$(awk -v a="$(field cpu_s "$trace")" -v b="$(field cpu_s "$program")" \
      'BEGIN { printf "%.3f", a / b }')" "<= 1"
}

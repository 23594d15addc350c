# shellcheck shell=bash
# Sourced by scripts/bench.sh: programs through ALSA measured side by side, each to a private
# PulseAudio null sink of its own (scripts/sinks.sh), each measured whole. The sinks' daemons are
# charged to neither.

# side_by_side TAG NAME1 NAME2 -- COMMAND1... -- COMMAND2...: runs the two commands at once, each
# through ALSA to its own sink, and prints their measurements (tools/run_measured), one line each.
# In the commands, @WORK@ stands for a folder of this run's that is gone after it.
side_by_side() {
  local tag=$1 first=$2 second=$3
  shift 4
  local -a one=() two=()
  while (($# > 0)) && [[ $1 != -- ]]; do one+=("$1"); shift; done
  shift
  two=("$@")
  (
    exec 3>&1 1>&2
    # shellcheck source=scripts/sinks.sh
    source scripts/sinks.sh
    sinks_begin "$tag"
    need_alsa_pulse_plugin
    one=("${one[@]//@WORK@/$sink_work}")
    two=("${two[@]//@WORK@/$sink_work}")
    start_sink "$first"
    start_sink "$second"
    # shellcheck disable=SC2154  # $measure: the measuring tool, set by scripts/bench.sh
    ALSA_CONFIG_PATH=$(alsa_config "$first") "$measure" 1 timeout 130 "${one[@]}" \
      >"$sink_work/$first.cost" 2>/dev/null &
    local first_pid=$!
    ALSA_CONFIG_PATH=$(alsa_config "$second") "$measure" 1 timeout 130 "${two[@]}" \
      >"$sink_work/$second.cost" 2>/dev/null &
    wait "$first_pid" "$!" || true
    cat "$sink_work/$first.cost" "$sink_work/$second.cost" >&3
  )
}

# add_cpu A COST_A B COST_B RATIO TARGET: the rows of two programs' CPU, as measured side by side,
# and their ratio.
add_cpu() {
  add "ALSA: $1 CPU, user + system (status $(field status "$2"))" "$(ms "$(field cpu_s "$2")")" ""
  add "ALSA: $3 CPU (status $(field status "$4"))" "$(ms "$(field cpu_s "$4")")" ""
  add "ALSA: CPU ratio $5" \
    "$(awk -v a="$(field cpu_s "$2")" -v b="$(field cpu_s "$4")" 'BEGIN { printf "%.3f", a / b }')" \
    "$6"
}

# The Linux clockdrift beside aplay playing the very same 100 s of tone with the same buffer
# geometry (periods of 3 000 frames, 16 of them: the whole one-second ring).
alsa_rows() {
  cmake --build --preset dev -j 2 --target tone_raw >/dev/null
  local measured program aplay_cost tone
  tone=$(mktemp --suffix=.raw)
  build/dev/tools/tone_raw "$tone"
  measured=$(side_by_side clockdrift-bench-alsa program aplay -- build/release/clockdrift -- \
    aplay -q -t raw -f S16_LE -r 48000 -c 2 --period-size=3000 --buffer-size=48000 "$tone")
  rm -f "$tone"
  program=$(sed -n 1p <<<"$measured")
  aplay_cost=$(sed -n 2p <<<"$measured")
  add_cpu clockdrift "$program" "aplay of the same tone" "$aplay_cost" "clockdrift / aplay" "<= 1.2"
  add "ALSA: voluntary context switches, clockdrift / aplay" \
    "$(field voluntary_switches "$program") / $(field voluntary_switches "$aplay_cost")" ""
  add "ALSA: clockdrift's switches per notification (1 600 in a run)" \
    "$(awk -v a="$(field voluntary_switches "$program")" 'BEGIN { printf "%.2f", a / 1600 }')" ""
  add "ALSA: peak memory, clockdrift / aplay" \
    "$(field peak_kib "$program") / $(field peak_kib "$aplay_cost") KiB" ""
}

# clockdrift-trace beside clockdrift: what writing a line for every position, and the analyses
# behind the live line every 5 s and the summary at the end, cost over the program itself.
trace_rows() {
  local measured program trace
  measured=$(side_by_side clockdrift-bench-trace program trace -- build/release/clockdrift -- \
    build/release/clockdrift-trace --out @WORK@/trace.txt)
  program=$(sed -n 1p <<<"$measured")
  trace=$(sed -n 2p <<<"$measured")
  add_cpu clockdrift-trace "$trace" "clockdrift beside it" "$program" \
    "clockdrift-trace / clockdrift" "<= 1"
}

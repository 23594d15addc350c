# shellcheck shell=bash
# Private PulseAudio daemons, each with a null sink, for the real runs through ALSA and under Wine
# (scripts/alsa/check.sh, scripts/wine/setup.sh, scripts/run.sh, scripts/bench.sh). Nothing here
# touches the caller's audio server or ALSA configuration, and whatever it starts goes again when
# the shell that called sinks_begin exits.
#
#   sinks_begin NAME       Makes the scratch folder $sink_work and sets the EXIT trap that cleans
#                          up. Call it first: everything the caller makes may go in that folder.
#   start_sink NAME [RATE] Starts a private PulseAudio daemon with a null sink at 48 000 Hz, s16le,
#                          2 channels, listening at $sink_work/NAME.sock only, and writes
#                          $sink_work/NAME.conf, the ALSA configuration whose default PCM plays to
#                          it (for ALSA_CONFIG_PATH="$(alsa_config NAME)"); PulseAudio's clients
#                          reach it at $(sink_server NAME). Its process id is
#                          ${sink_pid[NAME]}. With RATE (1.0002, say) the daemon's clocks run that
#                          many times as fast (libfaketime), and its sink plays that much more
#                          sound per second: a card that runs fast.
#   alsa_config NAME       The ALSA_CONFIG_PATH value for sink NAME (which need not be running:
#                          a sink never started is a server that is not there).
#   record_sink NAME [FILE]
#                          Records the sink's monitor to FILE ($sink_work/NAME.raw unless given;
#                          s16le, 2 ch), under way before it returns; the recorder's process id is
#                          ${sink_recorder[NAME]}. Where the caller has set sink_stamper to
#                          tools/stamp_stream, the times the recording's bytes arrived go to FILE
#                          with .stamps in place of .raw: the sink's own pace.
#   end_process SIG PID    Signals a process of ours and gives it 5 s to go.
#
# The caller adds its own background processes to sink_daemons (killed at the end) or to
# sink_runs (waited for at the end), and may define sinks_before_cleanup, which the trap calls
# first. A set-up step that fails prints why on standard error and exits with status 2; the trap
# keeps every other exit status as it was.

sink_work=
sink_stamper=
sink_daemons=()
sink_runs=()
sink_faketime_lib=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1
declare -gA sink_pid=()

sinks_fail() {
    echo "set-up: $*" >&2
    exit 2
}

end_process() {
    local i
    kill -"$1" "$2" 2>/dev/null || return 0
    for ((i = 0; i < 50; i++)); do
        kill -0 "$2" 2>/dev/null || return 0
        sleep 0.1
    done
}

sinks_cleanup() {
    local status=$? pid
    set +e
    declare -F sinks_before_cleanup >/dev/null && sinks_before_cleanup
    # SIGKILL also ends a daemon that is stopped (SIGSTOP).
    for pid in "${sink_daemons[@]}"; do end_process KILL "$pid"; done
    for pid in "${sink_runs[@]}"; do wait "$pid" 2>/dev/null; done
    [[ -n $sink_work ]] && rm -rf -- "$sink_work"
    exit "$status"
}

sinks_begin() {
    local need
    for need in "pulseaudio:pulseaudio" "pactl:pulseaudio-utils" "parec:pulseaudio-utils" \
        "timeout:coreutils"; do
        command -v "${need%%:*}" >/dev/null 2>&1 ||
            sinks_fail "'${need%%:*}' not found; install the Debian package ${need#*:}"
    done
    sink_work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXXXX") || sinks_fail "no scratch folder"
    trap sinks_cleanup EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

# ALSA reaches a sink through its PulseAudio plugin.
need_alsa_pulse_plugin() {
    [[ -f /usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_pulse.so ]] ||
        sinks_fail "ALSA's pulse plugin is missing; install the Debian package libasound2-plugins"
}

alsa_config() { echo "/usr/share/alsa/alsa.conf:$sink_work/$1.conf"; }
sink_server() { echo "unix:$sink_work/$1.sock"; }

write_alsa_config() {
    cat >"$sink_work/$1.conf" <<CONF
pcm.!default { type pulse server "unix:$sink_work/$1.sock" device "nullsink" }
ctl.!default { type pulse server "unix:$sink_work/$1.sock" }
CONF
}

# The null sink renders ahead of time and, when a stream joins, normally takes back and renders
# again what it had rendered ahead. Its monitor cannot take back what a recorder has already read:
# norewinds=1 makes the monitor a faithful record in time.
start_sink() {
    local name=$1 rate=${2:-} dir=$sink_work/pulse-$1 pid i
    local -a clock=()
    if [[ -n $rate ]]; then
        [[ -f $sink_faketime_lib ]] ||
            sinks_fail "$sink_faketime_lib is missing; install the Debian package faketime"
        clock=(env "LD_PRELOAD=$sink_faketime_lib" "FAKETIME=+0 x$rate")
    fi
    mkdir -p "$dir/home"
    mkdir -m 700 "$dir/run"
    write_alsa_config "$name"
    HOME=$dir/home XDG_RUNTIME_DIR=$dir/run "${clock[@]}" pulseaudio -n --daemonize=no \
        --system=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
        --log-target=stderr \
        -L "module-null-sink sink_name=nullsink rate=48000 channels=2 format=s16le norewinds=1" \
        -L "module-native-protocol-unix socket=$sink_work/$name.sock auth-anonymous=1" \
        >"$dir/pulseaudio.log" 2>&1 </dev/null &
    pid=$!
    disown "$pid"
    sink_daemons+=("$pid")
    sink_pid[$name]=$pid
    for ((i = 0; i < 100; i++)); do
        PULSE_SERVER=unix:$sink_work/$name.sock timeout 5 pactl info >/dev/null 2>&1 && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    cat "$dir/pulseaudio.log" >&2
    sinks_fail "PulseAudio '$name' did not come up"
}

record_sink() {
    local name=$1 file=${2:-$sink_work/$1.raw} pid i
    if [[ -n $sink_stamper ]]; then
        PULSE_SERVER=unix:$sink_work/$name.sock parec --device=nullsink.monitor --format=s16le \
            --rate=48000 --channels=2 --raw --latency-msec=20 2>"$sink_work/$name.parec.log" \
            </dev/null | "$sink_stamper" "$file" "${file%.raw}.stamps" &
    else
        PULSE_SERVER=unix:$sink_work/$name.sock parec --device=nullsink.monitor --format=s16le \
            --rate=48000 --channels=2 --raw --latency-msec=20 >"$file" \
            2>"$sink_work/$name.parec.log" </dev/null &
    fi
    pid=$!
    disown "$pid"
    sink_daemons+=("$pid")
    sink_recorder[$name]=$pid
    for ((i = 0; i < 100; i++)); do
        [[ -n $(PULSE_SERVER=unix:$sink_work/$name.sock pactl list short source-outputs \
            2>/dev/null) ]] && return 0
        sleep 0.1
    done
    sinks_fail "the recorder of '$name' did not connect"
}
declare -gA sink_recorder=()

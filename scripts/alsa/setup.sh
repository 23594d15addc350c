# shellcheck shell=bash
# Private PulseAudio null sinks reached through ALSA's pulse plugin, for scripts/alsa/check.sh,
# scripts/run.sh and scripts/bench.sh. Nothing here touches the caller's audio server or ALSA
# configuration, and whatever it starts goes again when the shell that called
# alsa_setup_begin exits.
#
#   alsa_setup_begin NAME  Makes the scratch folder $alsa_work and sets the EXIT trap that cleans
#                          up. Call it first.
#   start_sink NAME [RATE] Starts a private PulseAudio daemon with a null sink at 48 000 Hz, s16le,
#                          2 channels, listening at $alsa_work/NAME.sock only, and writes
#                          $alsa_work/NAME.conf, the ALSA configuration whose default PCM plays to
#                          it (for ALSA_CONFIG_PATH="$(alsa_config NAME)"). Its process id is
#                          ${sink_pid[NAME]}. With RATE (1.0002, say) the daemon's clocks run that
#                          many times as fast (libfaketime), and its sink plays that much more
#                          sound per second: a card that runs fast.
#   alsa_config NAME       The ALSA_CONFIG_PATH value for sink NAME (which need not be running:
#                          a sink never started is a server that is not there).
#   record_sink NAME       Records the sink's monitor to $alsa_work/NAME.raw (s16le, 2 ch).
#   end_process SIG PID    Signals a process of ours and gives it 5 s to go.
#
# A set-up step that fails prints why on standard error and exits with status 2.

alsa_work=
alsa_daemons=()
alsa_faketime_lib=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1
declare -gA sink_pid=()

alsa_setup_fail() {
    echo "alsa set-up: $*" >&2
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

alsa_setup_cleanup() {
    local status=$? pid
    set +e
    # SIGKILL also ends a daemon that is stopped (SIGSTOP).
    for pid in "${alsa_daemons[@]}"; do end_process KILL "$pid"; done
    [[ -n $alsa_work ]] && rm -rf -- "$alsa_work"
    exit "$status"
}

alsa_setup_begin() {
    local need
    for need in "pulseaudio:pulseaudio" "pactl:pulseaudio-utils" "parec:pulseaudio-utils" \
        "timeout:coreutils"; do
        command -v "${need%%:*}" >/dev/null 2>&1 ||
            alsa_setup_fail "'${need%%:*}' not found; install the Debian package ${need#*:}"
    done
    [[ -f /usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_pulse.so ]] ||
        alsa_setup_fail "ALSA's pulse plugin is missing; install the Debian package libasound2-plugins"
    alsa_work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXXXX") || alsa_setup_fail "no scratch folder"
    trap alsa_setup_cleanup EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

alsa_config() { echo "/usr/share/alsa/alsa.conf:$alsa_work/$1.conf"; }

write_alsa_config() {
    cat >"$alsa_work/$1.conf" <<CONF
pcm.!default { type pulse server "unix:$alsa_work/$1.sock" device "nullsink" }
ctl.!default { type pulse server "unix:$alsa_work/$1.sock" }
CONF
}

# The null sink renders ahead of time and, when a stream joins, normally takes back and renders
# again what it had rendered ahead. Its monitor cannot take back what a recorder has already read:
# norewinds=1 makes the monitor a faithful record in time.
start_sink() {
    local name=$1 rate=${2:-} dir=$alsa_work/pulse-$1 pid i
    local -a clock=()
    if [[ -n $rate ]]; then
        [[ -f $alsa_faketime_lib ]] ||
            alsa_setup_fail "$alsa_faketime_lib is missing; install the Debian package faketime"
        clock=(env "LD_PRELOAD=$alsa_faketime_lib" "FAKETIME=+0 x$rate")
    fi
    mkdir -p "$dir/home"
    mkdir -m 700 "$dir/run"
    write_alsa_config "$name"
    HOME=$dir/home XDG_RUNTIME_DIR=$dir/run "${clock[@]}" pulseaudio -n --daemonize=no \
        --system=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
        --log-target=stderr \
        -L "module-null-sink sink_name=nullsink rate=48000 channels=2 format=s16le norewinds=1" \
        -L "module-native-protocol-unix socket=$alsa_work/$name.sock auth-anonymous=1" \
        >"$dir/pulseaudio.log" 2>&1 </dev/null &
    pid=$!
    disown "$pid"
    alsa_daemons+=("$pid")
    sink_pid[$name]=$pid
    for ((i = 0; i < 100; i++)); do
        PULSE_SERVER=unix:$alsa_work/$name.sock timeout 5 pactl info >/dev/null 2>&1 && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    cat "$dir/pulseaudio.log" >&2
    alsa_setup_fail "PulseAudio '$name' did not come up"
}

record_sink() {
    local name=$1 pid i
    PULSE_SERVER=unix:$alsa_work/$name.sock parec --device=nullsink.monitor --format=s16le \
        --rate=48000 --channels=2 --raw --latency-msec=20 >"$alsa_work/$name.raw" \
        2>"$alsa_work/$name.parec.log" </dev/null &
    pid=$!
    disown "$pid"
    alsa_daemons+=("$pid")
    sink_recorder[$name]=$pid
    for ((i = 0; i < 100; i++)); do
        [[ -n $(PULSE_SERVER=unix:$alsa_work/$name.sock pactl list short source-outputs \
            2>/dev/null) ]] && return 0
        sleep 0.1
    done
    alsa_setup_fail "the recorder of '$name' did not connect"
}
declare -gA sink_recorder=()

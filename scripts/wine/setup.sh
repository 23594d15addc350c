# shellcheck shell=bash
# One private Wine and PulseAudio set-up, sourced by scripts/wine/check.sh and by
# scripts/wine/bench_wine.sh (which sets up in a subshell of scripts/bench.sh). Nothing here
# touches the caller's home, audio server or Wine prefix, and whatever it starts goes again when
# the shell that called wine_setup_begin exits.
#
#   wine_setup_begin NAME  Makes the scratch folder $wine_work and sets the EXIT trap that cleans
#                          up. Call it first: everything the caller makes may go in that folder.
#   wine_setup_prefix      Exports the private environment (HOME, XDG_RUNTIME_DIR, WINEPREFIX
#                          and Wine's settings) and creates a 64-bit Wine prefix in it.
#   start_pulse NAME [RATE]
#                          Starts a private PulseAudio daemon with a null sink $pulse_sink at
#                          48 000 Hz, s16le, 2 channels, listening at $(pulse_server NAME) only;
#                          its process id is ${pulse_pid[NAME]}. With RATE (1.0002, say) the
#                          daemon's clocks run that many times as fast (libfaketime), and its sink
#                          plays that much more sound per second: a card that runs fast.
#   end_process SIG PID    Signals a process of ours and gives it 5 s to go.
#   configure_mingw        Configures the "mingw" preset (in the repository), afresh when its
#                          folder still holds the compilers of an older toolchain file.
#
# The caller adds its own background processes to wine_daemons (killed at the end) or to
# wine_runs (waited for once the Wine server is down). A set-up step that fails prints why on
# standard error and exits with status 2; the trap keeps every other exit status as it was.

wine_work=
wine_daemons=()
wine_runs=()
pulse_sink=clockdrift
faketime_lib=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1
declare -gA pulse_pid=()

wine_setup_fail() {
    echo "wine set-up: $*" >&2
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

wine_setup_cleanup() {
    local status=$? pid
    set +e
    # SIGKILL also ends a daemon that is stopped (SIGSTOP).
    for pid in "${wine_daemons[@]}"; do end_process KILL "$pid"; done
    if [[ -d $wine_work/prefix ]]; then
        WINEPREFIX=$wine_work/prefix timeout 30 wineserver -k >/dev/null 2>&1
        WINEPREFIX=$wine_work/prefix timeout 30 wineserver -w >/dev/null 2>&1
    fi
    for pid in "${wine_runs[@]}"; do wait "$pid" 2>/dev/null; done
    [[ -n $wine_work ]] && rm -rf -- "$wine_work"
    exit "$status"
}

wine_setup_begin() {
    local need
    for need in "wine:wine" "wineserver:wine" "pulseaudio:pulseaudio" "pactl:pulseaudio-utils" \
        "timeout:coreutils" "mktemp:coreutils"; do
        command -v "${need%%:*}" >/dev/null 2>&1 ||
            wine_setup_fail "'${need%%:*}' not found; install the Debian package ${need#*:}"
    done
    [[ -x /usr/lib/wine/wine64 || -n "$(command -v wine64 || true)" ]] ||
        wine_setup_fail "the 64-bit Wine loader is missing; install the Debian package wine64"
    wine_work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXXXX") || wine_setup_fail "no scratch folder"
    trap wine_setup_cleanup EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

# A private home, runtime folder and prefix: Wine refuses a prefix that another user owns, and
# nothing here may touch the caller's. WINEDEBUG=-all also quiets Debian's wrapper about the
# missing 32-bit Wine; Mono and Gecko are not needed and not installed into the prefix.
wine_setup_prefix() {
    mkdir -p "$wine_work/home"
    mkdir -m 700 "$wine_work/run"
    export HOME=$wine_work/home XDG_RUNTIME_DIR=$wine_work/run
    export WINEPREFIX=$wine_work/prefix WINEARCH=win64 WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY PULSE_SERVER PULSE_SINK PULSE_SOURCE
    timeout 300 wine wineboot -i >"$wine_work/wineboot.log" 2>&1 || {
        cat "$wine_work/wineboot.log" >&2
        wine_setup_fail "creating the Wine prefix failed"
    }
}

pulse_server() { echo "unix:$wine_work/$1.sock"; }

# The null sink renders ahead of time and, when a stream joins, normally takes back and renders
# again what it had rendered ahead. Its monitor cannot take back what a recorder has already
# read: a recording would lose its leading silence and the first part of the sound. norewinds=1
# makes the monitor a faithful record in time.
start_pulse() {
    local name=$1 rate=${2:-} dir=$wine_work/pulse-$1 pid i
    local -a clock=()
    if [[ -n $rate ]]; then
        [[ -f $faketime_lib ]] ||
            wine_setup_fail "$faketime_lib is missing; install the Debian package faketime"
        clock=(env "LD_PRELOAD=$faketime_lib" "FAKETIME=+0 x$rate")
    fi
    mkdir -p "$dir/home"
    mkdir -m 700 "$dir/run"
    HOME=$dir/home XDG_RUNTIME_DIR=$dir/run "${clock[@]}" pulseaudio -n --daemonize=no \
        --exit-idle-time=-1 \
        --use-pid-file=no --disable-shm=yes --log-target=stderr \
        -L "module-null-sink sink_name=$pulse_sink rate=48000 channels=2 format=s16le norewinds=1" \
        -L "module-native-protocol-unix socket=$wine_work/$name.sock auth-anonymous=1" \
        >"$dir/pulseaudio.log" 2>&1 </dev/null &
    pid=$!
    # Its end is no news to the caller's shell.
    disown "$pid"
    wine_daemons+=("$pid")
    # shellcheck disable=SC2034  # for the scripts that source this file
    pulse_pid[$name]=$pid
    for ((i = 0; i < 100; i++)); do
        PULSE_SERVER=$(pulse_server "$name") timeout 5 pactl info >/dev/null 2>&1 && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    cat "$dir/pulseaudio.log" >&2
    wine_setup_fail "PulseAudio '$name' did not come up"
}

# A build folder configured while the toolchain file named the win32-thread-model compilers keeps
# them, and GoogleTest does not build with them: tests/contract/CMakeLists.txt stops with a message
# that names the remedy, and the folder is then configured afresh.
configure_mingw() {
    local log
    log=$(cmake --preset mingw 2>&1) && { printf '%s\n' "$log"; return 0; }
    printf '%s\n' "$log"
    # CMake wraps its messages: the words are matched with the line breaks taken out.
    tr -s '[:space:]' ' ' <<<"$log" | grep -q 'afresh: cmake --preset mingw --fresh' || return 1
    echo "-- configuring build/mingw afresh for the -posix compilers"
    cmake --preset mingw --fresh
}

# shellcheck shell=bash
# One private Wine set-up over private PulseAudio null sinks (scripts/sinks.sh), sourced by
# scripts/wine/check.sh and by scripts/wine/bench_wine.sh (which sets up in a subshell of
# scripts/bench.sh). Nothing here touches the caller's home, audio server or Wine prefix, and
# whatever it starts goes again when the shell that called wine_setup_begin exits.
#
#   wine_setup_begin NAME  Makes the scratch folder $wine_work (= $sink_work) and sets the EXIT
#                          trap that cleans up, the Wine server first. Call it first.
#   wine_setup_prefix      Exports the private environment (HOME, XDG_RUNTIME_DIR, WINEPREFIX
#                          and Wine's settings) and creates a 64-bit Wine prefix in it.
#   configure_mingw        Configures the "mingw" preset (in the repository), afresh when its
#                          folder still holds the compilers of an older toolchain file.
# and from scripts/sinks.sh: start_sink, sink_server, record_sink, end_process, sink_daemons,
# sink_runs (Wine reaches a sink at $(sink_server NAME) through PULSE_SERVER).

# shellcheck source=scripts/sinks.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/../sinks.sh"

wine_work=

wine_setup_fail() {
    echo "wine set-up: $*" >&2
    exit 2
}

# The Wine server goes first: the runs wait on it.
sinks_before_cleanup() {
    if [[ -d $wine_work/prefix ]]; then
        WINEPREFIX=$wine_work/prefix timeout 30 wineserver -k >/dev/null 2>&1
        WINEPREFIX=$wine_work/prefix timeout 30 wineserver -w >/dev/null 2>&1
    fi
}

wine_setup_begin() {
    local need
    for need in "wine:wine" "wineserver:wine" "mktemp:coreutils"; do
        command -v "${need%%:*}" >/dev/null 2>&1 ||
            wine_setup_fail "'${need%%:*}' not found; install the Debian package ${need#*:}"
    done
    [[ -x /usr/lib/wine/wine64 || -n "$(command -v wine64 || true)" ]] ||
        wine_setup_fail "the 64-bit Wine loader is missing; install the Debian package wine64"
    sinks_begin "$1"
    wine_work=$sink_work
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

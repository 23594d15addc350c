#!/usr/bin/env bash
# Runs the Windows build of clockdrift under Wine, against private PulseAudio daemons that each
# have a null sink at 48 000 Hz, s16le, 2 channels: real audio timing, no sound card needed.
#
# Builds clockdrift.exe, clockdrift-trace.exe, clockdrift-analyze.exe, platform_contract_tests.exe
# and the Windows zip with the "mingw" preset, and the native real_run_check, clockdrift-analyze,
# recording_check, stamp_stream and sink_pace;
# then sets up and runs, and writes down in a table what each run should have done:
#   - the platform contract: the GoogleTest cases of tests/contract, which pass on our stand-in,
#     against Wine's real DirectSound;
#   - the zip: it holds the three programs and the text on running them;
#   - three 100 s runs side by side, each recorded from its sink's monitor: at a latency that rides
#     out a busy machine's hiccups, at Wine's default latency (which runs the stream dry now and
#     then), and with the sound server's clock sped up by 200 ppm (libfaketime), so that the card
#     really runs 200 ppm fast. Each must complete; its recording must hold the whole tone (breaks
#     of silence aside), its report and analysis the sink's breaks and the true drift (0, 0,
#     +200 ppm) within the analysis's 99.9 % bounds, and the fast run's rate less the clean one's
#     must be +200 ppm within their two.
#     clockdrift-analyze.exe must say what the native build says;
#   - clockdrift-trace.exe for 100 s on a plain and a 200 ppm fast server side by side, recorded:
#     each trace complete (its rates shown beside its sink's measured pace, not held: see below);
#   - the failure paths: no audio server at all, and the server killed (SIGKILL) or frozen
#     (SIGSTOP) 20 s into a run, where the program must end on its own and in time; a frozen
#     server must not hold the program more than 5 s after its error line.
# Every verdict is real_run_check's (tools/run_table.h gives the table's format); this script
# shows each run's output, its recording's breaks and its analysis, for a person to read.
# The runs share one Wine prefix (scripts/wine/setup.sh).
#
# Prints PASS or FAIL for every check and, as its last line, "N passed, N failed". Exits 0 when
# all checks pass, 1 when one fails, 2 when the checks could not be run (a missing command, a
# failed build, a daemon that would not start, a run that left no files). Works as root; needs no
# display.
#
# Usage: scripts/wine/check.sh
set -euo pipefail

repo=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/../.." && pwd)

die() {
    echo "check.sh: $*" >&2
    exit 2
}

needs=(
    "cmake:cmake" "c++:g++" "x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix"
    "x86_64-w64-mingw32-windres:binutils-mingw-w64-x86-64" "parec:pulseaudio-utils"
)
for need in "${needs[@]}"; do
    command -v "${need%%:*}" >/dev/null 2>&1 ||
        die "'${need%%:*}' not found; install the Debian package ${need#*:}"
done
[[ -f /usr/src/googletest/CMakeLists.txt ]] ||
    die "GoogleTest's sources are missing; install the Debian package googletest"
[[ -f /usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1 ]] ||
    die "libfaketime is missing; install the Debian package faketime"

# Everything this script makes, but the two builds, lives in $work and goes at the end, with the
# PulseAudio daemons, the recorder (sink_daemons) and the runs (sink_runs).
# shellcheck source=scripts/wine/setup.sh
source "$repo/scripts/wine/setup.sh"
wine_setup_begin clockdrift-wine
work=$wine_work

echo "== building clockdrift.exe, clockdrift-analyze.exe, platform_contract_tests.exe and the" \
    "zip (preset mingw), real_run_check, clockdrift-analyze, recording_check, stamp_stream and" \
    "sink_pace (native)"
build() {
    local log=$1
    shift
    "$@" >>"$log" 2>&1 || {
        tail -n 40 "$log" >&2
        die "build step failed: $*"
    }
}
(
    cd "$repo"
    build "$work/build.log" configure_mingw
    build "$work/build.log" cmake --build --preset mingw --parallel 2
    build "$work/build.log" cmake --build --preset mingw --target package
    # The tools only, in the scratch folder: the tests' configuration and the developers' build/dev
    # stay out of this.
    build "$work/build.log" cmake --preset dev -B "$work/native" -DBUILD_TESTING=OFF
    build "$work/build.log" cmake --build "$work/native" --parallel 2 \
        --target real_run_check recording_check clockdrift-analyze stamp_stream sink_pace
)
# Copies, so that a rebuild while the checks run cannot pull a file from under Wine.
for file in clockdrift.exe clockdrift-trace.exe clockdrift-analyze.exe platform_contract_tests.exe \
    clockdrift-win64.zip; do
    cp "$repo/build/mingw/$file" "$work/$file"
done
exe=$work/clockdrift.exe
trace_exe=$work/clockdrift-trace.exe
analyze_exe=$work/clockdrift-analyze.exe
contract_exe=$work/platform_contract_tests.exe
real_run_check=$work/native/tools/real_run_check
recording_check=$work/native/tools/recording_check
native_analyze=$work/native/analyzer/clockdrift-analyze
sink_stamper=$work/native/tools/stamp_stream
sink_pacer=$work/native/tools/sink_pace

# The runs' files, and the table of what each should have done.
runs=$work/runs
table=$work/runs.table
mkdir "$runs"
echo "# NAME PLATFORM EXPECTATION KEY=VALUE... (tools/run_table.h)" >"$table"
expect() { echo "$*" >>"$table"; }

echo "== creating the Wine prefix"
wine_setup_prefix

# run_wine NAME SERVER LIMIT LATENCY PROGRAM [ARG...]: PROGRAM under Wine in the background against
# PulseAudio at SERVER, ended by timeout after LIMIT seconds, asking the server for LATENCY ms of
# queued sound (Wine's default when empty). Leaves $runs/NAME.out (standard output), NAME.err
# (standard error, every line behind the $EPOCHREALTIME it arrived at) and, once the program has
# ended, NAME.status ("status start end"). Wine hands the program's exit status through unchanged.
#
# The status is written as soon as Wine returns, not when standard error is closed: a wineserver or
# Wine service started by this run inherits the pipe and may keep it open long after.
#
# By default Wine keeps only about 20 ms of sound queued in PulseAudio: any stop of its audio
# threads longer than that runs the stream dry, the sink plays silence, and the play cursor stands
# still meanwhile. On a virtual machine the whole machine stops for 50 to 200 ms every few seconds
# (seen here: 61 stops of more than 50 ms in 100 s), and at the default latency the cursor then
# loses 5 to 8 % of its time. 200 ms rides out most of them.
run_wine() {
    local name=$1 server=$2 limit=$3 latency=$4 program=$5
    shift 5
    (
        set +e
        {
            start=$EPOCHREALTIME
            if [[ -n $latency ]]; then export PULSE_LATENCY_MSEC=$latency; fi
            PULSE_SERVER=$server timeout -k 5 "$limit" wine "$program" "$@" \
                2>&1 >"$runs/$name.out" </dev/null
            echo "$? $start $EPOCHREALTIME" >"$runs/$name.status"
        } | stamp_lines >"$runs/$name.err"
    ) &
    sink_runs+=("$!")
}
run_clockdrift() { run_wine "$1" "$2" "$3" "${4:-}" "$exe"; }
# wait_runs NAME...: until these runs have ended.
wait_runs() {
    local name
    for name; do
        until [[ -s $runs/$name.status ]]; do sleep 0.1; done
    done
}
stamp_lines() {
    local line
    while IFS= read -r line || [[ -n $line ]]; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done
}

# Milliseconds between two $EPOCHREALTIME readings.
ms_between() { echo $(((${2/./} - ${1/./}) / 1000)); }
seconds() { printf '%d.%03d s' $(($1 / 1000)) $(($1 % 1000)); }

# A run's standard output with the line ends the C runtime writes in text mode (CRLF) made plain,
# and the program's own lines on standard error: Wine writes there too, and the program's lines
# all start with "error - failed on ".
show() {
    echo "-- $1: standard output"
    sed 's/\r$//; s/^/   | /' "$runs/$1.out"
    echo "-- $1: the program's lines on standard error ($(grep -cvE '^[0-9.]+ error - failed on ' \
        "$runs/$1.err" || true) more lines there from Wine)"
    sed -nE 's/\r$//; s/^[0-9.]+ (error - failed on .*)/   | \1/p' "$runs/$1.err"
}

echo "== no audio server"
# Nothing listens at this socket. The fallback drivers are off, so that a sound card on the host
# cannot stand in for the missing server.
WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winealsa.drv,wineoss.drv=d" \
    run_clockdrift none "$(sink_server none)" 60
wait_runs none
expect "none wine init-fails limit=10000"
show none

echo "== the platform contract under Wine's DirectSound"
start_sink contract
run_wine contract "$(sink_server contract)" 120 "" "$contract_exe"
wait_runs contract
expect "contract wine gtest"
echo "-- platform_contract_tests.exe: its report"
sed 's/\r$//' "$runs/contract.out" | grep -vE '^\[ RUN      \]' | sed 's/^/   | /' || true
end_process KILL "${sink_pid[contract]}"

echo "== the Windows zip"
(
    set +e
    start=$EPOCHREALTIME
    cd "$work" && cmake -E tar tf clockdrift-win64.zip >"$runs/zip.out" 2>"$runs/zip.raw-err"
    echo "$? $start $EPOCHREALTIME" >"$runs/zip.status"
)
stamp_lines <"$runs/zip.raw-err" >"$runs/zip.err"
expect "zip wine archive holds=clockdrift.exe,clockdrift-trace.exe,clockdrift-analyze.exe,README.txt"
sed 's/^/   | /' "$runs/zip.out"

echo "== 100 s runs side by side, recorded: at 200 ms latency, at Wine's default latency, and with" \
    "the server's clock 200 ppm fast"
start_sink clean
start_sink default
start_sink fast 1.0002
for name in clean default fast; do record_sink "$name" "$runs/$name.raw"; done
run_clockdrift clean "$(sink_server clean)" 130 200
run_clockdrift default "$(sink_server default)" 150
run_clockdrift fast "$(sink_server fast)" 130 200
wait_runs clean default fast
sleep 1  # the recorders' tail of silence
for name in clean default fast; do end_process TERM "${sink_recorder[$name]}"; done

# Wine's cursor runs ahead of what the server has played by up to the server's latency, and more
# after a break (seen: up to 270 ms at 200 ms of latency): the player lets the buffer play on into
# silence for 500 ms before it stops, so the whole tone is heard (short=0). Wine's mixer keeps the
# latency it asked the server for queued past its cursor: at a break of the server it goes on
# filling that queue, so its cursor stands still for up to that much less than the sink is silent
# (seen: 151 ms for 170, 21 for 150, 223 for 330); at a stall of the mixer the server plays the
# queue on, so the sink is silent for up to that much less (seen: 35 ms for 58). queue= is that
# latency, 200 ms where the run sets it and Wine's default of about 20 ms elsewhere; nothing else
# is given: each rate is held to its analysis's 99.9 % bound and each glitch to the sink's breaks.
# The truth is each sink's pace as its recording's arrival times measure it (a null sink plays a
# little faster than its server's clock, by an amount that follows the latency it runs at), not the
# rate its server's clock was set to.
expect "clean wine complete truth=0 pace=clean.stamps short=0 queue=200" \
    "windows-analysis=clean.analysis-win"
expect "default wine complete truth=0 pace=default.stamps short=0 queue=20"
expect "fast wine complete truth=200 pace=fast.stamps short=0 queue=200"
# Side by side, the two runs share the machine's stops.
expect "DIFF fast clean 200"
wine "$analyze_exe" "$(winepath -w "$runs/clean.out" 2>/dev/null)" \
    >"$runs/clean.analysis-win" 2>/dev/null </dev/null || true
for name in clean default fast; do
    read -r _ run_start run_end <"$runs/$name.status"
    echo "-- $name: ran $(seconds "$(ms_between "$run_start" "$run_end")")"
    show "$name"
    echo "-- $name: the recording of the sink's monitor (the first breaks)"
    { "$recording_check" --gaps "$runs/$name.raw" 100 400 2>&1 || true; } | grep -v '^glitch' |
        sed -n '1,24s/^/   | /p'
    echo "-- $name: the analysis"
    { "$native_analyze" "$runs/$name.out" 2>&1 || true; } | sed 's/^/   | /'
done

echo "== 100 s traces side by side, recorded: plain and with the server's clock 200 ppm fast"
start_sink trace-clean
start_sink trace-fast 1.0002
for name in trace-clean trace-fast; do record_sink "$name" "$runs/$name.raw"; done
for name in trace-clean trace-fast; do
    run_wine "$name" "$(sink_server "$name")" 130 200 "$trace_exe" --seconds 100
done
wait_runs trace-clean trace-fast
sleep 1  # the recorders' tail of silence
for name in trace-clean trace-fast; do end_process TERM "${sink_recorder[$name]}"; done
# Each trace complete. Its rates are shown beside its sink's measured pace, not held to it: under
# Wine the trace analysis's 99.9 % bound does not yet hold as often as it says. Wine's cursor steps
# by 20 ms, a single read now and then lies tenths of a ms to ms below the rest, and its floor
# wanders by a tenth of a ms over tens of seconds; the analysis leaves the deeper lone low reads out
# and widens the bound for the wander. Of 35 traces recorded against their sinks 33 held their
# sink's measured pace within the bound on every clock; one missed by 0.1 ppm on the multimedia
# timer (+5.22 +- 4.73 ppm against -0.02 +- 0.39), and one, on a machine busy building, by 0.9 ppm
# on the tick count (-9.21 +- 7.80 against -0.35 +- 0.19), more than a 99.9 % bound should.
# The recorder asks the sink for 20 ms of latency, and that sets its pace: unrecorded, a null sink
# runs at 50 ms and faster (traces here read +12 to +22 ppm so, and so did two sinks recorded at
# 50 ms: +11.9 and +16.4 ppm).
expect "trace-clean wine trace seconds=100 limit=130000"
expect "trace-fast wine trace seconds=100 limit=130000"
for name in trace-clean trace-fast; do
    echo "-- $name: $(grep -c . "$runs/$name.out") lines of trace; its sink's pace, measured from" \
        "its recording: $("$sink_pacer" "$runs/$name.stamps" 2>&1 || true); its summary"
    sed -nE 's/\r$//; s/^[0-9.]+ //; /^== clockdrift-analyze/,$s/^/   | /p' "$runs/$name.err"
done

echo "== 100 s runs side by side: server killed at 20 s, server frozen at 20 s"
for name in killed frozen; do start_sink "$name"; done
run_clockdrift killed "$(sink_server killed)" 115 200
run_clockdrift frozen "$(sink_server frozen)" 115 200
started=$EPOCHREALTIME
sleep 20
kill -KILL "${sink_pid[killed]}"
kill -STOP "${sink_pid[frozen]}"
signalled=$EPOCHREALTIME
echo "the server of 'killed' got SIGKILL, that of 'frozen' SIGSTOP," \
    "$(seconds "$(ms_between "$started" "$signalled")") after the runs started"
wait_runs killed frozen
# The timeout of a run ends it after 115 s with status 124: a hang. With a frozen server, Wine may
# crash as it tears down the process that ended itself (real_run_check tells that apart).
expect "killed wine server-lost limit=115000"
expect "frozen wine server-frozen limit=115000 after-error=5000"
for name in killed frozen; do show "$name"; done

echo "== the verdicts"
status=0
"$real_run_check" "$table" "$runs" || status=$?
exit "$status"

#!/usr/bin/env bash
# Runs the Windows build of clockdrift under Wine, against private PulseAudio daemons that each
# have a null sink at 48 000 Hz, s16le, 2 channels: real audio timing, no sound card needed.
#
# Builds clockdrift.exe, clockdrift-analyze.exe, platform_contract_tests.exe and the Windows zip
# with the "mingw" preset, and the native recording_check and report_vs_sink, then checks
#   - the platform contract: the GoogleTest cases of tests/contract, which pass on our stand-in,
#     against Wine's real DirectSound;
#   - three 100 s runs side by side, each recorded from its sink's monitor: at a latency that rides
#     out a busy machine's hiccups, at Wine's default latency (which runs the stream dry now and
#     then), and with the sound server's clock sped up by 200 ppm (libfaketime), so that the card
#     really runs 200 ppm fast. Each: the exit status, the exact output, every row's device
#     position, and report_vs_sink: every tone block reached the sink once and in order (breaks of
#     silence aside), every rate the analysis gives holds the true drift (0, 0, +200 ppm), its
#     glitches are where the sink broke off, and the final line less the breaks and the drift is
#     the platform's start-up lead. clockdrift-analyze.exe must say what the native build says;
#   - the failure paths: no audio server at all, and the server killed (SIGKILL) or frozen
#     (SIGSTOP) 20 s into a run, where the program must end on its own and in time; a frozen
#     server must not hold the program more than 5 s after its error line.
# The runs share one Wine prefix (scripts/wine/setup.sh).
#
# Prints PASS or FAIL for every check and, as its last line, "N passed, N failed". Exits 0 when
# all checks pass, 1 when one fails, 2 when the checks could not be run (a missing command, a
# failed build, a daemon that would not start). Works as root; needs no display.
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
# PulseAudio daemons, the recorder (wine_daemons) and the runs (wine_runs).
# shellcheck source=scripts/wine/setup.sh
source "$repo/scripts/wine/setup.sh"
wine_setup_begin clockdrift-wine
work=$wine_work

echo "== building clockdrift.exe, clockdrift-analyze.exe, platform_contract_tests.exe and the" \
    "zip (preset mingw), recording_check and report_vs_sink (native)"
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
        --target recording_check report_vs_sink clockdrift-analyze
)
# Copies, so that a rebuild while the checks run cannot pull a file from under Wine.
for file in clockdrift.exe clockdrift-analyze.exe platform_contract_tests.exe clockdrift-win64.zip; do
    cp "$repo/build/mingw/$file" "$work/$file"
done
exe=$work/clockdrift.exe
analyze_exe=$work/clockdrift-analyze.exe
contract_exe=$work/platform_contract_tests.exe
recording_check=$work/native/tools/recording_check
report_vs_sink=$work/native/tools/report_vs_sink
native_analyze=$work/native/analyzer/clockdrift-analyze

echo "== creating the Wine prefix"
wine_setup_prefix

# run_clockdrift NAME SERVER LIMIT [LATENCY_MS]: clockdrift.exe in the background against
# PulseAudio at SERVER, ended by timeout after LIMIT seconds, asking the server for LATENCY_MS of
# queued sound (Wine's default without it). Leaves $work/NAME.out (standard output), NAME.err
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
run_clockdrift() {
    local name=$1 server=$2 limit=$3 latency=${4:-}
    (
        set +e
        {
            start=$EPOCHREALTIME
            if [[ -n $latency ]]; then export PULSE_LATENCY_MSEC=$latency; fi
            PULSE_SERVER=$server timeout -k 5 "$limit" wine "$exe" \
                2>&1 >"$work/$name.out" </dev/null
            echo "$? $start $EPOCHREALTIME" >"$work/$name.status"
        } | stamp_lines >"$work/$name.err"
    ) &
    wine_runs+=("$!")
}
# wait_runs NAME...: until these runs have ended.
wait_runs() {
    local name
    for name; do
        until [[ -s $work/$name.status ]]; do sleep 0.1; done
    done
}
stamp_lines() {
    local line
    while IFS= read -r line || [[ -n $line ]]; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done
}

# Milliseconds between two $EPOCHREALTIME readings.
ms_between() { echo $(((${2/./} - ${1/./}) / 1000)); }
seconds() { printf '%d.%03d s' $(($1 / 1000)) $(($1 % 1000)); }

# Standard output with the line ends the C runtime writes in text mode (CRLF) made plain.
plain_out() { sed 's/\r$//' "$work/$1.out"; }
# The program's own lines on standard error, each behind the time it came. Wine and ALSA write
# there too (ALSA's "cannot find card" and the like, Wine's own complaints); those are theirs, not
# the program's, and are left out: the program's lines all start with "error - failed on ".
stamped_errors() { sed 's/\r$//' "$work/$1.err" | grep -E '^[0-9.]+ error - failed on ' || true; }
program_errors() { stamped_errors "$1" | sed -E 's/^[0-9.]+ //'; }

passed=0
failed=0
# check NAME COMMAND...: runs COMMAND, which prints what it found, and counts a PASS or a FAIL.
check() {
    local name=$1 found status=0
    shift
    found=$("$@" 2>&1) || status=$?
    if ((status == 0)); then
        passed=$((passed + 1))
        echo "PASS  $name${found:+: $found}"
    else
        failed=$((failed + 1))
        echo "FAIL  $name${found:+: $found}"
    fi
}

# What the native clockdrift-analyze makes of a run's standard output, through the one reader of
# the report (src/report.*): its exit status, 0 for a complete report (every row, the final line,
# no error line), 1 for an incomplete one, 2 for what is not a report; its complaint, if any, in
# $work/NAME.format.
report_state() {
    local status=0
    plain_out "$1" >"$work/$1.report"
    "$native_analyze" "$work/$1.report" >/dev/null 2>"$work/$1.format" || status=$?
    echo "$status"
}

# The complete report, and nothing else, every line ended (by CRLF, as the Windows C runtime
# writes in text mode).
report_complete() {
    local state
    state=$(report_state "$1")
    ((state == 0)) || { echo "not a complete report: $(cat "$work/$1.format")"; return 1; }
    [[ -z $(tail -c 1 "$work/$1.out") ]] || { echo "the last line has no line end"; return 1; }
    if grep -q $'\r$' "$work/$1.out"; then
        echo "a complete report (lines ending in CRLF)"
    else
        echo "a complete report"
    fi
}

no_program_errors() {
    local errors
    errors=$(program_errors "$1")
    [[ -z $errors ]] || { echo "$errors"; return 1; }
    echo "none"
}

exit_status_is() {
    local status
    read -r status _ <"$work/$1.status"
    [[ $status == "$2" ]] || { echo "status $status"; return 1; }
    echo "status $status"
}

# truth_checks NAME OPTION...: report_vs_sink on a run's report and recording, with the run's truth
# (tools/report_vs_sink.cpp); each of its verdicts counts as a check of its own, named after the run.
truth_checks() {
    local name=$1 line verdict what found
    shift
    "$report_vs_sink" "$work/$name.report" "$work/$name.raw" "$@" >"$work/$name.truth" 2>&1 ||
        true
    while IFS= read -r line; do
        verdict=${line%%  *}
        line=${line#*  }
        what=${line%%: *}
        found=${line#*: }
        case $verdict in
        PASS) passed=$((passed + 1)) ;;
        FAIL) failed=$((failed + 1)) ;;
        *) continue ;;
        esac
        echo "$verdict  $name run: $what: $found"
    done <"$work/$name.truth"
    grep -qE '^(PASS|FAIL)  ' "$work/$name.truth" || {
        failed=$((failed + 1))
        echo "FAIL  $name run: report_vs_sink: $(cat "$work/$name.truth")"
    }
}

# clockdrift-analyze.exe on a saved report says what the native build says, and exits 0.
windows_analysis_agrees() {
    local name=$1 status=0
    wine "$analyze_exe" "$(winepath -w "$work/$name.report" 2>/dev/null)" \
        >"$work/$name.analysis-win" 2>/dev/null </dev/null || status=$?
    "$native_analyze" "$work/$name.report" >"$work/$name.analysis" 2>&1 || true
    ((status == 0)) || { echo "status $status"; return 1; }
    diff <(sed 's/\r$//' "$work/$name.analysis-win") "$work/$name.analysis" >/dev/null ||
        { echo "differs from the native analysis"; return 1; }
    echo "the same $(wc -l <"$work/$name.analysis") lines as the native build"
}

# The zip holds the two programs and the text on running them.
zip_complete() {
    local listing
    listing=$(cd "$work" && cmake -E tar tf clockdrift-win64.zip) || { echo "unreadable"; return 1; }
    for file in clockdrift.exe clockdrift-analyze.exe README.txt; do
        grep -q "/$file\$" <<<"$listing" || { echo "no $file in: $listing"; return 1; }
    done
    paste -sd ' ' <<<"$listing"
}

# No server: the two banner lines, one error line for init, status 1, within LIMIT ms.
init_fails() {
    local name=$1 limit=$2 status start end ms errors
    read -r status start end <"$work/$name.status"
    ms=$(ms_between "$start" "$end")
    errors=$(program_errors "$name")
    [[ $status == 1 ]] || { echo "status $status after $(seconds "$ms")"; return 1; }
    # The banner alone: the beginning of a report, and two lines.
    [[ $(report_state "$name") == 1 && $(plain_out "$name" | wc -l) == 2 ]] ||
        { echo "stdout: $(plain_out "$name")"; return 1; }
    [[ $errors == "error - failed on PCM_PLAY::init()" ]] ||
        { echo "errors: ${errors:-none}"; return 1; }
    ((ms <= limit)) || { echo "took $(seconds "$ms")"; return 1; }
    echo "status 1, '$errors', after $(seconds "$ms")"
}

# A run that lost its server: it either completes (full report, status 0, no error line) or gives
# up with exactly one error line and status 1, and ends on its own within LIMIT ms of its start
# (the timeout of the run ends it at that point, with status 124: a hang).
#
# With a frozen server, the program gives up and ends itself at once (TerminateProcess, status 1),
# and Wine then crashes now and then while it tears the process down (seen in 4 of 18 runs, and in
# CI): a thread of its own, stuck in a call to the frozen server, is killed in ntdll's syscall
# dispatcher and returns to a freed stack (SIGSEGV, status 139; in the core, another thread waits
# in pthread_exit for the loader's lock to load libgcc_s). With FROZEN given, that status counts as
# the program's 1 when the error line came first: the program did end, with its message.
ends_cleanly() {
    local name=$1 limit=$2 frozen=${3:-} status start end ms errors count at state note=
    read -r status start end <"$work/$name.status"
    ms=$(ms_between "$start" "$end")
    errors=$(program_errors "$name")
    count=$(grep -c . <<<"$errors" || true)
    if [[ -n $frozen && $status == 139 && $count == 1 ]]; then
        status=1
        note=" (Wine crashed tearing the process down: 139)"
    fi
    case $status in
    0)
        report_complete "$name" >/dev/null ||
            { echo "status 0 without the complete report"; return 1; }
        ((count == 0)) || { echo "status 0 but: $errors"; return 1; }
        ;;
    1)
        ((count == 1)) || { echo "status 1 with $count error lines: ${errors:-none}"; return 1; }
        state=$(report_state "$name")
        ((state != 0)) || { echo "status 1 after the complete report"; return 1; }
        ((state == 1)) || { echo "status 1, and $(cat "$work/$name.format")"; return 1; }
        ;;
    124 | 137) echo "hung: ended by timeout after $(seconds "$ms")"; return 1 ;;
    *) echo "status $status after $(seconds "$ms")"; return 1 ;;
    esac
    ((ms <= limit)) || { echo "took $(seconds "$ms")"; return 1; }
    if [[ -n $errors ]]; then
        read -r at _ < <(stamped_errors "$name")
        errors=", \"$errors\" at $(seconds "$(ms_between "$start" "$at")")"
    fi
    echo "status $status$errors, ended after $(seconds "$ms")$note"
}

# A run that gave up: from its error line to the end of its process, in ms, at most LIMIT. A device
# judged gone must not hold the program, whatever the platform's own calls would do with it.
ends_soon_after_error() {
    local name=$1 limit=$2 status start end at ms
    read -r status start end <"$work/$name.status"
    read -r at _ < <(stamped_errors "$name") || true
    [[ -n ${at:-} ]] || { echo "no error line (status $status)"; return 1; }
    ms=$(ms_between "$at" "$end")
    ((ms >= 0)) || ms=0  # the line is stamped as it is read, a moment after it was written
    ((ms <= limit)) || {
        echo "the process ended $(seconds "$ms") after its error line," \
            "more than $(seconds "$limit")"
        return 1
    }
    echo "the process ended $(seconds "$ms") after its error line"
}

# platform_contract_tests.exe against the PulseAudio daemon at SERVER: exit status 0 within the
# time limit. Its report, with line ends made plain, is in $work/contract.out.
contract_passes() {
    local status=0 cases
    PULSE_SERVER=$1 timeout -k 5 120 wine "$contract_exe" >"$work/contract.out" \
        2>"$work/contract.err" </dev/null || status=$?
    sed -i 's/\r$//' "$work/contract.out"
    cases=$(grep -cE '^\[       OK \]' "$work/contract.out" || true)
    if ((status != 0)); then
        echo "status $status; $cases cases passed, failed:" \
            "$(grep -E '^\[  FAILED  \] [^ ]+\.[^ ]+$' "$work/contract.out" | sed 's/.*\] //' |
                paste -sd ' ')"
        return 1
    fi
    echo "all $cases cases passed"
}

show() {
    echo "-- $1: standard output"
    plain_out "$1" | sed 's/^/   | /'
    echo "-- $1: the program's lines on standard error ($(grep -cvE '^[0-9.]+ error - failed on ' \
        "$work/$1.err" || true) more lines there from Wine and ALSA)"
    program_errors "$1" | sed 's/^/   | /'
}

echo "== no audio server"
# Nothing listens at this socket. The fallback drivers are off, so that a sound card on the host
# cannot stand in for the missing server.
WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winealsa.drv,wineoss.drv=d" \
    run_clockdrift none "$(pulse_server none)" 60
wait_runs none
check "no audio server: init fails at once" init_fails none 10000
show none

echo "== the platform contract under Wine's DirectSound"
start_pulse contract
check "platform contract: every case passes under Wine" contract_passes "$(pulse_server contract)"
echo "-- platform_contract_tests.exe: its report"
grep -vE '^\[ RUN      \]' "$work/contract.out" | sed 's/^/   | /'
end_process KILL "${pulse_pid[contract]}"

echo "== the Windows zip"
check "zip: the programs and how to run them" zip_complete

# record NAME: the sink's monitor of PulseAudio NAME, to $work/NAME.raw, under way before the first
# sound.
record() {
    local name=$1 pid i
    PULSE_SERVER=$(pulse_server "$name") parec --device="$pulse_sink.monitor" --format=s16le \
        --rate=48000 --channels=2 --raw --latency-msec=20 >"$work/$name.raw" \
        2>"$work/$name.parec.log" </dev/null &
    pid=$!
    disown "$pid"
    wine_daemons+=("$pid")
    recorders+=("$pid")
    for ((i = 0; i < 100; i++)); do
        [[ -n $(PULSE_SERVER=$(pulse_server "$name") pactl list short source-outputs \
            2>/dev/null) ]] && return 0
        sleep 0.1
    done
    die "the recorder of '$name' did not connect"
}

echo "== 100 s runs side by side, recorded: at 200 ms latency, at Wine's default latency, and with" \
    "the server's clock 200 ppm fast"
recorders=()
start_pulse clean
start_pulse default
start_pulse fast 1.0002
for name in clean default fast; do record "$name"; done
run_clockdrift clean "$(pulse_server clean)" 130 200
run_clockdrift default "$(pulse_server default)" 150
run_clockdrift fast "$(pulse_server fast)" 130 200
wait_runs clean default fast
sleep 1  # the recorders' tail of silence
for pid in "${recorders[@]}"; do end_process TERM "$pid"; done

for name in clean default fast; do
    read -r _ run_start run_end <"$work/$name.status"
    echo "-- $name: ran $(seconds "$(ms_between "$run_start" "$run_end")")"
    show "$name"
    check "$name run: exit status 0" exit_status_is "$name" 0
    check "$name run: output format" report_complete "$name"
    check "$name run: no error line" no_program_errors "$name"
done
# Wine's cursor runs ahead of what the server has played by up to the server's latency, and more
# after a break: that much of the tone's end is still in the server when the cursor has passed it
# and the player stops (seen: up to 270 ms at 200 ms of latency). And it follows the server only
# within the server's buffering: over a run its rate was seen up to 3 ms off the sink's where both
# run on one clock, and 10 to 50 ppm off a server whose clock counts 200 ppm fast while Wine mixes
# on the host's.
# And it does not stand still for the whole of a break: its lead grows instead, by up to the
# server's latency, so a break that short may not show in the rows at all.
truth_checks clean --wander 30 --short 400 --absorb 250
truth_checks default --wander 30 --short 150 --absorb 100
truth_checks fast --truth 200 --wander 60 --short 400 --absorb 250
check "clean run: clockdrift-analyze.exe agrees" windows_analysis_agrees clean
for name in clean default fast; do
    echo "-- $name: the recording of the sink's monitor (the first breaks)"
    { "$recording_check" --gaps "$work/$name.raw" 100 400 2>&1 || true; } | grep -v '^glitch' |
        sed -n '1,24s/^/   | /p'
    echo "-- $name: the analysis"
    { "$native_analyze" "$work/$name.report" 2>&1 || true; } | sed 's/^/   | /'
done

echo "== 100 s runs side by side: server killed at 20 s, server frozen at 20 s"
for name in killed frozen; do start_pulse "$name"; done
run_clockdrift killed "$(pulse_server killed)" 115 200
run_clockdrift frozen "$(pulse_server frozen)" 115 200
started=$EPOCHREALTIME
sleep 20
kill -KILL "${pulse_pid[killed]}"
kill -STOP "${pulse_pid[frozen]}"
signalled=$EPOCHREALTIME
echo "the server of 'killed' got SIGKILL, that of 'frozen' SIGSTOP," \
    "$(seconds "$(ms_between "$started" "$signalled")") after the runs started"
wait_runs killed frozen

for name in killed frozen; do show "$name"; done
check "server killed at 20 s: the program ends cleanly in time" ends_cleanly killed 115000
check "server frozen at 20 s: the program ends cleanly in time" ends_cleanly frozen 115000 frozen
check "server frozen at 20 s: the program ends within 5 s of its error line" \
    ends_soon_after_error frozen 5000

echo "$passed passed, $failed failed"
((failed == 0)) || exit 1

#!/usr/bin/env bash
# Runs the Linux clockdrift for real through ALSA, against private PulseAudio daemons that each
# have a null sink at 48 000 Hz, s16le, 2 channels, reached through ALSA's pulse plugin: real audio
# timing, no sound card needed. Sets up, runs and signals; tools/real_run_check judges every run
# from the table this script writes (tools/run_table.h gives its format):
#   - no audio server at all, and a server that is frozen (SIGSTOP) when the program opens it;
#   - the platform contract cases of tests/contract on the real device;
#   - a plain 100 s run and one whose server's clock runs 200 ppm fast (libfaketime), side by
#     side, both recorded from their sinks' monitors, and the analyzer's difference between them;
#   - runs whose server is killed (SIGKILL) or frozen (SIGSTOP) 20 s in, beside those;
#   - beside those too, recorded, runs whose program is stopped (SIGSTOP, then SIGCONT): for 200,
#     400, 600 and 600 ms, on a plain and a 200 ppm fast server side by side, which the sound
#     queued in the server rides out; for 1.5 s once, which it does not; and a build under
#     ThreadSanitizer stopped for 400 ms and for 1.5 s, whose standard error must stay the
#     program's own;
#   - clockdrift-trace for 100 s on a plain and a 200 ppm fast server side by side, recorded: each
#     trace complete, its rates holding its sink's measured pace, and their difference +200 ppm,
#     all within the trace analysis's own 99.9 % bounds (which widen where the plugin's position
#     wanders against what the sink plays).
#
# Prints what every run printed and, from real_run_check, PASS or FAIL for every check and as its
# last line "N passed, N failed". Exits 0 when all checks pass, 1 when one fails, 2 when the checks
# could not be run (a missing package, a failed build, a daemon that would not start).
#
# Usage: scripts/alsa/check.sh
set -euo pipefail

repo=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/../.." && pwd)

die() {
    echo "check.sh: $*" >&2
    exit 2
}

# shellcheck source=scripts/sinks.sh
source "$repo/scripts/sinks.sh"
sinks_begin clockdrift-alsa
need_alsa_pulse_plugin
work=$sink_work


echo "== building clockdrift, clockdrift-analyze, platform_contract_tests_alsa, real_run_check and" \
    "the recorders' tools (preset dev), and clockdrift (preset tsan)"
(
    cd "$repo"
    cmake --preset dev >"$work/build.log" 2>&1 &&
        cmake --build --preset dev --parallel 2 --target clockdrift clockdrift-trace \
            clockdrift-analyze platform_contract_tests_alsa real_run_check stamp_stream stalled_run \
            >>"$work/build.log" 2>&1 &&
        cmake --preset tsan >>"$work/build.log" 2>&1 &&
        cmake --build --preset tsan --parallel 2 --target clockdrift >>"$work/build.log" 2>&1
) || {
    tail -n 40 "$work/build.log" >&2
    die "the build failed"
}
# Copies, so that a rebuild while the checks run cannot pull a file from under a run.
exe=$work/clockdrift
contract_exe=$work/platform_contract_tests_alsa
cp "$repo/build/dev/clockdrift" "$exe"
trace_exe=$work/clockdrift-trace
cp "$repo/build/dev/clockdrift-trace" "$trace_exe"
cp "$repo/build/dev/tests/contract/platform_contract_tests_alsa" "$contract_exe"
checker=$repo/build/dev/tools/real_run_check
analyze=$repo/build/dev/analyzer/clockdrift-analyze
cp "$repo/build/dev/tools/stamp_stream" "$work/stamp_stream"
sink_stamper=$work/stamp_stream
cp "$repo/build/dev/tools/stalled_run" "$work/stalled_run"
tsan_exe=$work/clockdrift-tsan
cp "$repo/build/tsan/clockdrift" "$tsan_exe"
# Read by the ThreadSanitizer build only: a report goes to its standard error and makes its exit
# status 66, both of which its verdicts see.
export TSAN_OPTIONS="suppressions=$repo/scripts/alsa/tsan-suppressions.txt"

stamp_lines() {
    local line
    while IFS= read -r line || [[ -n $line ]]; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done
}

# run NAME SINK LIMIT [COMMAND...]: COMMAND (clockdrift unless given) in the background, its ALSA
# default PCM the null sink of SINK, ended by timeout after LIMIT seconds. Leaves NAME.out
# (standard output), NAME.err (standard error, every line behind the $EPOCHREALTIME it arrived at)
# and, once it has ended, NAME.status ("status start end").
run() {
    local name=$1 sink=$2 limit=$3
    shift 3
    local -a command=("$@")
    ((${#command[@]} > 0)) || command=("$exe")
    (
        set +e
        {
            start=$EPOCHREALTIME
            ALSA_CONFIG_PATH=$(alsa_config "$sink") timeout -k 5 "$limit" "${command[@]}" \
                2>&1 >"$work/$name.out" </dev/null
            echo "$? $start $EPOCHREALTIME" >"$work/$name.status"
        } | stamp_lines >"$work/$name.err"
    ) &
    sink_runs+=("$!")
}
# run_stopped NAME EXE STOP...: EXE as `run` runs it, on NAME's recorded sink, stopped by
# tools/stalled_run at each STOP (program@S:MS: S seconds after the tone's first frame reached the
# recording, for MS ms). What stalled_run did goes to NAME.stops.
run_stopped() {
    local name=$1 program=$2 stop
    shift 2
    local -a stops=()
    for stop; do stops+=(--stop "$stop"); done
    run "$name" "$name" 130 bash -c 'exec "$@" >"$0"' "$work/$name.stops" "$work/stalled_run" \
        --recording "$work/$name.raw" "${stops[@]}" --out "$work/$name.out" -- "$program"
}
wait_runs() {
    local name
    for name; do
        until [[ -s $work/$name.status ]]; do sleep 0.1; done
    done
}
seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f s", b - a }'; }

show() {
    local status start end
    read -r status start end <"$work/$1.status"
    echo "-- $1: status $status after $(seconds_between "$start" "$end"); standard output:"
    sed 's/^/   | /' "$work/$1.out"
    if [[ -s $work/$1.err ]]; then
        echo "-- $1: standard error"
        sed -E 's/^[0-9.]+ /   | /' "$work/$1.err"
    fi
}

echo "== no audio server"
write_alsa_config none  # nothing listens at its socket
run none none 60
wait_runs none
show none

echo "== a server frozen when the program opens it"
start_sink frozen-open
kill -STOP "${sink_pid[frozen-open]}"
run frozen-open frozen-open 60
wait_runs frozen-open
show frozen-open
end_process KILL "${sink_pid[frozen-open]}"

echo "== the platform contract on the real device"
start_sink contract
run contract contract 120 "$contract_exe"
wait_runs contract
sed -i 's/^[0-9.]* //' "$work/contract.err"
grep -vE '^\[ RUN      \]' "$work/contract.out" | sed 's/^/   | /'
end_process KILL "${sink_pid[contract]}"

echo "== 100 s runs side by side: plain and 200 ppm fast, recorded; server killed and frozen at 20 s;" \
    "the program stopped, recorded"
recorded=(plain fast stopped stopped-fast long-stop tsan)
for name in "${recorded[@]}" killed frozen; do
    case $name in *fast) start_sink "$name" 1.0002 ;; *) start_sink "$name" ;; esac
done
for name in "${recorded[@]}"; do record_sink "$name"; done
# A recorder's first samples come a moment after it connects, and clockdrift starts its sound within
# milliseconds: without this the recording may begin inside the tone.
sleep 1
for name in plain fast killed frozen; do run "$name" "$name" 130; done
for name in stopped stopped-fast; do
    run_stopped "$name" "$exe" program@15:200 program@35:400 program@55:600 program@75:600
done
run_stopped long-stop "$exe" program@50:1500
run_stopped tsan "$tsan_exe" program@35:400 program@60:1500
started=$EPOCHREALTIME
sleep 20
kill -KILL "${sink_pid[killed]}"
kill -STOP "${sink_pid[frozen]}"
echo "the server of 'killed' got SIGKILL, that of 'frozen' SIGSTOP," \
    "$(seconds_between "$started" "$EPOCHREALTIME") after the runs started"
wait_runs "${recorded[@]}" killed frozen
sleep 1  # the recorders' tail of silence
for name in "${recorded[@]}"; do end_process TERM "${sink_recorder[$name]}"; done
for name in killed frozen "${recorded[@]}"; do show "$name"; done
for name in stopped stopped-fast long-stop tsan; do
    echo "-- $name: the stops"
    sed 's/^/   | /' "$work/$name.stops"
done
for name in "${recorded[@]}"; do
    echo "-- $name: the analysis"
    { "$analyze" "$work/$name.out" 2>&1 || true; } | sed 's/^/   | /'
done

echo "== 100 s traces side by side: plain and 200 ppm fast, recorded"
traced=(trace-plain trace-fast)
start_sink trace-plain
start_sink trace-fast 1.0002
for name in "${traced[@]}"; do record_sink "$name"; done
sleep 1
for name in "${traced[@]}"; do run "$name" "$name" 130 "$trace_exe" --seconds 100; done
wait_runs "${traced[@]}"
sleep 1
for name in "${traced[@]}"; do end_process TERM "${sink_recorder[$name]}"; done
for name in "${traced[@]}"; do
    read -r status start end <"$work/$name.status"
    echo "-- $name: status $status after $(seconds_between "$start" "$end")," \
        "$(grep -c . "$work/$name.out") lines of trace; standard error:"
    sed -E 's/^[0-9.]+ /   | /' "$work/$name.err"
done

# Each run is held to its truth within the analysis's 99.9 % bound, and the two against each
# other within their two, with no margin beside them. The truth is the sink's pace as its
# recording's arrival times measure it, within that measurement's own bound: a null sink plays
# a little faster than its server's clock behind this plugin, by an amount that varies from run to
# run (measured: +0.4 to +1.9 ppm over 100 s on a quiet machine, +1.8 to +2.2 on a busy one, +4.7
# and +5.3 where the program was stopped three times), so the rate its clock was set to is not the
# rate it plays at. A stop of the program shorter than what is queued in the server (the ring, less what
# the player has still to write: about 900 ms) leaves no break and no glitch; a longer one leaves
# a break of the stop less the queue, and a glitch of that. The ThreadSanitizer build is there to
# find races: it is held to ending well with nothing but the program's lines on standard error. Its
# instrumented code keeps other time than the shipped build (its first row once read 4 ms off the
# rest), so its rows are not held to the sink: the shipped build's runs beside it are.
cat >"$work/runs.table" <<'TABLE'
none         alsa init-fails    limit=1000
frozen-open  alsa init-fails    limit=6000
contract     alsa gtest
plain        alsa complete      limit=115000 truth=0 pace=plain.stamps
fast         alsa complete      limit=115000 truth=200 pace=fast.stamps
stopped      alsa complete      limit=115000 truth=0 pace=stopped.stamps
stopped-fast alsa complete      limit=115000 truth=200 pace=stopped-fast.stamps
long-stop    alsa complete      limit=115000 truth=0 pace=long-stop.stamps
tsan         alsa complete      limit=115000
killed       alsa server-lost   limit=30000 after-error=5000
frozen       alsa server-frozen limit=30000 after-error=5000
trace-plain  alsa trace         seconds=100 limit=115000 truth=0 pace=trace-plain.stamps
trace-fast   alsa trace         seconds=100 limit=115000 truth=200 pace=trace-fast.stamps
DIFF fast plain 200
DIFF stopped-fast stopped 200
DIFF trace-fast trace-plain 200
TABLE
echo "== verdicts"
"$checker" "$work/runs.table" "$work"

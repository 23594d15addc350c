#!/usr/bin/env bash
# Runs the Linux clockdrift for real through ALSA, against private PulseAudio daemons that each
# have a null sink at 48 000 Hz, s16le, 2 channels, reached through ALSA's pulse plugin: real audio
# timing, no sound card needed. Sets up, runs and signals; tools/real_run_check judges every run
# from the table this script writes (tools/run_table.h gives its format):
#   - no audio server at all, and a server that is frozen (SIGSTOP) when the program opens it;
#   - the platform contract cases of tests/contract on the real device;
#   - a plain 100 s run and one whose server's clock runs 200 ppm fast (libfaketime), side by
#     side, both recorded from their sinks' monitors, and the analyzer's difference between them;
#   - runs whose server is killed (SIGKILL) or frozen (SIGSTOP) 20 s in, beside those.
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


echo "== building clockdrift, clockdrift-analyze, platform_contract_tests_alsa and real_run_check" \
    "(preset dev)"
(
    cd "$repo"
    cmake --preset dev >"$work/build.log" 2>&1 &&
        cmake --build --preset dev --parallel 2 --target clockdrift clockdrift-analyze \
            platform_contract_tests_alsa real_run_check stamp_stream >>"$work/build.log" 2>&1
) || {
    tail -n 40 "$work/build.log" >&2
    die "the build failed"
}
# Copies, so that a rebuild while the checks run cannot pull a file from under a run.
exe=$work/clockdrift
contract_exe=$work/platform_contract_tests_alsa
cp "$repo/build/dev/clockdrift" "$exe"
cp "$repo/build/dev/tests/contract/platform_contract_tests_alsa" "$contract_exe"
checker=$repo/build/dev/tools/real_run_check
analyze=$repo/build/dev/analyzer/clockdrift-analyze
cp "$repo/build/dev/tools/stamp_stream" "$work/stamp_stream"
sink_stamper=$work/stamp_stream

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

echo "== 100 s runs side by side: plain and 200 ppm fast, recorded; server killed and frozen at 20 s"
start_sink plain
start_sink fast 1.0002
start_sink killed
start_sink frozen
record_sink plain
record_sink fast
# A recorder's first samples come a moment after it connects, and clockdrift starts its sound within
# milliseconds: without this the recording may begin inside the tone.
sleep 1
for name in plain fast killed frozen; do run "$name" "$name" 130; done
started=$EPOCHREALTIME
sleep 20
kill -KILL "${sink_pid[killed]}"
kill -STOP "${sink_pid[frozen]}"
echo "the server of 'killed' got SIGKILL, that of 'frozen' SIGSTOP," \
    "$(seconds_between "$started" "$EPOCHREALTIME") after the runs started"
wait_runs plain fast killed frozen
sleep 1  # the recorders' tail of silence
end_process TERM "${sink_recorder[plain]}"
end_process TERM "${sink_recorder[fast]}"
for name in killed frozen plain fast; do show "$name"; done
for name in plain fast; do
    echo "-- $name: the analysis"
    { "$analyze" "$work/$name.out" 2>&1 || true; } | sed 's/^/   | /'
done

# Each run is held to its truth within the analysis's 99.9 % bound, and the two against each
# other within their two, with no margin beside them. The truth is the sink's pace as its
# recording's arrival times measure it, within that measurement's own bound: a null sink plays
# about 11 ppm faster than its server's clock (measured here: +11.2 and +211.3 ppm for clocks set
# to 0 and +200), so the rate its clock was set to is not the rate it plays at.
cat >"$work/runs.table" <<'TABLE'
none         alsa init-fails    limit=1000
frozen-open  alsa init-fails    limit=6000
contract     alsa gtest
plain        alsa complete      limit=115000 truth=0 pace=plain.stamps
fast         alsa complete      limit=115000 truth=200 pace=fast.stamps
killed       alsa server-lost   limit=30000 after-error=5000
frozen       alsa server-frozen limit=30000 after-error=5000
DIFF fast plain 200
TABLE
echo "== verdicts"
"$checker" "$work/runs.table" "$work"

#!/usr/bin/env bash
# Records one real clockdrift run through ALSA against a private PulseAudio null sink whose card
# runs at a known speed, while the audio server or the program is stopped (SIGSTOP, then SIGCONT)
# at planned times for planned milliseconds, and keeps the run's small text files.
usage() {
    cat <<'USAGE'
usage: scripts/stalled/record.sh OUTDIR NAME [--card-ppm P] [--stop WHO@S:MS]...
                                 [--bin BUILD] [--keep-recording FILE] [--check]

  --card-ppm P   the card runs P ppm fast against all three PC clocks (negative: slow; up to
                 three decimals; 0 unless given): the server's clocks run 1 + P * 1e-6 times as
                 fast (libfaketime), so its null sink plays that much more sound per second
  --stop WHO@S:MS  stop WHO (server: the audio server; program: clockdrift) S seconds after the
                 sink's first tone frame reached its recorder, for MS milliseconds; repeatable,
                 stops may not overlap (server@12.3:340, program@40.1:220)
  --bin BUILD    a build folder that holds clockdrift and tools/stalled_run, tools/sink_pauses and
                 tools/stalled_truth (without it they are built into build/stalled: do not run
                 two of these at once without --bin)
  --keep-recording FILE
                 keep the sink's raw recording (s16le, 2 ch, 48 kHz, about 19 MB) at FILE; it is
                 thrown away otherwise, and does not belong in the repository
  --check        check the plan and print it as it would run; record nothing

Writes OUTDIR/NAME/ (it must not exist yet):
  report.txt  clockdrift's standard output
  truth.txt   what the run went through and what its sink heard (tools/stalled_truth.h)
  sink.txt    the sink's verdict: its pauses and whether the tone was heard in order
              (tools/sink_verdict.h)
  run.log     the stops as stalled_run carried them out (tools/stalled_run.cpp)
  stderr.txt  clockdrift's standard error, when it wrote any
  arrivals.txt  when the recording's bytes arrived ("T_NS BYTES", tools/stamp_stream): the sink's
              own pace, which tools/sink_pace.h measures (with a build that has stamp_stream)
and prints truth.txt.

Exit status: 0 when the run was recorded, whatever it showed (its truth tells); 1 when it could
not be: no tone reached the sink (the program failed to start its sound), or the audio server or
the recorder died; 2 on bad arguments or a failed set-up (a missing package, a failed build, a
daemon that did not start). The reason goes to standard error.
USAGE
}
set -euo pipefail

repo=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/../.." && pwd)

bad() {
    echo "record.sh: $*" >&2
    echo "(scripts/stalled/record.sh --help tells how to call it)" >&2
    exit 2
}
fail() {
    echo "record.sh: $*" >&2
    exit 1
}

outdir='' name='' card_ppm=0 bin='' keep='' check=0
stops=()
positional=()
while (($# > 0)); do
    case $1 in
        -h | --help) usage; exit 0 ;;
        --check) check=1; shift; continue ;;
        --card-ppm | --stop | --bin | --keep-recording)
            (($# >= 2)) || bad "'$1' needs a value"
            case $1 in
                --card-ppm) card_ppm=$2 ;;
                --stop) stops+=(--stop "$2") ;;
                --bin) bin=$2 ;;
                --keep-recording) keep=$2 ;;
            esac
            shift 2 ;;
        -*) bad "unknown option '$1'" ;;
        *) positional+=("$1"); shift ;;
    esac
done
((${#positional[@]} == 2)) || bad "OUTDIR and NAME are needed, and nothing else without an option"
outdir=${positional[0]} name=${positional[1]}

[[ $name =~ ^[A-Za-z0-9_][A-Za-z0-9._-]{0,63}$ ]] ||
    bad "run name '$name': letters, digits, '-', '_' and '.', up to 64, not starting with '.' or '-'"
[[ $card_ppm =~ ^[+-]?[0-9]{1,5}(\.[0-9]{1,3})?$ ]] ||
    bad "card speed '$card_ppm': ppm with at most three decimals (-300, 12.5, say)"
awk -v p="$card_ppm" 'BEGIN { exit !(p >= -10000 && p <= 10000) }' ||
    bad "card speed '$card_ppm': beyond +-10000 ppm"
if [[ -n $keep ]]; then
    keep_dir=$(cd -- "$(dirname -- "$keep")" 2>/dev/null && pwd -P) ||
        bad "--keep-recording: no folder $(dirname -- "$keep")"
    [[ $keep_dir/ != "$(cd -- "$repo" && pwd -P)"/* ]] ||
        bad "--keep-recording: a recording is 19 MB; keep it outside the repository"
    [[ ! -e $keep ]] || bad "--keep-recording: $keep exists already"
fi
if ((!check)); then
    [[ ! -e $outdir/$name ]] || bad "$outdir/$name exists already; pick another name or remove it"
    mkdir -p -- "$outdir" 2>/dev/null || bad "cannot make the folder $outdir"
    [[ -d $outdir && -w $outdir ]] || bad "cannot write to $outdir"
fi

# The programs, from the given build or built here.
if [[ -z $bin ]]; then
    bin=$repo/build/stalled
    {
        cmake -S "$repo" -B "$bin" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF &&
            cmake --build "$bin" --parallel 2 --target clockdrift stalled_run sink_pauses stalled_plan \
                stalled_truth stamp_stream
    } >"${TMPDIR:-/tmp}/clockdrift-stalled-build.$$.log" 2>&1 || {
        tail -n 30 "${TMPDIR:-/tmp}/clockdrift-stalled-build.$$.log" >&2
        rm -f "${TMPDIR:-/tmp}/clockdrift-stalled-build.$$.log"
        echo "record.sh: the build failed" >&2
        exit 2
    }
    rm -f "${TMPDIR:-/tmp}/clockdrift-stalled-build.$$.log"
fi
for program in clockdrift tools/stalled_run tools/sink_pauses tools/stalled_truth; do
    [[ -x $bin/$program ]] || bad "$bin/$program is missing (build it, or give another --bin)"
done

# The plan as stalled_run reads it: every stop checked, in time order.
plan=$("$bin/tools/stalled_run" --check "${stops[@]}" 2>&1) || {
    plan=${plan#stalled_run: }
    bad "${plan% (stalled_run --help tells how to call it)}"
}
plan=${plan#plan: }
if ((check)); then
    echo "$name --card-ppm $card_ppm${plan:+ --stop ${plan// / --stop }}"
    exit 0
fi

# shellcheck source=scripts/sinks.sh
source "$repo/scripts/sinks.sh"
sinks_begin clockdrift-stalled
need_alsa_pulse_plugin
work=$sink_work
# Copies, so that a rebuild meanwhile cannot pull a program from under the run.
for program in clockdrift tools/stalled_run tools/sink_pauses tools/stalled_truth; do
    cp "$bin/$program" "$work/"
done

runner=
sinks_before_cleanup() {
    # stalled_run continues whatever it stopped and ends the program before it exits.
    if [[ -n $runner ]]; then
        kill -TERM "$runner" 2>/dev/null || true
        wait "$runner" 2>/dev/null || true
    fi
}

rate=
if [[ $card_ppm =~ ^[+-]?0+(\.0+)?$ ]]; then
    card_ppm=0
else
    rate=$(awk -v p="$card_ppm" 'BEGIN { printf "%.9f", 1 + p * 1e-6 }')
fi
start_sink run ${rate:+"$rate"}
# The times the recording's bytes arrived: the sink's own pace (tools/sink_pace.h), where the build
# has the stamper.
[[ ! -x $bin/tools/stamp_stream ]] || sink_stamper=$bin/tools/stamp_stream
record_sink run "$work/run.raw"
# A recorder's first samples come a moment after it connects, and clockdrift starts its sound
# within milliseconds: the recording must begin in silence.
sleep 1

# Long enough for a run whose stops all fall in it, with room for the program's own stall watch.
limit=$(awk -v p="$plan" 'BEGIN { n = split(p, s, " "); t = 130
    for (i = 1; i <= n; i++) { sub(/.*:/, "", s[i]); t += s[i] / 1000 }
    printf "%d", t + 1 }')
server=${sink_pid[run]}
status=0
ALSA_CONFIG_PATH=$(alsa_config run) "$work/stalled_run" --recording "$work/run.raw" \
    --server "$server" "${stops[@]}" --tone-wait 15 --limit "$limit" \
    --out "$work/report.txt" --err "$work/stderr.txt" -- "$work/clockdrift" \
    >"$work/run.log" 2>"$work/stalled_run.err" &
runner=$!
wait "$runner" || status=$?
runner=
sleep 1  # the recorder's tail of silence

server_alive=1 recorder_alive=1
kill -0 "$server" 2>/dev/null || server_alive=0
kill -0 "${sink_recorder[run]}" 2>/dev/null || recorder_alive=0
end_process TERM "${sink_recorder[run]}"

show_failure() {
    {
        echo "-- stalled_run's log:"
        sed 's/^/   | /' "$work/run.log" "$work/stalled_run.err"
        echo "-- clockdrift's standard output and standard error:"
        sed 's/^/   | /' "$work/report.txt" "$work/stderr.txt" 2>/dev/null || true
        echo "-- the end of the audio server's log:"
        tail -n 15 "$work/pulse-run/pulseaudio.log" | sed 's/^/   | /'
    } >&2
}
case $status in
    0) ;;
    3)
        show_failure
        ended=$(sed -n 's/^program_end: //p' "$work/run.log")
        if [[ $ended == exit* || $ended == signal* ]]; then
            fail "run '$name': clockdrift ended ($ended) before any tone reached the sink:" \
                "it failed to start its sound (its output and the server's log above)"
        fi
        fail "run '$name': no tone reached the sink within 15 s of clockdrift's start" \
            "(its output and the server's log above)" ;;
    *)
        show_failure
        echo "record.sh: run '$name': stalled_run failed (status $status)" >&2
        exit 2 ;;
esac
if ((!server_alive)); then
    show_failure
    fail "run '$name': the audio server died during the run; nothing kept"
fi
if ((!recorder_alive)); then
    fail "run '$name': the recorder died during the run (its log:" \
        "$(tr '\n' ' ' <"$work/run.parec.log")); nothing kept"
fi

sink_status=0
"$work/sink_pauses" "$work/run.raw" >"$work/sink.txt" || sink_status=$?
((sink_status <= 1)) || fail "run '$name': the sink's recording could not be judged"
"$work/stalled_truth" --card-ppm "$card_ppm" --log "$work/run.log" --sink "$work/sink.txt" \
    --report "$work/report.txt" >"$work/truth.txt" ||
    fail "run '$name': its truth could not be written"

# Into the output folder whole or not at all: a folder with truth.txt is a finished run.
partial=$outdir/.$name.partial
rm -rf -- "$partial"
mkdir -- "$partial"
cp "$work/report.txt" "$work/truth.txt" "$work/sink.txt" "$work/run.log" "$partial/"
[[ ! -s $work/stderr.txt ]] || cp "$work/stderr.txt" "$partial/"
[[ ! -s $work/run.stamps ]] || cp "$work/run.stamps" "$partial/arrivals.txt"
mv -T -- "$partial" "$outdir/$name"
[[ -z $keep ]] || cp "$work/run.raw" "$keep"
echo "== $outdir/$name"
cat "$work/truth.txt"

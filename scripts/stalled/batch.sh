#!/usr/bin/env bash
# Records a batch of stalled runs with scripts/stalled/record.sh: a seeded draw of plans, or the
# plans of a file, up to two runs at once, each on its own null sink.
usage() {
    cat <<'USAGE'
usage: scripts/stalled/batch.sh OUTDIR COUNT SEED [--jobs N] [--bin BUILD] [--check] [DRAW OPTIONS]
       scripts/stalled/batch.sh OUTDIR --plan FILE [--jobs N] [--bin BUILD] [--check]

Draws COUNT run plans from SEED with tools/stalled_plan (the same plans on every machine) and
records each with scripts/stalled/record.sh into OUTDIR/NAME/. By default a run's card runs
-300 to +200 ppm (whole ppm) against the PC's clocks and it has 0 to 8 stops of 30 to 900 ms, each
of the server or the program, starting between 3 and 97 s after the sink's first tone frame (in
tenths of a second), at least 1 s clear of each other. DRAW OPTIONS change that, as
tools/stalled_plan takes them:
  --name PREFIX          the runs are PREFIX-01, PREFIX-02, ... (run)
  --card-ppm LOW..HIGH   --stops LOW..HIGH   --ms LOW..HIGH   --at LOW..HIGH (seconds)
  --clear MS             --target server|program|both
With --plan, FILE holds the plans instead, one run a line as record.sh takes it after OUTDIR:
  NAME --card-ppm P --stop WHO@S:MS ...
(blank lines and lines starting with '#' are skipped; no other options).

  --jobs N     runs at once, 1 to 4 (2); each plays in real time, about 105 s
  --check      check the plans and print them, one a line; record nothing
  --bin BUILD  a build folder as record.sh takes it, with tools/stalled_plan too (without it,
               record.sh builds them all into build/stalled first)

The plan goes to OUTDIR/plan.txt. A run whose folder is already there with its truth.txt is
skipped, so the same command again finishes a batch that was cut short; OUTDIR must not hold
another batch's plan. Stops launching runs after one fails, and reports why.

Exit status: 0 when every run is recorded, 1 when one could not be, 2 on bad arguments or a
failed set-up.
USAGE
}
set -euo pipefail

repo=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/../.." && pwd)
record=$repo/scripts/stalled/record.sh

bad() {
    echo "batch.sh: $*" >&2
    echo "(scripts/stalled/batch.sh --help tells how to call it)" >&2
    exit 2
}

jobs=2 bin='' plan_file='' check=0
positional=()
draw=()
while (($# > 0)); do
    case $1 in
        -h | --help) usage; exit 0 ;;
        --check) check=1; shift ;;
        --jobs | --bin | --plan | --name | --card-ppm | --stops | --ms | --at | --clear | --target)
            (($# >= 2)) || bad "'$1' needs a value"
            case $1 in
                --jobs) jobs=$2 ;;
                --bin) bin=$2 ;;
                --plan) plan_file=$2 ;;
                *) draw+=("$1" "$2") ;;
            esac
            shift 2 ;;
        -*) bad "unknown option '$1'" ;;
        *) positional+=("$1"); shift ;;
    esac
done
[[ $jobs =~ ^[1-4]$ ]] || bad "--jobs takes 1 to 4, not '$jobs'"
if [[ -n $plan_file ]]; then
    ((${#positional[@]} == 1)) || bad "with --plan, only OUTDIR comes without an option"
    ((${#draw[@]} == 0)) || bad "with --plan, the plans come from the file: no draw options"
    [[ -f $plan_file && -r $plan_file ]] || bad "cannot read the plan file '$plan_file'"
else
    ((${#positional[@]} == 3)) || bad "OUTDIR, COUNT and SEED are needed (or OUTDIR --plan FILE)"
fi
outdir=${positional[0]}

if [[ -z $bin ]]; then
    # record.sh builds what it needs into build/stalled; once here, so that runs side by side
    # do not build at once.
    "$record" "$outdir" build-check --check >/dev/null
    bin=$repo/build/stalled
fi
[[ -x $bin/tools/stalled_plan ]] || bad "$bin/tools/stalled_plan is missing (build it, or give another --bin)"

if [[ -n $plan_file ]]; then
    plan_text=$(cat -- "$plan_file")
    command="scripts/stalled/batch.sh OUTDIR --plan $plan_file"
else
    plan_text=$("$bin/tools/stalled_plan" "${positional[2]}" "${positional[1]}" "${draw[@]}" 2>&1) ||
        bad "${plan_text#stalled_plan: }"
    command="scripts/stalled/batch.sh OUTDIR ${positional[1]} ${positional[2]}${draw[*]:+ ${draw[*]}}"
fi

# Every line checked before anything is recorded.
names=() lines=()
declare -A seen=()
line_no=0
while IFS= read -r line || [[ -n $line ]]; do
    line_no=$((line_no + 1))
    [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
    read -ra words <<<"$line"
    name=${words[0]}
    for ((i = 1; i < ${#words[@]}; i += 2)); do
        [[ ${words[i]} == --card-ppm || ${words[i]} == --stop ]] ||
            bad "plan line $line_no: '${words[i]}': a plan line takes only --card-ppm and --stop"
        ((i + 1 < ${#words[@]})) || bad "plan line $line_no: '${words[i]}' needs a value"
    done
    checked=$("$record" "$outdir" "${words[@]}" --bin "$bin" --check 2>&1) ||
        bad "plan line $line_no: $(head -n 1 <<<"${checked#record.sh: }")"
    [[ -z ${seen[$name]:-} ]] || bad "plan line $line_no: the name '$name' comes twice"
    seen[$name]=1
    names+=("$name")
    lines+=("$checked")
done <<<"$plan_text"
((${#names[@]} > 0)) || bad "the plan holds no runs"
if ((check)); then
    printf '%s\n' "${lines[@]}"
    exit 0
fi
mkdir -p -- "$outdir" 2>/dev/null || bad "cannot make the folder $outdir"
[[ -w $outdir ]] || bad "cannot write to the folder $outdir"

# The plan beside the runs; a batch cut short goes on only under the same plan.
new_plan=$(printf '%s\n' "${lines[@]}")
if [[ -f $outdir/plan.txt ]]; then
    [[ $(grep -v '^#' "$outdir/plan.txt") == "$new_plan" ]] ||
        bad "$outdir/plan.txt holds another plan; record this batch into another folder"
else
    {
        echo "# $command"
        echo "$new_plan"
    } >"$outdir/plan.txt"
fi

logs=$(mktemp -d "${TMPDIR:-/tmp}/clockdrift-stalled-batch.XXXXXXXX")
declare -A running=()  # pid -> run name
stop_all() {
    local status=$? pid
    set +e
    for pid in "${!running[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    for pid in "${!running[@]}"; do wait "$pid" 2>/dev/null; done
    rm -rf -- "$logs"
    exit "$status"
}
trap stop_all EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

summary() {
    awk '{
            at = index($0, ":"); key = substr($0, 1, at - 1); value = substr($0, at + 1)
            sub(/^ /, "", value); v[key] = value
        }
        END {
            printf "card %s ppm; stops: %s; sink pauses (ms): %s; tone in order: %s;" \
                " complete: %s (%s)\n", v["card_ppm"], (v["stops"] == "" ? "none" : v["stops"]),
                (v["sink_pauses_ms"] == "" ? "none" : v["sink_pauses_ms"]), v["tone_in_order"],
                v["complete"], v["program_end"]
        }' "$1"
}

failed=0
finish_one() {
    local pid status=0
    wait -n -p pid "${!running[@]}" || status=$?
    local name=${running[$pid]}
    unset "running[$pid]"
    if ((status == 0)); then
        echo "$name: $(summary "$outdir/$name/truth.txt")"
    else
        failed=1
        echo "$name: FAILED (record.sh status $status); its output:" >&2
        sed 's/^/   | /' "$logs/$name.log" >&2
    fi
}

total=${#names[@]}
for ((k = 0; k < total; k++)); do
    name=${names[k]}
    if [[ -f $outdir/$name/truth.txt ]]; then
        echo "$name: recorded already, skipped"
        continue
    fi
    while ((${#running[@]} >= jobs)); do finish_one; done
    ((failed == 0)) || break
    read -ra words <<<"${lines[k]}"
    echo "$name: recording ($((k + 1)) of $total): ${lines[k]#"$name" }"
    "$record" "$outdir" "${words[@]}" --bin "$bin" >"$logs/$name.log" 2>&1 &
    running[$!]=$name
done
while ((${#running[@]} > 0)); do finish_one; done
if ((failed)); then
    echo "batch.sh: a run could not be recorded (above); the same command goes on from there" >&2
    exit 1
fi
echo "batch.sh: $total runs in $outdir"

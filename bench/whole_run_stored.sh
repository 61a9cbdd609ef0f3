#!/usr/bin/env bash
# Whole encryptions with the real 7-Zip of an input that does not compress (pseudo-random
# bytes) and of one that does (log-like text), each against what the program's work comes to
# when done by hand: 7-Zip's store method (-mx0) or its default level, then cp of the archive
# and a sync of the copy (the program flushes its output to the disk before it says done).
# Also the judgement's own time (quorvel_judge_bench) and, with FILES set, a folder of that
# many small text files. One run of each, in turn.
#
# Usage: bench/whole_run_stored.sh [path/to/quorvel [path/to/quorvel_judge_bench]]
#   (defaults build/bench/app/quorvel and build/bench/bench/quorvel_judge_bench; build them with
#    cmake --preset bench && cmake --build --preset bench)
# Environment: BENCH_DIR  work folder, on the disk to measure (default /tmp/quorvel-stored-bench)
#              SIZE_MIB   size of each input (default 512)
#              INPUTS     which inputs (default "random text")
#              FILES      small files in the extra folder (default 0: none)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/common.sh
source "$here/bench/common.sh"
program=$(realpath "${1:-$here/build/bench/app/quorvel}")
judge_bench=$(realpath "${2:-$here/build/bench/bench/quorvel_judge_bench}")
bench_dir=${BENCH_DIR:-/tmp/quorvel-stored-bench}
size=${SIZE_MIB:-512}
inputs=${INPUTS:-random text}
files=${FILES:-0}
password=12345

require_program "$program" bench
require_program "$judge_bench" bench
archiver=$(find_archiver)

rm -rf "$bench_dir"
mkdir -p "$bench_dir"
trap 'rm -rf "$bench_dir"' EXIT
cd "$bench_dir"

# Runs "$@" and prints the seconds it took.
timed() {
    local start stop
    start=$(now_s)
    "$@" > /dev/null 2>&1
    stop=$(now_s)
    echo "$stop - $start" | bc -l
}

encrypt() {  # encrypt <input>
    "$program" "$1" out.qv "$password" > log.txt 2>&1
    grep -q "Cript complite" log.txt || { echo "encrypting $1 failed:" >&2; cat log.txt >&2; exit 1; }
}

by_hand() {  # by_hand <input> [7-Zip switch...]
    local input=$1
    shift
    "$archiver" a "$@" ref.7z -- "$input" && cp ref.7z copy.7z && sync copy.7z
}

ratio() {  # ratio <numerator> <denominator>
    printf '%.3f' "$(bc -l <<< "$1 / $2")"
}

model=$(lscpu | sed -n 's/^Model name:[[:space:]]*//p' | head -n 1)
echo "Machine: $model, $(nproc) cores; $(basename "$archiver") $("$archiver" | sed -n 's/^7-Zip[^0-9]*\([0-9.]*\).*/\1/p' | head -n 1);" \
    "folder $bench_dir ($(df --output=fstype . | tail -n 1)); load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %9s %9s %9s %9s %9s %9s %9s %9s\n' input "quorvel s" "mx0+cp s" "7z+cp s" \
    "q/mx0" "q/7z" "judge ms" "judge/q" "size/7z"
measure() {  # measure <label> <input>
    local label=$1 input=$2 judged quorvel stored compressed judge_ms out_size ref_size
    judged=$("$judge_bench" "$input" 3)
    judge_ms=$(sed -n 's/.*first \([0-9.]*\) ms.*/\1/p' <<< "$judged")
    quorvel=$(timed encrypt "$input")
    out_size=$(stat -c %s out.qv)
    rm -f out.qv log.txt
    stored=$(timed by_hand "$input" -mx0)
    rm -f ref.7z copy.7z
    compressed=$(timed by_hand "$input")
    ref_size=$(stat -c %s ref.7z)
    rm -f ref.7z copy.7z
    printf '%-8s %9.2f %9.2f %9.2f %9s %9s %9.1f %9s %9s\n' "$label" "$quorvel" "$stored" \
        "$compressed" "$(ratio "$quorvel" "$stored")" "$(ratio "$quorvel" "$compressed")" \
        "$judge_ms" "$(ratio "$judge_ms / 1000" "$quorvel")" "$(ratio "$out_size" "$ref_size")"
    echo "  $judged"
}

for input in $inputs; do
    case $input in
        random) random_mib "$size" 1 > random.bin ;;
        text) text_mib "$size" 2 > text.bin && truncate -s $((size << 20)) text.bin ;;
        *) echo "unknown input $input (random or text)" >&2; exit 1 ;;
    esac
    sync  # the input's own writing is not left to slow what is timed
    measure "$input" "$input.bin"
    rm -f "$input.bin"
done

if [ "$files" -gt 0 ]; then
    mkdir small
    text_mib $((files * 3 / 2048 + 1)) 3 |
        awk -v files="$files" 'NR % 20 == 1 { if (f) close(f); f = "small/" int(n++ % files) ".txt" } { print >> f }'
    sync
    measure "$files files" small
fi

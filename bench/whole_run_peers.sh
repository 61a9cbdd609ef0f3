#!/usr/bin/env bash
# The figures of the man page's SPEED section: quorvel, gpg -c and age encrypting the same
# pseudo-random bytes and the same text, one run each, in turn, on the same disk, each output
# flushed to the disk (sync) as quorvel flushes its own. age takes a passphrase only from a
# terminal, so it encrypts to a key of its own (age-keygen) instead; gpg gets its passphrase
# through loopback. gpg and age are Debian's gnupg and age; install them by hand.
#
# Usage: bench/whole_run_peers.sh [path/to/quorvel]   (default build/bench/app/quorvel)
# Environment: BENCH_DIR  work folder (default /tmp/quorvel-peers-bench)
#              SIZE_MIB   size of each input (default 512)
#              INPUTS     which inputs (default "random text")
#              TOOLS      which programs (default "quorvel gpg age")
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/common.sh
source "$here/bench/common.sh"
program=$(realpath "${1:-$here/build/bench/app/quorvel}")
bench_dir=${BENCH_DIR:-/tmp/quorvel-peers-bench}
size=${SIZE_MIB:-512}
inputs=${INPUTS:-random text}
tools=${TOOLS:-quorvel gpg age}
require_program "$program" bench
find_archiver > /dev/null
for tool in gpg age age-keygen; do
    command -v "$tool" > /dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

rm -rf "$bench_dir"
mkdir -p "$bench_dir/gnupg"
chmod 700 "$bench_dir/gnupg"
trap 'rm -rf "$bench_dir"' EXIT
cd "$bench_dir"
export GNUPGHOME="$bench_dir/gnupg"
age-keygen -o age.key 2> /dev/null
recipient=$(age-keygen -y age.key)

run_tool() {  # run_tool <tool> <input>
    case $1 in
        quorvel) "$program" "$2" out "secret" > /dev/null ;;
        gpg) gpg --batch --yes --pinentry-mode loopback --passphrase secret -c -o out "$2" ;;
        age) age -e -r "$recipient" -o out "$2" ;;
    esac
    sync out
}

model=$(lscpu | sed -n 's/^Model name:[[:space:]]*//p' | head -n 1)
echo "Machine: $model, $(nproc) cores; $size MiB each; folder $bench_dir" \
    "($(df --output=fstype . | tail -n 1)); load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$(gpg --version | head -n 1); age $(age --version)"
printf '%-8s %-8s %9s %12s\n' input tool seconds "output MiB"
for input in $inputs; do
    case $input in
        random) random_mib "$size" 1 > input ;;
        text) text_mib "$size" 2 > input && truncate -s $((size << 20)) input ;;
    esac
    sync  # the input's own writing is not left to slow what is timed
    for tool in $tools; do
        start=$(now_s)
        run_tool "$tool" input
        stop=$(now_s)
        printf '%-8s %-8s %9.1f %12.1f\n' "$input" "$tool" "$(bc -l <<< "$stop - $start")" \
            "$(bc -l <<< "$(stat -c %s out) / 1048576")"
        rm -f out
    done
done

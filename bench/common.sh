# shellcheck shell=bash
# What the whole-program benchmarks share; sourced, not run.

# Exits unless $1 is an executable program, naming the preset ($2) that builds it.
require_program() {
    if [[ ! -x $1 ]]; then
        echo "No program at $1; build the $2 preset first." >&2
        exit 1
    fi
}

# Prints the archiver the program itself picks, the first of 7z, 7zz, 7za on PATH; fails
# (which ends a script under set -e) when there is none.
find_archiver() {
    command -v 7z || command -v 7zz || command -v 7za || {
        echo "No 7-Zip archiver (7z, 7zz or 7za) on PATH; scripts/install-deps installs it." >&2
        return 1
    }
}

# The median of a list of microsecond times, in seconds with three decimals.
median_s() {
    tr ' ' '\n' <<< "$1" | grep . | sort -n |
        awk '{v[NR] = $1} END {printf "%.3f", v[int((NR + 1) / 2)] / 1000000}'
}

# Deterministic pseudo-random bytes: $1 MiB from the key stream of seed $2.
random_mib() {
    head -c $(($1 << 20)) /dev/zero |
        openssl enc -aes-128-ctr -nosalt -K "$(printf '%032x' "$2")" -iv 0 2> /dev/null
}

# Deterministic text (for a given awk): about $1 MiB of log-like lines from seed $2.
text_mib() {
    awk -v seed="$2" -v bytes=$(($1 << 20)) 'BEGIN {
        srand(seed)
        split("open close read write sync retry commit fetch parse store", verb)
        split("alpha beta gamma delta epsilon zeta eta theta", name)
        while (total < bytes) {
            line = sprintf("2026-01-%02d %02d:%02d:%02d %s %s/%d took %d ms status %d",
                           1 + int(rand() * 28), int(rand() * 24), int(rand() * 60),
                           int(rand() * 60), verb[1 + int(rand() * 10)],
                           name[1 + int(rand() * 8)], int(rand() * 100000),
                           int(rand() * 2000), rand() < 0.9 ? 200 : 500)
            print line
            total += length(line) + 1
        }
    }'
}

# Seconds since some fixed point, with nine decimals.
now_s() {
    date +%s.%N
}

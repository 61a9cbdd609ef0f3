#!/bin/bash
# Names as Windows takes them, quorvel.exe under Wine with the real Windows 7-Zip: every
# spelling Windows reads as one file (another letter case, a trailing dot or space, the "\\?\"
# and "\\.\" forms of the full path, a share's path, the 8.3 short name) is that file to the
# run. Each table holds one fault, its spellings in rows:
# - a new key file that is the output, the output the password file or the temporary archive's
#   name, a new key file the temporary archive's name: refused, the folder left as it was;
# - Ctrl+C removes what a run made under a share's or a "\\?\" path, the temporary folder
#   named by a share too, and the key-file warning names the key file where it is;
# - a password file as Windows editors write it (UTF-8 with its mark, UTF-16) gives the
#   password typed; a device as the password file is refused without being opened;
# - a command line that the two parses of Windows read differently is refused, and so is a
#   switch list longer than a command line holds.
#
# Usage: names.sh <quorvel.exe> <Windows 7z.exe or 7za.exe> <copying archiver .exe> <read_back.exe>
# The copying archiver is the interrupt test's stand-in for 7z.exe (copying_archiver.cpp);
# read_back.exe gives a file's short name (read_back.cpp). Needs wine (WINE may name another
# loader) and a Wine prefix in WINEPREFIX (or ~/.wine), where the share is set up for the run.
set -uo pipefail

windows_binary=$(realpath "$1")
windows_archiver=$(realpath "$2")
copying_archiver=$(realpath "$3")
read_back_exe=$(realpath "$4")
wine=${WINE:-wine}
export WINEDEBUG=${WINEDEBUG:--all}
export LC_ALL=C.UTF-8

scratch=$(mktemp -d)
# The share \\localhost\<share> is the scratch folder: Wine takes a share's path through the
# prefix's dosdevices/unc/<server>/<share> link.
share=quorvel-names-$$
share_link="${WINEPREFIX:-$HOME/.wine}/dosdevices/unc/localhost/$share"
mkdir -p "$(dirname "$share_link")"
ln -sfn "$scratch" "$share_link"
# The temporary folder Windows programs get comes from the prefix's registry, which two cases
# change: what it held is put back however the script ends.
registry_value() {  # registry_value <name>: its raw value in HKCU\Environment, or nothing
    "$wine" reg query 'HKCU\Environment' /v "$1" 2> /dev/null | tr -d '\r' |
        sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
set_temporary_folder() {  # set_temporary_folder <TMP value> <TEMP value>
    "$wine" reg add 'HKCU\Environment' /v TMP /t REG_EXPAND_SZ /d "$1" /f > /dev/null 2>&1
    "$wine" reg add 'HKCU\Environment' /v TEMP /t REG_EXPAND_SZ /d "$2" /f > /dev/null 2>&1
}
old_tmp=$(registry_value TMP)
old_temp=$(registry_value TEMP)
cleanup() {
    set_temporary_folder "${old_tmp:-%USERPROFILE%\Temp}" "${old_temp:-%USERPROFILE%\Temp}"
    rm -f "$share_link"
    [ -n "${KEEP_SCRATCH:-}" ] || rm -rf "$scratch"
}
trap cleanup EXIT

# shellcheck source=ci/checks.sh
source "$(dirname "$0")/../../ci/checks.sh"

new_folder() {  # new_folder <name> [archiver]: a fresh folder with quorvel.exe and 7z.exe
    local folder="$scratch/$1"
    rm -rf "$folder"
    mkdir -p "$folder"
    cp "$windows_binary" "$folder/quorvel.exe"
    cp "${2:-$windows_archiver}" "$folder/7z.exe"
    printf 'the plans\n' > "$folder/plan.txt"
    printf '%s' "$folder"
}

run() {  # run <folder> <output file> <arguments...>; prints the exit status
    local folder=$1 output=$2
    shift 2
    (cd "$folder" &&
        timeout 60 "$wine" ./quorvel.exe "$@" < /dev/null > "$output" 2> "$scratch/stderr.txt")
    echo $?
}

text_of() {  # text_of <file>: CR LF read as LF, closed by "[end]"
    tr -d '\r' < "$1"
    printf '[end]'
}

snapshot() {  # snapshot <folder>: names and contents
    (cd "$1" && find . -printf '%y %p\n' | LC_ALL=C sort &&
        find . -type f -exec cksum {} + | LC_ALL=C sort)
}

windows_path() {  # windows_path <folder>: its full Windows path, on drive Z:
    printf 'Z:%s' "${1//\//\\}"
}

# The spellings of <name> in <folder> that Windows reads as that file, one a line, as
# "<label>|<spelling>": the name itself aside.
spellings_of() {  # spellings_of <folder> <name>
    local full upper
    full=$(windows_path "$1")
    upper=$(printf '%s' "$2" | tr '[:lower:]' '[:upper:]')
    printf '%s\n' "case|$upper" "trailing dot|$2." "trailing space|$2 " \
        "\\\\?\\ path|\\\\?\\$full\\$2" "\\\\.\\ path|\\\\.\\$full\\$2" \
        "share|\\\\localhost\\$share\\${1#"$scratch"/}\\$2" "share, in capitals|\\\\LOCALHOST\\${share^^}\\${1#"$scratch"/}\\$upper"
}

# Expects the run refused: status 1, <message> as its last line, the folder as it was.
expect_refused() {  # expect_refused <label> <folder> <message> <arguments...>
    local label=$1 folder=$2 message=$3 before status
    shift 3
    before=$(snapshot "$folder")
    status=$(run "$folder" "$scratch/out.txt" "$@")
    check "$label: status 1 (got $status)" [ "$status" = 1 ]
    check "$label: refused" same_text "$message" "$(tr -d '\r' < "$scratch/out.txt" | tail -1)"
    check "$label: nothing made or changed" same_text "$before" "$(snapshot "$folder")"
}

# ---- A new key file that is the output by another spelling --------------------------------
# The output would be renamed over the key file it needs: both would be lost.
while IFS='|' read -r label spelling; do
    folder=$(new_folder key-is-output)
    expect_refused "key file '$spelling' for output out.qv ($label)" "$folder" \
        "Error! Key file '$spelling' is the output file." plan.txt out.qv pw "$spelling"
    folder=$(new_folder key-is-output)
    expect_refused "output '$spelling' for key file out.qv ($label)" "$folder" \
        "Error! Key file 'out.qv' is the output file." plan.txt "$spelling" pw out.qv
done < <(spellings_of "$scratch/key-is-output" out.qv)
# A short name exists only while its file does (without it, the name makes a file of its
# own): an older output, named by its short name as the key file, is the output by identity.
folder=$(new_folder key-is-output)
printf 'an older output' > "$folder/the output of the run.qv"
short=$(cd "$folder" && "$wine" "$read_back_exe" short 'the output of the run.qv' | tr -d '\r')
check "short name: one that differs ($short)" [ "${short:-the output of the run.qv}" != 'the output of the run.qv' ]
expect_refused "key file '$short' for its long name (short name)" "$folder" \
    "Error! Key file '$short' is the output file." plan.txt 'the output of the run.qv' pw "$short"

# ---- The temporary archive's name in another spelling --------------------------------------
# A later decryption in the folder would replace and then delete the file at that name.
while IFS='|' read -r label spelling; do
    folder=$(new_folder temp-archive)
    expect_refused "output '$spelling' ($label)" "$folder" \
        "Error! Output file '$spelling' is the temporary archive's name." plan.txt "$spelling" pw
    folder=$(new_folder temp-archive)
    expect_refused "new key file '$spelling' ($label)" "$folder" \
        "Error! Key file '$spelling' is the temporary archive's name." plan.txt out.qv pw \
        "$spelling"
done < <(spellings_of "$scratch/temp-archive" quorvelxxxfilo.7z)

# ---- The output that is the password file ---------------------------------------------------
while IFS='|' read -r label spelling; do
    folder=$(new_folder password-file)
    printf 'secret\r\n' > "$folder/pw.txt"
    QUORVEL_PASSWORD_FROM=file:pw.txt expect_refused "output '$spelling' ($label)" "$folder" \
        "Error! Output file '$spelling' is the password file." plan.txt "$spelling" -
done < <(printf '%s\n' "itself|pw.txt" && spellings_of "$scratch/password-file" pw.txt)

# ---- Ctrl+C under a share's and a "\\?\" path -----------------------------------------------
# The files the run made (the output on its way, the new key file; the decrypted archive of a
# test in the temporary folder) go, wherever the path named them. Run with the copying
# stand-in: a 3 GiB sparse input keeps the cipher stage going long enough.
growing_file() {  # growing_file <folder>: a file there of more than a MiB
    [ -n "$(find "$1" -maxdepth 1 -type f -size +1M -print -quit 2> /dev/null)" ]
}
interrupt_run() {  # interrupt_run <folder> <watched folder> <pattern> <arguments...>
    local folder=$1 watched=$2 pattern=$3 waited=0 pid launcher
    shift 3
    (cd "$folder" && exec "$wine" ./quorvel.exe "$@" > "$scratch/out.txt" 2> /dev/null) &
    launcher=$!
    until growing_file "$watched" || [ "$waited" -gt 600 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    check "Ctrl+C ($*): the cipher stage was reached" growing_file "$watched"
    pid=$(pgrep -f "$pattern" | head -1)
    [ -n "$pid" ] && kill -INT "$pid"
    wait "$launcher"
    echo $? > "$scratch/status"
}
export COPYING_ARCHIVER_NEEDS_JOB=1
for form in share long; do
    folder=$(new_folder "interrupt-$form" "$copying_archiver")
    mkdir "$folder/out"
    truncate -s 3G "$folder/big.bin"
    if [ "$form" = share ]; then
        out="\\\\localhost\\$share\\interrupt-$form\\out"
    else
        out="\\\\?\\$(windows_path "$folder")\\out"
    fi
    interrupt_run "$folder" "$folder/out" '^\./quorvel\.exe big\.bin' big.bin "$out\\big.qv" pw \
        "$out\\k.key"
    check "Ctrl+C, output $out\\big.qv: status 1 (got $(cat "$scratch/status"))" \
        [ "$(cat "$scratch/status")" = 1 ]
    check "Ctrl+C, output $out\\big.qv: neither output nor key file left" \
        same_text "" "$(ls -A "$folder/out")"
done
# A test decrypts into the temporary folder, here a share's path (set for Windows programs in
# the prefix's registry, which Wine takes it from, and set back afterwards).
folder=$(new_folder interrupt-test "$copying_archiver")
mkdir "$folder/tmp"
printf '%%quorvel%%' > "$folder/big.qv"
truncate -s $((1024 * 1024 * 1024 + 265)) "$folder/big.qv"
temp_share="\\\\localhost\\$share\\interrupt-test\\tmp"
set_temporary_folder "$temp_share" "$temp_share"
COPYING_ARCHIVER_READ_INTO='Z:\dev\null' QUORVEL_MODE=test \
    interrupt_run "$folder" "$folder/tmp" '^\./quorvel\.exe big\.qv' big.qv x pw
set_temporary_folder "${old_tmp:-%USERPROFILE%\\Temp}" "${old_temp:-%USERPROFILE%\\Temp}"
check "Ctrl+C in a test, TMP=$temp_share: status 1 (got $(cat "$scratch/status"))" \
    [ "$(cat "$scratch/status")" = 1 ]
check "Ctrl+C in a test, TMP=$temp_share: no archive left" same_text "" "$(ls -A "$folder/tmp")"
unset COPYING_ARCHIVER_NEEDS_JOB

# ---- The key-file warning names the key file where it is ------------------------------------
folder=$(new_folder warning)
mkdir "$folder/keys"
for key in "\\\\localhost\\$share\\warning\\keys\\k1.key" \
    "\\\\?\\$(windows_path "$folder")\\keys\\k2.key"; do
    status=$(run "$folder" "$scratch/out.txt" plan.txt "plan-${key: -6:2}.qv" pw "$key")
    check "key file $key: encrypts (status $status)" [ "$status" = 0 ]
    check "key file $key: the warning names it as it is" \
        grep -qF "created the key file '$key';" "$scratch/stderr.txt"
done
check "key files: made where named" same_text "3072 3072" \
    "$(stat -c %s "$folder/keys/k1.key" "$folder/keys/k2.key" | xargs)"

# ---- Password files as Windows editors write them --------------------------------------------
# Each gives the password typed as an argument: UTF-8 with its mark, UTF-16 either way with
# its mark (what Windows PowerShell 5 writes), a non-ASCII password in UTF-16 (the code-page
# bytes a typed one has).
utf16le() {  # utf16le <text>: the text in UTF-16LE, after its mark
    printf '\xff\xfe'
    printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE
}
folder=$(new_folder password-text)
rows=(
    "UTF-8 with a mark|secret|$(printf '\xef\xbb\xbfsecret\r\n' | base64 -w0)"
    "UTF-16LE|secret|$(utf16le $'secret\r\n' | base64 -w0)"
    "UTF-16BE|secret|$({ printf '\xfe\xff'; printf 'secret\r\n' | iconv -f UTF-8 -t UTF-16BE; } |
        base64 -w0)"
    "UTF-16LE, non-ASCII|pässwort|$(utf16le $'pässwort\r\n' | base64 -w0)"
    "UTF-16LE, no line end|secret|$(utf16le secret | base64 -w0)"
)
for row in "${rows[@]}"; do
    IFS='|' read -r label typed encoded <<< "$row"
    printf '%s' "$encoded" | base64 -d > "$folder/pw.txt"
    rm -f "$folder/plan.qv"
    status=$(QUORVEL_PASSWORD_FROM=file:pw.txt run "$folder" "$scratch/out.txt" plan.txt plan.qv -)
    check "password file in $label: encrypts (status $status)" [ "$status" = 0 ]
    mkdir -p "$folder/back" && rm -f "$folder/back/plan.txt"
    cp "$folder/quorvel.exe" "$folder/7z.exe" "$folder/plan.qv" "$folder/back/"
    status=$(run "$folder/back" "$scratch/out.txt" plan.qv x "$typed")
    check "password file in $label: '$typed' typed decrypts (status $status)" [ "$status" = 0 ]
    check "password file in $label: the input back" cmp -s "$folder/plan.txt" "$folder/back/plan.txt"
done
# A device is refused before it is opened: COM1 opened would wait for ever.
folder=$(new_folder password-device)
for device in COM1 CON 'sub\aux.txt' '\\.\COM1'; do
    QUORVEL_PASSWORD_FROM="file:$device" expect_refused "password file '$device'" "$folder" \
        "Error! Can't read the password from 'file:$device'." plan.txt out.qv -
done

# ---- The command line -----------------------------------------------------------------------
# Doubled quotes: CommandLineToArgvW and the C runtime read them each their own way, so the
# password and the names would come from two different splits. read_back.exe starts each line
# exactly as written.
folder=$(new_folder command-line)
cp "$read_back_exe" "$folder/read_back.exe"
before=$(snapshot "$folder")
for line in '"my ""secret"" pw" my.key' '"a""b" c.key' 'a"b"" c.key' '"a"""b c.key' '"""a" c.key'; do
    (cd "$folder" && timeout 60 "$wine" ./read_back.exe start "quorvel.exe plan.txt out.qv $line" \
        > "$scratch/out.txt" 2> /dev/null)
    status=$?
    check "command line '$line': status 1 (got $status)" [ "$status" = 1 ]
    check "command line '$line': refused" same_text "Error! The command line reads differently in Unicode and in the active code page; write it without double quotes inside arguments.
[end]" "$(text_of "$scratch/out.txt")"
    check "command line '$line': nothing made" same_text "$before" "$(snapshot "$folder")"
done
(cd "$folder" && timeout 60 "$wine" ./read_back.exe start \
    'quorvel.exe plan.txt out.qv "my secret pw" "my key"' > "$scratch/out.txt" 2> /dev/null)
status=$?
check "plain quotes: encrypts (status $status)" [ "$status" = 0 ]
check "plain quotes: the key file named as quoted" [ -s "$folder/my key" ]

# ---- Outputs that cannot be made, found before packing, with their cause --------------------
folder=$(new_folder unwritable)
mkdir "$folder/sub"
for row in ' |Invalid argument' 'sub\ |Invalid argument' '. .|Invalid argument' \
    'missing\out.qv|No such file or directory' 'sub|Is a directory'; do
    IFS='|' read -r output cause <<< "$row"
    expect_refused "output '$output'" "$folder" "Error! Can't create file '$output'." \
        plan.txt "$output" pw
    check "output '$output': the cause said" \
        grep -qF "quorvel: error: can't create '$output': $cause" "$scratch/stderr.txt"
done

# ---- The folder lock and the temporary folder -------------------------------------------------
# The lock follows the folder, not its spelling: while a run packs (slowly) in a folder, a run
# started there under another spelling of its path is refused. (Wine starts no program in a
# share's path as its current folder.)
folder=$(new_folder 'the folder of the lock' "$copying_archiver")
cp "$read_back_exe" "$folder/read_back.exe"
truncate -s 64M "$folder/big.bin"
printf 'small' > "$folder/small.txt"
full=$(windows_path "$folder")
short_folder=$(cd "$scratch" && "$wine" "$read_back_exe" short 'the folder of the lock' | tr -d '\r')
(cd "$folder" && COPYING_ARCHIVER_PAUSE_MS=200 COPYING_ARCHIVER_NEEDS_JOB=1 \
    "$wine" ./quorvel.exe big.bin big.qv pw > /dev/null 2>&1) &
runner=$!
waited=0
until [ -n "$(find "$folder" -path '*/.quorvel-pack-*/quorvelxxxfilo.7z' -size +0 -print -quit)" ] ||
    [ "$waited" -gt 600 ]; do
    sleep 0.1
    waited=$((waited + 1))
done
for spelling in "${full^^}" "${full%\\*}\\$short_folder"; do
    (cd "$folder" && timeout 60 "$wine" ./read_back.exe start \
        "\"$full\\quorvel.exe\" small.txt small.qv pw" "$spelling" > "$scratch/out.txt" 2> /dev/null)
    status=$?
    check "second run in '$spelling': status 1 (got $status)" [ "$status" = 1 ]
    check "second run in '$spelling': refused by the lock" same_text \
        "Error! Another quorvel run is working in this folder.
[end]" "$(text_of "$scratch/out.txt")"
done
wait "$runner"
check "the folder of the lock: the first run's output made" [ -s "$folder/big.qv" ]

# A temporary folder past 260 characters is named as it is, and a test decrypts into it.
folder=$(new_folder long-temp)
segment="a folder name of some fifty characters, more or less"
deep="$segment/$segment/$segment/$segment/$segment/$segment"
mkdir -p "$folder/$deep"
run "$folder" "$scratch/out.txt" plan.txt plan.qv pw > /dev/null
long_temp="$(windows_path "$folder/$deep")"
long_temp=${long_temp//\//\\}
set_temporary_folder "$long_temp" "$long_temp"
export QUORVEL_MODE=test
status=$(run "$folder" "$scratch/out.txt" plan.qv x pw)
unset QUORVEL_MODE
set_temporary_folder "${old_tmp:-%USERPROFILE%\\Temp}" "${old_temp:-%USERPROFILE%\\Temp}"
check "TMP of ${#long_temp} characters: the test passes (status $status)" [ "$status" = 0 ]
check "TMP of ${#long_temp} characters: the archive named in it" \
    grep -qF "7z.exe t $long_temp\\quorvel-check-" "$scratch/out.txt"
check "TMP of ${#long_temp} characters: nothing left in it" same_text "" "$(ls -A "$folder/$deep")"

# A switch list longer than a command line holds: Windows would cut off the input's name.
folder=$(new_folder switches)
printf -v many '%.0s-mmt1 ' {1..6000}
QUORVEL_PACK_SWITCHES=$many expect_refused "6000 switches" "$folder" \
    "Error! QUORVEL_PACK_SWITCHES holds '-mmt1', which would make the archiver's command line longer than Windows takes: the switches together hold at most 30000 characters." \
    plan.txt out.qv pw

echo "windows-names: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

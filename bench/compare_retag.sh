#!/bin/bash
# Times Tracks > Quick Retag > All against the command-line taggers that a user might run instead,
# each as a whole process over the same files: mid3v2 (python3-mutagen), a TagLib loop
# (bench/tagedit/taglib_retag), eyeD3 and kid3-cli, each rewriting every file's tag as ID3v2.3; a
# tool that is not installed is skipped. The floor is `cp -a` of the files and one `sync`.
#
# Two tables: a first retag (every tool over the files as mutagen tagged them) and a repeat (every
# tool over its own output of a first run, which that run left on the disk).
#
# Each tool is timed as it runs ("raw") and with a `sync` timed right after it ("+ sync"): the
# taggers write the files in place and flush nothing, so only the second column leaves their
# work on the disk, as Quick Retag's own run does (it flushes what it writes before it ends).
# Every figure is the median of 3 runs (seconds); the last column is the "+ sync" median over
# that of `cp -a` + `sync`.
#
#   bench/compare_retag.sh [build folder] [files] [small|real] [second build folder]
#   (default: build, 1000 files, small; a second build folder, e.g. one of an earlier commit, adds
#   a row for its program, measured in the same run over the same files)
#
# COMMAND=artist times Tracks > Tag Selection > Artist of every track instead, a new artist as
# long as the old one, in both tags (an ID3v1 tag added where there is none) beside mid3v2 -a and
# the TagLib loop with --artist: a first change (every tool over the files as Quick Retag wrote
# them: the program's tracks each get their ID3v1 block, so they are written anew) and a repeat
# (every tool over its own output of a first change).
#
# The files (noise encoded by lame at 128 kbit/s, each with a tag of its own written by mutagen)
# and the library are made in a temporary folder that is removed at the end: "small" files hold
# 10 s of audio (160 KB), "real" ones 4, 6 or 8 MB (250 to 500 s), as tracks of a collection do.
set -euo pipefail
build=${1:-build}
files=${2:-1000}
sizes=${3:-small}
driver="$build/bench/tagedit/retag_process"
command=${COMMAND:-retag}
case "$command" in retag|artist) ;; *) echo "COMMAND: retag or artist" >&2; exit 2 ;; esac
other_build=${4:-}
other_driver=""
[ -z "$other_build" ] || other_driver="$other_build/bench/tagedit/retag_process"
[ -z "$other_driver" ] || [ -x "$other_driver" ] || { echo "no $other_driver: build the benchmarks there first" >&2; exit 1; }
taglib_loop="$build/bench/tagedit/taglib_retag"
[ -x "$driver" ] || { echo "no $driver: build the benchmarks first" >&2; exit 1; }
for tool in lame python3; do command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }; done
case "$sizes" in small) seconds_list="10" ;; real) seconds_list="250 375 500" ;; *) echo "sizes: small or real" >&2; exit 2 ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The source files (one per length of audio, as mono noise: sox when installed, else random
# bytes), and a pristine copy of the tagged files that every run starts from.
encode() { lame --quiet -r -s 44.1 --bitwidth 16 -m m -b 128 "$1" "$2" 2>/dev/null; }
bases=()
for seconds in $seconds_list; do
    if command -v sox >/dev/null; then
        sox -D -n -r 44100 -c 1 -b 16 -e signed-integer -t raw "$work/noise.raw" synth "$seconds" whitenoise vol 0.5
    else
        head -c $((88200 * seconds)) /dev/urandom > "$work/noise.raw"
    fi
    encode "$work/noise.raw" "$work/base$seconds.mp3"
    bases+=("$work/base$seconds.mp3")
done
rm -f "$work/noise.raw"
/usr/bin/python3 - "$work/pristine" "$files" "${bases[@]}" <<'PY'
import os, shutil, sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TRCK, TDRC, TCON
root, n, bases = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
for i in range(n):
    path = os.path.join(root, "Artist %03d" % (i // 100), "Album %02d" % (i // 10 % 10), "%02d - Song.mp3" % (i % 10 + 1))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    shutil.copyfile(bases[i % len(bases)], path)
    tag = ID3()
    tag.add(TIT2(encoding=3, text="Song %d" % i)); tag.add(TPE1(encoding=3, text="Artist %d" % (i // 100)))
    tag.add(TALB(encoding=3, text="Album %d" % (i // 10))); tag.add(TRCK(encoding=3, text="%d/10" % (i % 10 + 1)))
    tag.add(TDRC(encoding=3, text="2004")); tag.add(TCON(encoding=3, text="Rock"))
    tag.save(path)
PY

fresh() { rm -rf "$work/music" "$work/copy"; cp -a "$work/pristine" "$work/music"; sync; }
list() { find "$work/music" -name '*.mp3' -print0; }
# Seconds of one run of "$@".
timed() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}
median3() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
floor_synced=""
# Runs "$@" three times, each on a fresh copy of the files after `prep`, and prints the medians
# of the run alone and of the run with the `sync` that follows it.
measure() {
    local name=$1 prep=$2; shift 2
    local raws=() synced=() raw flush
    for _ in 1 2 3; do
        fresh
        $prep
        raw=$(timed "$@")
        flush=$(timed sync)
        raws+=("$raw")
        synced+=("$(echo "$raw + $flush" | bc)")
    done
    local r s
    r=$(median3 "${raws[@]}")
    s=$(median3 "${synced[@]}")
    [ -n "$floor_synced" ] || floor_synced=$s
    printf '%-12s %8.2f s %8.2f s %7.2fx\n' "$name" "$r" "$s" "$(echo "$s / $floor_synced" | bc -l)"
}

no_prep() { :; }
copy_floor() { cp -a "$work/music" "$work/copy"; }
# Qt's offscreen platform notes on stderr what it does not support; nothing else is dropped.
quiet_qt() { grep -v 'does not support propagateSizeHints' >&2 || true; }
# The program's driver for the run (the second build's for its row).
tunarium=$driver
tunarium_prep() { rm -rf "$work/lib"; mkdir -p "$work/lib"; "$tunarium" prepare "$work/lib" "$work/music" >/dev/null 2> >(quiet_qt); sync; }
mid3v2_run() { list | xargs -0 mid3v2 --convert; }
taglib_run() { list | xargs -0 "$taglib_loop"; }
eyed3_run() { list | xargs -0 eyeD3 -Q --to-v2.3 >/dev/null; }
kid3_run() { list | xargs -0 kid3-cli -c to23 -c save; }
tunarium_run() { "$tunarium" retag "$work/lib" 2> >(quiet_qt); }
# The repeat's preparations: a first run of the same tool, on the disk.
tunarium_again() { tunarium_prep; tunarium_run >/dev/null; sync; }
mid3v2_again() { mid3v2_run >/dev/null; sync; }
taglib_again() { taglib_run >/dev/null; sync; }
eyed3_again() { eyed3_run >/dev/null; sync; }
kid3_again() { kid3_run >/dev/null; sync; }
if [ "$command" = artist ]; then
    # The files as Quick Retag wrote them, for every tool; the artist each run sets (one as long
    # as the files' own "Artist N").
    retagged() { tunarium=$driver tunarium_prep; "$driver" retag "$work/lib" >/dev/null 2> >(quiet_qt); sync; }
    new_artist="Artist X"
    tunarium_run() { "$tunarium" artist "$work/lib" "$new_artist" 2> >(quiet_qt); }
    mid3v2_run() { list | xargs -0 mid3v2 -a "$new_artist"; }
    taglib_run() { list | xargs -0 "$taglib_loop" --artist "$new_artist"; }
    tunarium_first() { local kept=$tunarium; retagged; tunarium=$kept; }
    first_other() { retagged; }
    tunarium_again() { tunarium_first; new_artist="Artist X"; tunarium_run >/dev/null; sync; new_artist="Artist Y"; }
    mid3v2_again() { retagged; new_artist="Artist X"; mid3v2_run >/dev/null; sync; new_artist="Artist Y"; }
    taglib_again() { retagged; new_artist="Artist X"; taglib_run >/dev/null; sync; new_artist="Artist Y"; }
fi

# One table: the floor, then every tool with the preparation its name and `$1` give ("" for the
# first retag, "again" for the repeat).
table() {
    local again=$1 prep first=no_prep
    floor_synced=""
    new_artist="Artist X"
    measure "cp -a" no_prep copy_floor
    prep=tunarium_prep; [ -z "$again" ] || prep=tunarium_again
    if [ "$command" = artist ]; then
        first=first_other
        [ -n "$again" ] || prep=tunarium_first
    fi
    tunarium=$driver
    measure "tunarium" "$prep" tunarium_run
    if [ -n "$other_driver" ]; then
        tunarium=$other_driver
        measure "tunarium (2)" "$prep" tunarium_run
        tunarium=$driver
    fi
    if command -v mid3v2 >/dev/null; then
        prep=$first; [ -z "$again" ] || prep=mid3v2_again
        measure "mid3v2" "$prep" mid3v2_run
    else echo "mid3v2: not installed (python3-mutagen)"; fi
    if [ -x "$taglib_loop" ]; then
        prep=$first; [ -z "$again" ] || prep=taglib_again
        measure "TagLib loop" "$prep" taglib_run
    else echo "TagLib loop: not built ($taglib_loop)"; fi
    [ "$command" = retag ] || return 0
    if command -v eyeD3 >/dev/null; then
        prep=no_prep; [ -z "$again" ] || prep=eyed3_again
        measure "eyeD3" "$prep" eyed3_run
    else echo "eyeD3: not installed"; fi
    if command -v kid3-cli >/dev/null; then
        prep=no_prep; [ -z "$again" ] || prep=kid3_again
        measure "kid3-cli" "$prep" kid3_run
    else echo "kid3-cli: not installed"; fi
}

echo "$files files of $(du -sb "$work/pristine" | cut -f1) bytes in all ($sizes)"
echo "First $command"
printf '%-12s %10s %10s %8s\n' "" "raw" "+ sync" "/ floor"
table ""
echo "Repeat (each tool over its own output)"
printf '%-12s %10s %10s %8s\n' "" "raw" "+ sync" "/ floor"
table again

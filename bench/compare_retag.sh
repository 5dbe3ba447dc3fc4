#!/bin/bash
# Times Tracks > Quick Retag > All against the command-line taggers that a user might run instead,
# each as a whole process over the same files: mid3v2 (python3-mutagen), eyeD3 and kid3-cli, each
# rewriting every file's tag as ID3v2.3; a tool that is not installed is skipped. The floor is
# `cp -a` of the files and one `sync`.
#
# Each tool is timed as it runs ("raw") and with a `sync` timed right after it ("+ sync"): the
# taggers write the files in place and flush nothing, so only the second column leaves their
# work on the disk, as Quick Retag's own run does (it flushes what it writes before it ends).
# Every figure is the median of 3 runs (seconds); the last column is the "+ sync" median over
# that of `cp -a` + `sync`.
#
#   bench/compare_retag.sh [build folder] [files]   (default: build, 1000 files)
#
# The files (a half-second tone encoded by lame, each with a tag of its own written by mutagen)
# and the library are made in a temporary folder that is removed at the end.
set -euo pipefail
build=${1:-build}
files=${2:-1000}
driver="$build/bench/tagedit/retag_process"
[ -x "$driver" ] || { echo "no $driver: build the benchmarks first" >&2; exit 1; }
for tool in lame python3; do command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The source files, and a pristine copy that every run starts from.
encode() { lame --quiet -r -s 44.1 --bitwidth 16 -m m -b 128 "$1" "$2" 2>/dev/null; }
head -c 882000 /dev/urandom > "$work/noise.raw"   # 10 s of mono noise: 160 KB of audio
encode "$work/noise.raw" "$work/base.mp3"
/usr/bin/python3 - "$work/base.mp3" "$work/pristine" "$files" <<'PY'
import os, shutil, sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TRCK, TDRC, TCON
base, root, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
for i in range(n):
    path = os.path.join(root, "Artist %03d" % (i // 100), "Album %02d" % (i // 10 % 10), "%02d - Song.mp3" % (i % 10 + 1))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    shutil.copyfile(base, path)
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
tunarium_prep() { rm -rf "$work/lib"; mkdir -p "$work/lib"; "$driver" prepare "$work/lib" "$work/music" >/dev/null 2> >(quiet_qt); sync; }
mid3v2_run() { list | xargs -0 mid3v2 --convert; }
eyed3_run() { list | xargs -0 eyeD3 -Q --to-v2.3 >/dev/null; }
kid3_run() { list | xargs -0 kid3-cli -c to23 -c save; }
tunarium_run() { "$driver" retag "$work/lib" 2> >(quiet_qt); }

echo "$files files of $(stat -c %s "$work/base.mp3") bytes of audio each"
printf '%-12s %10s %10s %8s\n' "" "raw" "+ sync" "/ floor"
measure "cp -a" no_prep copy_floor
measure "tunarium" tunarium_prep tunarium_run
if command -v mid3v2 >/dev/null; then measure "mid3v2" no_prep mid3v2_run; else echo "mid3v2: not installed (python3-mutagen)"; fi
if command -v eyeD3 >/dev/null; then measure "eyeD3" no_prep eyed3_run; else echo "eyeD3: not installed"; fi
if command -v kid3-cli >/dev/null; then measure "kid3-cli" no_prep kid3_run; else echo "kid3-cli: not installed"; fi

#!/usr/bin/python3
"""Compares what the program's writers made of a corpus with the corpus, as mutagen reads both.

    check.py CORPUS RESULTS [--ffprobe N]

CORPUS holds the files generate.py made. RESULTS holds one folder per writer with the files
it wrote (same names; a folder "corpus" is none), optionally "<writer>.asked" (the frame IDs the writer was asked to
change, one a line), "read.json" (the program's reading of each corpus file: title, artist,
album, year, genre) and "checks.json" (per writer, the files whose audio differs or that
TagLib could not read). Each file's frames are compared in mutagen's reading after its
ID3v2.3 rules (update_to_v23; the empty values of a v2.4 text left out, as a v2.3 text joins
them): a frame of the corpus file is kept (the same value after the
write), changed or lost. The frames are also counted per ID in the raw tags (the corpus
file's IDs in their ID3v2.3 form): a text frame of an ID written more often than the corpus
file held it (more than once), or a frame written fewer times where the writer was not asked
to change it, is a failure ("twice", "dropped"), whatever mutagen makes of it. The read side
is compared with mutagen field by field. ffprobe reads
every Nth written file (0: none).

Prints a table per writer and writes RESULTS/report.json:
    {"writers": {name: {"files", "kept", "lost", "changed", "added", "twice", "dropped",
                        "unreadable", "ffprobe", "audio", "taglib", "issues": [...]}},
     "read": {"compared", "differ", "issues": [...]}}
"""

import hashlib
import json
import os
import re
import subprocess
import sys

from mutagen.id3 import ID3, ID3NoHeaderError, Frames_2_2

# Frames a writer measures or writes anew by design: the length and the frame count.
MEASURED = {"TLEN", "TFRM"}
# Frames only ID3v2.4 defines: an ID3v2.3 tag cannot hold them. (mutagen's update_to_v23 means
# to drop them but misses those whose key has a description, as "RVA2:track".)
V24_ONLY = {"ASPI", "EQU2", "RVA2", "SEEK", "SIGN", "TDEN", "TDRL", "TDTG", "TMOO", "TPRO", "TSST"}


# Frames only ID3v2.4 defines that a v2.3 tag drops, besides those of V24_ONLY (mutagen's
# update_to_v23 drops them as well); the dates map to TYER.
V24_DROPPED = V24_ONLY | {"TSOA", "TSOP", "TSOT", "TIPL", "TMCL", "TDOR"}
V24_YEARS = {"TDRC", "TDRL"}
# A v2.2 frame's v2.3 ID, as mutagen maps them (GP1 -> GRP1, MVN -> MVNM, ...).
V22_TO_V23 = {k: v.__mro__[1].__name__ for k, v in Frames_2_2.items() if v.__mro__[1].__name__ != "Frame"}


def is_unsynchronised_stream(data):
    """Whether the bytes are what unsynchronisation makes (mutagen reads a tag flagged
    unsynchronised whose bytes are not as stored): after every FF a byte below E0, none at the end."""
    i = data.find(b"\xff")
    while i >= 0:
        if i + 1 >= len(data) or data[i + 1] >= 0xE0:
            return False
        i = data.find(b"\xff", i + 1)
    return True


def walk_sizes(body, version):
    """The frames (position, header length, size) of a v2.2 or v2.3 tag's bytes walked by the sizes
    as written, and whether the walk ends cleanly (at padding or the end)."""
    idlen, headlen = (3, 6) if version == 2 else (4, 10)
    pos, frames = 0, []
    while pos < len(body):
        head = body[pos:pos + headlen]
        if not any(head):
            return frames, True
        if len(head) < headlen or not all(0x20 <= c < 0x7F for c in head[:idlen]):
            return frames, False
        n = int.from_bytes(head[3:6] if version == 2 else head[4:8], "big")
        if pos + headlen + n > len(body):
            return frames, False
        frames.append((pos, headlen, n))
        pos += headlen + n
    return frames, True


def stored_size_frames(head, body):
    """The frames of an unsynchronised v2.2 or v2.3 tag whose frame sizes count the bytes as stored
    (as iTunes wrote them, as FFmpeg reads them), each with its bytes resynchronised and its size
    what they come to; None for any other tag. A tag whose resynchronised bytes walk cleanly by
    their sizes is read resynchronised, as mutagen reads it."""
    version, flags = head[3], head[5]
    if version > 3 or not flags & 0x80 or flags & 0x40 or not is_unsynchronised_stream(body):
        return None
    resynchronised = body.replace(b"\xff\x00", b"\xff")
    frames, clean = walk_sizes(resynchronised, version)
    if clean:
        return None
    stored, stored_clean = walk_sizes(body, version)
    if not stored_clean and len(stored) <= len(frames):
        return None
    out = []
    for pos, headlen, n in stored:
        data = body[pos + headlen:pos + headlen + n].replace(b"\xff\x00", b"\xff")
        size = len(data).to_bytes(4, "big")
        out.append(body[pos:pos + 3] + size[1:] + data if version == 2 else body[pos:pos + 4] + size + body[pos + 8:pos + 10] + data)
    return out


def raw_frames(path):
    """Frame ID -> count in the file's ID3v2 tag, walked as readers walk it: every frame of an ID
    of printable characters stepped over by its size; padding, a size that does not fit or an
    ID that is no text end the walk. Frames of size 0 are not counted. (version, counts), or
    (0, {}) for a file without a tag."""
    with open(path, "rb") as f:
        head = f.read(10)
        if len(head) < 10 or head[:3] != b"ID3":
            return 0, {}
        version, flags = head[3], head[5]
        size = (head[6] << 21) | (head[7] << 14) | (head[8] << 7) | head[9]
        body = f.read(size)
    stored = stored_size_frames(head, body)
    if stored is not None:
        body = b"".join(stored)
    elif flags & 0x80 and version < 4 and is_unsynchronised_stream(body):
        body = body.replace(b"\xff\x00", b"\xff")
    pos = 0
    if flags & 0x40 and version == 3 and len(body) >= 4:
        pos = 4 + int.from_bytes(body[:4], "big")
    elif flags & 0x40 and version == 4 and len(body) >= 4:
        pos = (body[0] << 21) | (body[1] << 14) | (body[2] << 7) | body[3]
    idlen, headlen = (3, 6) if version == 2 else (4, 10)
    counts = {}
    while pos + headlen <= len(body):
        fid = body[pos:pos + idlen]
        if fid[0] == 0 or not all(0x20 <= c < 0x7F for c in fid):
            break
        if version == 2:
            n = int.from_bytes(body[pos + 3:pos + 6], "big")
        elif version == 3:
            n = int.from_bytes(body[pos + 4:pos + 8], "big")
        else:
            b = body[pos + 4:pos + 8]
            n = (b[0] << 21) | (b[1] << 14) | (b[2] << 7) | b[3]
        if pos + headlen + n > len(body):
            break
        if n > 0:
            key = fid.decode("latin-1")
            counts[key] = counts.get(key, 0) + 1
        pos += headlen + n
    return version, counts


def as_v23(version, counts):
    """The frame counts a v2.3 tag holds of a tag's frames: v2.2 IDs in their v2.3 form (those
    without one go), v2.4-only frames gone, and one TYER for the dates of a v2.4 tag."""
    out = {}
    for fid, n in counts.items():
        if version == 2:
            fid = V22_TO_V23.get(fid)
            if fid is None:
                continue
        elif version == 4 and (fid in V24_DROPPED or fid in V24_YEARS):
            continue
        out[fid] = out.get(fid, 0) + n
    if version == 4 and (any(d in counts for d in V24_YEARS) or "TYER" in counts):
        out["TYER"] = 1
    return out


def count_frames(before_path, after_path, asked, r, name):
    """Counts, per ID, the frames a writer wrote twice or dropped, into `r`."""
    version, raw = raw_frames(before_path)
    before = as_v23(version, raw)
    _, after = raw_frames(after_path)
    for fid in sorted(set(before) | set(after)):
        b, a = before.get(fid, 0), after.get(fid, 0)
        text = fid.startswith("T") and fid != "TXXX"
        if text and (a > max(b, 1) or (fid in asked and a > 1)):
            r["twice"] += 1
            r["issues"].append("%s: %s written %d times (the file held %d)" % (name, fid, a, b))
        # A v2.3 tag holds one frame of a text ID: frames of one text ID become one when written.
        elif a < b and fid not in asked and fid not in MEASURED and not (text and a == 1):
            r["dropped"] += 1
            r["issues"].append("%s: %s %d of %d frames kept" % (name, fid, a, b))


def numbers(text):
    m = re.match(r"^\s*0*(\d+)\s*(?:/\s*0*(\d+)\s*)?$", text)
    if not m:
        return text
    return "%d/%s" % (int(m.group(1)), str(int(m.group(2))) if m.group(2) else "")


def value_of(frame):
    fid = frame.FrameID
    if fid == "TCON":
        # The genres as a set: a v2.3 tag puts genre numbers before texts ("(191)Rock") and
        # joins several texts with "/" (as mutagen writes them in v2.3).
        return "/".join(sorted({g for genre in frame.genres for g in genre.split("/")}))
    if fid in ("TRCK", "TPOS"):
        return numbers("/".join(str(t) for t in frame.text))
    if fid in ("COMM", "USLT"):
        text = "/".join(frame.text) if isinstance(frame.text, list) else frame.text
        return "%s|%s|%s" % (frame.lang, frame.desc, text)
    if fid == "APIC":
        return "%d|%s|%s|%s" % (frame.type, frame.mime, frame.desc, hashlib.md5(frame.data).hexdigest())
    if fid in ("CHAP", "CTOC"):
        return frame.pprint()
    if hasattr(frame, "text") and fid != "SYLT":
        # Several values as v2.3 holds them, joined with "/"; mutagen merges the frames of an ID
        # into one list, leaving out a value already in it, as the joined one is not.
        return "/".join(dict.fromkeys(v for t in frame.text for v in str(t).split("/")))
    specs = [s.name for s in list(frame._framespec) + list(frame._optionalspec) if s.name != "encoding"]
    return repr([(n, getattr(frame, n, None)) for n in specs])


def as_ffmpeg_reads(path):
    """The file as FFmpeg reads it where mutagen misreads it: an unsynchronised tag whose frame
    sizes count the bytes as stored, rebuilt from its frames resynchronised one by one (a copy
    beside the file, which the caller removes); else the file itself."""
    with open(path, "rb") as f:
        head = f.read(10)
        if len(head) < 10 or head[:3] != b"ID3":
            return path
        size = (head[6] << 21) | (head[7] << 14) | (head[8] << 7) | head[9]
        body = f.read(size)
        rest = f.read()
    frames = stored_size_frames(head, body)
    if frames is None:
        return path
    tag = b"".join(frames)
    copy = path + ".as-read"
    with open(copy, "wb") as f:
        f.write(b"ID3" + bytes([head[3], 0, 0]) + bytes([(len(tag) >> s) & 0x7F for s in (21, 14, 7, 0)]) + tag + rest)
    return copy


def view(path):
    """Frame key -> value as mutagen reads the file's ID3v2 tag after its v2.3 rules (a tag
    mutagen misreads as FFmpeg reads it); None for a file mutagen cannot read."""
    read = as_ffmpeg_reads(path) if os.path.exists(path) else path
    try:
        return mutagen_view(read)
    finally:
        if read != path:
            os.remove(read)


def mutagen_view(path):
    try:
        tags = ID3(path, translate=False, load_v1=False)
    except ID3NoHeaderError:
        return {}
    except Exception as e:  # noqa: BLE001 - any failure of mutagen is the finding
        return None if not isinstance(e, FileNotFoundError) else None
    if tags.version >= (2, 4, 0):
        # A v2.3 text holds the values of a v2.4 one joined with "/" without the empty ones
        # ("Gloria" and a terminator give "Gloria", not "Gloria/").
        for frame in tags.values():
            text = getattr(frame, "text", None)
            if isinstance(text, list) and len(text) > 1:
                values = [v for v in text if str(v)]
                if values and len(values) < len(text):
                    frame.text = values
    try:
        tags.update_to_v23()
    except Exception:  # noqa: BLE001
        return None
    out = {}
    for key, frame in tags.items():
        try:
            out[key] = value_of(frame)
        except Exception:  # noqa: BLE001
            out[key] = repr(frame)
    return out


def blank_comment(key, value):
    return key.startswith("COMM") and value.split("|", 2)[-1].strip(" \0") == ""


def check_writer(corpus, results, writer, names, ffprobe_every, checks):
    asked = set()
    asked_file = os.path.join(results, writer + ".asked")
    if os.path.exists(asked_file):
        asked = {line.strip() for line in open(asked_file) if line.strip()}
    r = {"files": 0, "kept": 0, "lost": 0, "changed": 0, "added": 0, "twice": 0, "dropped": 0, "unreadable": 0,
         "ffprobe": 0,
         "audio": len(checks.get("audio", [])), "taglib": len(checks.get("taglib", [])), "issues": []}
    for e in checks.get("audio", []):
        r["issues"].append("%s: audio differs" % e)
    for e in checks.get("taglib", []):
        r["issues"].append("%s: TagLib cannot read it" % e)
    for k, name in enumerate(names):
        out = os.path.join(results, writer, name)
        if not os.path.exists(out):
            continue
        r["files"] += 1
        count_frames(os.path.join(corpus, name), out, asked, r, name)
        before = view(os.path.join(corpus, name))
        after = view(out)
        if after is None:
            r["unreadable"] += 1
            r["issues"].append("%s: mutagen cannot read the written file" % name)
            continue
        if before is None:
            continue
        for key, value in before.items():
            fid = key[:4]
            if fid in asked or fid in MEASURED or fid in V24_ONLY or blank_comment(key, value):
                continue
            # The album window numbers a track that has no number by its place.
            if writer == "album" and fid == "TRCK" and not re.match(r"^\s*0*[1-9]", value):
                continue
            if key not in after:
                r["lost"] += 1
                r["issues"].append("%s: %s lost (%r)" % (name, key, value[:80]))
            elif after[key] != value:
                r["changed"] += 1
                r["issues"].append("%s: %s %r -> %r" % (name, key, value[:80], after[key][:80]))
            else:
                r["kept"] += 1
        r["added"] += sum(1 for key in after if key not in before)
        if ffprobe_every and k % ffprobe_every == 0:
            # ffprobe warns of what the corpus holds on purpose (UTF-16 without a byte-order
            # mark, pictures that are no images): a file it cannot open or time is the fault.
            p = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", out],
                               capture_output=True, text=True)
            if p.returncode != 0 or not re.match(r"^\d+\.\d+$", p.stdout.strip()):
                r["ffprobe"] += 1
                r["issues"].append("%s: ffprobe: %s" % (name, p.stderr.strip()[:200]))
    return r


def check_read(corpus, results, names):
    path = os.path.join(results, "read.json")
    out = {"compared": 0, "differ": 0, "issues": []}
    if not os.path.exists(path):
        return out
    read = json.load(open(path))
    for name in names:
        if name not in read:
            continue
        v = view(os.path.join(corpus, name))
        if not v:
            continue
        program = read[name]
        for field, key in (("title", "TIT2"), ("artist", "TPE1"), ("album", "TALB"), ("year", "TYER"),
                           ("genre", "TCON")):
            if key not in v or not v[key].strip():
                continue
            expected = v[key]
            got = program.get(field, "")
            # A text longer than the 32 KB the program shows is shown empty (and kept).
            if not got and len(expected) > 10000:
                continue
            out["compared"] += 1
            if field == "genre":
                # The program shows a genre beyond its list as "Unknown".
                got_list, want_parts = got.split("/"), set(expected.split("/"))
                known = set(g for g in got_list if g != "Unknown")
                if known <= want_parts and len(want_parts - known) <= got_list.count("Unknown"):
                    continue
            # The program shows the first frame of an ID (mutagen joins the values of all).
            got_values = list(dict.fromkeys(v.strip() for v in got.split("/")))
            want_values = [v.strip() for v in expected.split("/")]
            if want_values[:len(got_values)] == got_values:
                continue
            out["differ"] += 1
            out["issues"].append("%s: %s %r, mutagen %r" % (name, field, got, expected))
    return out


def main():
    args = sys.argv[1:]
    ffprobe_every = 0
    if "--ffprobe" in args:
        i = args.index("--ffprobe")
        ffprobe_every = int(args[i + 1])
        del args[i:i + 2]
    corpus, results = args
    names = sorted(n for n in os.listdir(corpus) if n.endswith(".mp3"))
    checks = {}
    if os.path.exists(os.path.join(results, "checks.json")):
        checks = json.load(open(os.path.join(results, "checks.json")))
    writers = sorted(d for d in os.listdir(results)
                     if os.path.isdir(os.path.join(results, d)) and d != "corpus")
    report = {"writers": {}, "read": check_read(corpus, results, names)}
    for w in writers:
        report["writers"][w] = check_writer(corpus, results, w, names, ffprobe_every, checks.get(w, {}))
    cols = ["files", "kept", "lost", "changed", "added", "twice", "dropped", "unreadable", "audio", "taglib",
            "ffprobe"]
    print("%-10s" % "writer" + "".join("%11s" % c for c in cols))
    for w, r in report["writers"].items():
        print("%-10s" % w + "".join("%11d" % r[c] for c in cols))
    rd = report["read"]
    print("read side: %d fields compared with mutagen, %d differ" % (rd["compared"], rd["differ"]))
    with open(os.path.join(results, "report.json"), "w") as f:
        json.dump(report, f, indent=1, ensure_ascii=False)


if __name__ == "__main__":
    main()

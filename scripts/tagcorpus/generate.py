#!/usr/bin/python3
"""Makes a corpus of MP3 files whose tags are as other taggers leave them.

    generate.py SEED COUNT AUDIO OUTDIR [--outside]

AUDIO is a file of plain MPEG audio frames (no tags); every file made is some tag, that
audio, and what may follow it. The same seed and count make the same files. Each file is
drawn from a grammar of what real tags hold: ID3v2.2, v2.3 and v2.4 tags (built byte by byte,
or saved by mutagen), text encodings 0 to 3 with and without a byte-order mark,
unsynchronisation, extended headers, padding, footers, repeated, nested, compressed and empty
frames, genre, track and date forms; after the audio ID3v1.1 and ID3v1.0 blocks, APEv2 tags
and Lyrics3 blocks; junk between the tag and the audio.

With --outside the files also take, from a random stream of their own (the files' other
content stays as without it), the shapes that taggers outside this grammar were found to
write: a frame whose ID is no known frame ("Date"), UTF-8 and UTF-16BE texts in ID3v2.3, a
v2.4 text whose last value is empty, a UTF-16 text of zeros, the iTunes v2.2 frames GP1, MVN
and MVI, TDRC beside TYER and TDRL alone in v2.4, compressed text frames, texts and comments of
32 to 60 KB (about what the program shows), v2.3 tags flagged unsynchronised as iTunes wrote
them (the flag alone, or each frame unsynchronised with its size counting the bytes as stored),
and an ID3v1.1 block with genre byte 150 and track 102.

A file corpus.json in OUTDIR lists the files with what each was made of.
"""

import json
import os
import random
import struct
import sys
import zlib

from id3bytes import syncsafe, unsynchronise

LATIN = ["Blue", "Night", "Train", "Café", "Über", "Señor", "Ångström", "Déjà vu", "Naïve", "Ørsted", "Smith",
         "Live at the Hall", "Greatest Hits", "  padded  ", "A/B", "Rock & Roll", "(Intro)", "c1954"]
WIDE = ["Кино", "Группа крови", "宇多田ヒカル", "初恋", "Μίκης", "Ĥello", "Ωραίο", "Ñandú ☂", "Ǆemal", "😀 smile"]
GENRES = ["Rock", "(17)", "(17)(0)", "(4)Eurodisco", "(148)", "(191)", "(0)", "Jazz", "Synthpop", "(RX)", "(CR)",
          "Eurodance", "((foo) bar", "(255)", "Other stuff", "(13)Pop"]
GENRES24 = ["17", "0", "RX", "CR", "Rock", "Eurodisco", "(17)(0)", "(4)Eurodisco", "148", "191", "Trip-Hop"]
TRACKS = ["1", "5", "05", "5/12", "12/12", "07/09", "A1", "3 of 10", " 9", "0", "1/0"]
YEARS23 = ["1999", "2004", "c1954", "1974-05-12", "19xx", "0", "2021"]
DATES24 = ["1999", "2004-05-06", "1974-05-12T20:15", "2010-01", "", "c1954", "1988-11-03T08:09:10"]


class Gen:
    def __init__(self, rnd, version):
        self.r = rnd
        self.v = version

    def text(self, wide_ok=True):
        if wide_ok and self.r.random() < 0.35:
            return self.r.choice(WIDE)
        return self.r.choice(LATIN)

    def encoding(self):
        """An encoding byte and how it is written: (enc, bom) with bom 'le', 'be' or None."""
        choices = [(0, None), (1, "le"), (1, "be"), (1, None)]
        if self.v == 4:
            choices += [(2, None), (3, None), (3, None)]
        return self.r.choice(choices)

    @staticmethod
    def encode(s, enc, bom, terminate=False):
        if enc == 0:
            b = s.encode("latin-1")
            return b + (b"\0" if terminate else b"")
        if enc == 1:
            if bom == "be":
                b = b"\xfe\xff" + s.encode("utf-16-be")
            elif bom == "le":
                b = b"\xff\xfe" + s.encode("utf-16-le")
            else:
                b = s.encode("utf-16-le")  # no byte-order mark: little-endian, as Windows writes
            return b + (b"\0\0" if terminate else b"")
        if enc == 2:
            return s.encode("utf-16-be") + (b"\0\0" if terminate else b"")
        return s.encode("utf-8") + (b"\0" if terminate else b"")

    def fits(self, texts, enc):
        return enc != 0 or all(all(ord(c) < 256 for c in t) for t in texts)

    def text_body(self, values):
        enc, bom = self.encoding()
        if not self.fits(values, enc):
            enc, bom = 1, "le"
        if self.v < 4:
            values = ["/".join(values)]
        parts = [self.encode(v, enc, bom) for v in values]
        sep = b"\0\0" if enc in (1, 2) else b"\0"
        body = bytes([enc]) + sep.join(parts)
        if self.r.random() < 0.3:
            body += sep  # a terminator, as many taggers write one
        return body

    def comment_body(self, lang, desc, text):
        enc, bom = self.encoding()
        if not self.fits([desc, text], enc):
            enc, bom = 1, "le"
        return bytes([enc]) + lang + self.encode(desc, enc, bom, True) + self.encode(text, enc, bom)


def frame_id(gid, version):
    """The v2.2 ID of a frame where the tag is v2.2."""
    if version != 2:
        return gid
    return {"TIT2": "TT2", "TPE1": "TP1", "TALB": "TAL", "TPE2": "TP2", "TRCK": "TRK", "TYER": "TYE",
            "TCON": "TCO", "COMM": "COM", "TCOM": "TCM", "TXXX": "TXX", "APIC": "PIC", "TPOS": "TPA",
            "USLT": "ULT", "TLEN": "TLE", "TBPM": "TBP", "UFID": "UFI", "WXXX": "WXX", "PCNT": "CNT",
            "POPM": "POP", "TCMP": "TCP", "TDAT": "TDA", "GRP1": "GP1", "MVNM": "MVN", "MVIN": "MVI"}.get(gid)


def build_frame(gid, body, version, flags=0, rnd=None, notes=None):
    """One frame's bytes in the tag's version, with optional compression or per-frame
    unsynchronisation (format flags of the version)."""
    if version == 2:
        fid = frame_id(gid, 2)
        return fid.encode() + struct.pack(">I", len(body))[1:] + body
    data = body
    fl = 0
    if version == 3:
        if flags & 1:  # compressed
            data = struct.pack(">I", len(body)) + zlib.compress(body)
            fl |= 0x0080
            notes.append("compressed23")
        return gid.encode() + struct.pack(">I", len(data)) + struct.pack(">H", fl) + data
    # v2.4
    if flags & 1:
        comp = zlib.compress(body)
        if rnd.random() < 0.7:
            data = syncsafe(len(body)) + comp
            fl |= 0x0009
            notes.append("compressed24")
        else:
            data = comp
            fl |= 0x0008
            notes.append("compressed24-nodli")
    if flags & 2:
        data = unsynchronise(data)
        fl |= 0x0002
    return gid.encode() + syncsafe(len(data)) + struct.pack(">H", fl) + data


def jpeg(rnd):
    n = rnd.randint(20, 200)
    return b"\xff\xd8\xff\xe0" + bytes(rnd.randint(0, 255) for _ in range(n)) + b"\xff\xd9"


def frames_of(rnd, version, notes, outside=None):
    g = Gen(rnd, version)
    fr = []  # (id, body, flags)

    def add(gid, body, flags=0):
        if frame_id(gid, version) is None:
            return
        fr.append((gid, body, flags))

    def maybe_flags():
        f = 0
        if version >= 3 and rnd.random() < 0.12:
            f |= 1
        if version == 4 and rnd.random() < 0.1:
            f |= 2
        return f

    for gid in ["TIT2", "TPE1", "TALB"]:
        if rnd.random() < 0.9:
            add(gid, g.text_body([g.text()] + ([g.text()] if version == 4 and rnd.random() < 0.15 else [])),
                maybe_flags())
    if rnd.random() < 0.15:
        add("TPE1", g.text_body([g.text()]))  # a second artist frame
        notes.append("repeated")
    if rnd.random() < 0.4:
        add("TPE2", g.text_body([rnd.choice(["Various Artists", g.text()])]))
    if rnd.random() < 0.8:
        add("TRCK", g.text_body([rnd.choice(TRACKS)]), maybe_flags())
    if rnd.random() < 0.3:
        add("TPOS", g.text_body([rnd.choice(["1", "1/2", "2/2"])]))
    if rnd.random() < 0.8:
        if version == 4:
            d = rnd.choice(DATES24)
            add("TDRC", g.text_body([d]) if d else bytes([0]))
            if d == "":
                add("TYER", g.text_body([rnd.choice(YEARS23)]))
                notes.append("tyer-in-24")
        else:
            add("TYER", g.text_body([rnd.choice(YEARS23)]), maybe_flags())
            if rnd.random() < 0.2:
                add("TDAT", g.text_body(["0605"]))
    if rnd.random() < 0.8:
        if version == 4:
            vals = rnd.sample(GENRES24, rnd.choice([1, 1, 2]))
            add("TCON", g.text_body(vals), maybe_flags())
        else:
            add("TCON", g.text_body([rnd.choice(GENRES)]), maybe_flags())
    if rnd.random() < 0.7:
        lang = rnd.choice([b"eng", b"deu", b"XXX", b"\0\0\0"])
        desc = rnd.choice(["", "", "desc", "iTunNORM", "Songs-DB_Custom1"])
        add("COMM", g.comment_body(lang, desc, rnd.choice([g.text(), "   ", "A longer comment, with words"])),
            maybe_flags())
    if rnd.random() < 0.2:
        add("COMM", g.comment_body(b"eng", "second", g.text()))
    if rnd.random() < 0.3:
        add("TCOM", g.text_body([g.text()]))
    if rnd.random() < 0.3:
        enc, bom = g.encoding()
        if enc == 0:
            add("TXXX", bytes([0]) + b"CATALOG\0" + b"AB-123")
        else:
            add("TXXX", bytes([enc]) + g.encode("KEY", enc, bom, True) + g.encode(g.text(), enc, bom))
    if rnd.random() < 0.2:
        add("USLT", bytes([0]) + b"eng" + b"\0" + b"la la la\nla")
    if rnd.random() < 0.25:
        ptype = rnd.choice([3, 3, 4])
        if version == 2:
            add("APIC", bytes([0]) + b"JPG" + bytes([ptype]) + b"\0" + jpeg(rnd))
        else:
            add("APIC", bytes([0]) + b"image/jpeg\0" + bytes([ptype]) + b"\0" + jpeg(rnd))
    if version >= 3 and rnd.random() < 0.2:
        add("PRIV", b"www.example.com\0" + bytes(rnd.randint(0, 255) for _ in range(8)))
    if rnd.random() < 0.15:
        add("UFID", b"http://musicbrainz.org\0" + b"0123-4567")
    if rnd.random() < 0.15:
        add("TBPM", g.text_body(["120"]))
    if version >= 3 and rnd.random() < 0.1:
        add("POPM", b"user@example.com\0" + bytes([196]) + b"\0\0\0\x05")
    if version == 4 and rnd.random() < 0.15:
        add("RVA2", b"track\0" + b"\x01\x00\x10\x00")
        notes.append("rva2")
    if version == 4 and rnd.random() < 0.1:
        add("TSOP", g.text_body(["Sort, Artist"]))
    if version >= 3 and rnd.random() < 0.08:
        # A chapter with a title inside, and a table of contents.
        sub = build_frame("TIT2", bytes([0]) + b"Chapter one", version, 0, rnd, notes)
        add("CHAP", b"ch1\0" + struct.pack(">IIII", 0, 1000, 0xFFFFFFFF, 0xFFFFFFFF) + sub)
        add("CTOC", b"toc\0" + bytes([3, 1]) + b"ch1\0")
        notes.append("chapters")
    if rnd.random() < 0.1:
        # An empty text frame (only its encoding byte).
        add(rnd.choice(["TCOP", "TENC", "TPUB"]), bytes([0]))
        notes.append("empty-frame")
    if outside:
        fr = outside_shapes(outside, version, fr, notes)
    return fr


def outside_shapes(o, version, fr, notes):
    """Adds to the frames `fr` of a tag the shapes other taggers wrote, drawn from `o`."""
    def put(gid, body, flags=0):
        # In place of the frames of that ID (a field as the other tagger wrote it), or added.
        rest = [f for f in fr if f[0] != gid]
        rest.insert(o.randint(0, len(rest)), (gid, body, flags))
        return rest

    def has(gid):
        return any(f[0] == gid for f in fr)

    if version >= 3 and o.random() < 0.15:
        # An old tagger's frame: an ID of four printable characters that is no frame.
        fr.insert(o.randint(0, len(fr)), ("Date", b"\0" + b"2001-05-06", 0))
        notes.append("frame-date")
    if version == 3 and o.random() < 0.2:
        enc = o.choice([2, 3])
        text = o.choice(LATIN + WIDE)
        body = bytes([enc]) + (text.encode("utf-16-be") if enc == 2 else text.encode("utf-8"))
        fr = put(o.choice(["TIT2", "TPE1", "TALB", "TCOM"]), body)
        notes.append("utf16be-in-23" if enc == 2 else "utf8-in-23")
    if version == 4 and o.random() < 0.15:
        fr = put("TIT2", b"\0Gloria\0\0")
        notes.append("empty-last-value")
    if version >= 3 and o.random() < 0.1:
        fr = put(o.choice(["TALB", "TCOM"]), bytes([1]) + b"\0" * o.choice([2, 10, 20]))
        notes.append("utf16-zeros")
    if version == 2 and o.random() < 0.3:
        for gid, text in (("GRP1", b"Grouping"), ("MVNM", b"Movement"), ("MVIN", b"2/3")):
            fr.append((gid, b"\0" + text, 0))
        notes.append("itunes-22")
    if version == 4 and o.random() < 0.25:
        if o.random() < 0.6:
            fr = put("TDRC", b"\0" + b"1999-04-01")
            fr = put("TYER", b"\0" + b"1999")
            notes.append("tdrc-tyer")
        else:
            fr = [f for f in fr if f[0] not in ("TDRC", "TYER")]
            fr = put("TDRL", b"\0" + b"2003-02-01")
            notes.append("tdrl-only")
    if version >= 3 and o.random() < 0.1:
        fr = [(i, b, f | 1) if i.startswith("T") and i != "TXXX" else (i, b, f) for i, b, f in fr]
        notes.append("compressed-texts")
    if version >= 3 and o.random() < 0.05:
        gid = o.choice(["TIT2", "TPE1", "TALB", "COMM"])
        fr = put(gid, long_body(o, version, gid))
        notes.append("long-text")
    return fr


def long_body(o, version, gid):
    """A text or comment body of about 32 KB (a little under, at or over what the program shows)
    to 60 KB: Latin-1, UTF-16 with a byte-order mark, or (v2.4) UTF-8 of three bytes a character,
    which UTF-16 holds in two."""
    size = o.choice([32760, 32768, 32769, 33000, 36000, 60000])
    enc = o.choice([0, 1] + ([3] if version == 4 else []))
    unit = {0: "Déjà vu über alles ", 1: "Группа крови ", 3: "宇多田ヒカル初恋"}[enc]
    per = {0: 1, 1: 2, 3: 3}[enc]
    head = b"eng" + (b"\xff\xfe\0\0" if enc == 1 else b"\0") if gid == "COMM" else b""
    text = (unit * (size // len(unit) + 1))[:(size - 1 - len(head)) // per]
    encoded = Gen.encode(text, enc, "le")
    return bytes([enc]) + head + encoded


def raw_tag(rnd, version, notes, outside=None):
    fr = frames_of(rnd, version, notes, outside)
    # A v2.4 tag unsynchronised as a whole: every frame unsynchronised.
    unsync24 = version == 4 and rnd.random() < 0.05
    if unsync24:
        fr = [(i, b, f | 2) for i, b, f in fr]
    frames = b"".join(build_frame(i, b, version, f, rnd, notes) for i, b, f in fr)
    if version >= 3 and rnd.random() < 0.05:
        frames += b"TXXX" + (b"\0\0\0\0" if version == 3 else syncsafe(0)) + b"\0\0"  # a frame of size 0
        notes.append("zero-size")
    flags = 0
    ext = b""
    if version >= 3 and rnd.random() < 0.1:
        flags |= 0x40
        ext = (struct.pack(">I", 6) + b"\0\0" + struct.pack(">I", 0)) if version == 3 else (syncsafe(6) + b"\x01\x00")
        notes.append("extended")
    body = ext + frames
    # (mutagen misreads a v2.3 tag unsynchronised with an extended header: not made.)
    if version <= 3 and not ext and rnd.random() < 0.12:
        body = unsynchronise(body)
        flags |= 0x80
        notes.append("unsync")
    elif outside and version == 3 and not ext and "zero-size" not in notes and outside.random() < 0.08:
        flags |= 0x80
        if outside.random() < 0.5:
            # The bytes as they are, as iTunes left them, its picture's among them (a JPEG's
            # marker FF E0 is what unsynchronisation never leaves).
            body += build_frame("APIC", b"\0image/jpeg\0\4back\0" + jpeg(outside), 3)
            notes.append("unsync-flag-only")
        else:
            # Each frame unsynchronised, its size counting the bytes as stored.
            out = b""
            pos = 0
            while pos + 10 <= len(frames):
                n = struct.unpack(">I", frames[pos + 4:pos + 8])[0]
                data = unsynchronise(frames[pos + 10:pos + 10 + n])
                out += frames[pos:pos + 4] + struct.pack(">I", len(data)) + frames[pos + 8:pos + 10] + data
                pos += 10 + n
            body = out
            notes.append("unsync-stored-sizes")
    elif unsync24:
        flags |= 0x80
        notes.append("unsync24")
    footer = version == 4 and rnd.random() < 0.1
    padding = rnd.choice([0, 0, 16, 256, 1024, 2048]) if not footer else 0
    body += b"\0" * padding
    if footer:
        flags |= 0x10
        notes.append("footer")
    header = b"ID3" + bytes([version, 0, flags]) + syncsafe(len(body))
    tag = header + body
    if footer:
        tag += b"3DI" + bytes([version, 0, flags]) + syncsafe(len(body))
    notes.append("v2.%d" % version)
    return tag


def mutagen_tag(rnd, version, tmp, notes):
    """A tag as mutagen saves it (its defaults: v2.4 in UTF-8, or v2.3 in UTF-16)."""
    from mutagen.id3 import ID3, TIT2, TPE1, TALB, TRCK, TDRC, TCON, COMM, TXXX, TPOS, TPE2
    g = Gen(rnd, 4)
    t = ID3()
    t.add(TIT2(encoding=3, text=[g.text()]))
    t.add(TPE1(encoding=3, text=[g.text()] + ([g.text()] if rnd.random() < 0.2 else [])))
    t.add(TALB(encoding=3, text=[g.text()]))
    t.add(TRCK(encoding=3, text=[rnd.choice(TRACKS)]))
    t.add(TDRC(encoding=3, text=[rnd.choice(["1999", "2004-05-06", "1974-05-12T20:15"])]))
    t.add(TCON(encoding=3, text=rnd.sample(["Rock", "Jazz", "17", "Eurodisco", "(4)Eurodisco"], rnd.choice([1, 2]))))
    if rnd.random() < 0.6:
        t.add(COMM(encoding=3, lang="eng", desc=rnd.choice(["", "note"]), text=[g.text()]))
    if rnd.random() < 0.4:
        t.add(TXXX(encoding=3, desc="KEY", text=[g.text()]))
    if rnd.random() < 0.3:
        t.add(TPOS(encoding=3, text=["1/2"]))
    if rnd.random() < 0.3:
        t.add(TPE2(encoding=3, text=["Various Artists"]))
    open(tmp, "wb").close()
    t.save(tmp, v2_version=version, padding=lambda info: rnd.choice([0, 100, 1024]))
    notes.append("mutagen-v2.%d" % version)
    with open(tmp, "rb") as f:
        return f.read()


def id3v1(rnd, notes):
    def field(s, n):
        return s.encode("latin-1", "replace")[:n].ljust(n, rnd.choice([b"\0", b" "]))
    block = b"TAG" + field(rnd.choice(LATIN), 30) + field(rnd.choice(LATIN), 30) + field(rnd.choice(LATIN), 30)
    block += field(rnd.choice(["1999", "2004", ""]), 4)
    if rnd.random() < 0.3:
        block += field("A comment of thirty letters !!", 30)  # ID3v1.0: no track
        notes.append("id3v1.0")
    else:
        block += field(rnd.choice(["", "short", "twenty-eight letters long.."]), 28) + b"\0" + bytes([rnd.randint(0, 20)])
        notes.append("id3v1.1")
    block += bytes([rnd.choice([0, 17, 52, 148, 255])])
    return block


def apev2(notes):
    items = b""
    count = 0
    for key, value in [(b"Title", b"APE title"), (b"Artist", b"APE artist")]:
        items += struct.pack("<II", len(value), 0) + key + b"\0" + value
        count += 1
    size = len(items) + 32

    def hdr(flags):
        return b"APETAGEX" + struct.pack("<IIII", 2000, size, count, flags) + b"\0" * 8
    notes.append("apev2")
    return hdr(0xA0000000) + items + hdr(0x80000000)


def lyrics3(notes):
    content = b"IND00003" + b"110" + b"LYR00011" + b"[00:01]La la"
    notes.append("lyrics3")
    return b"LYRICSBEGIN" + content + b"%06d" % (len(content) + 11) + b"LYRICS200"


def id3v1_outside(notes):
    """An ID3v1.1 block with a genre byte beyond the program's list and a track of 100 or more."""
    block = b"TAG" + b"Title".ljust(30, b"\0") + b"Artist".ljust(30, b"\0") + b"Album".ljust(30, b"\0") + b"1999"
    block += b"comment".ljust(28, b"\0") + b"\0" + bytes([102]) + bytes([150])
    notes.append("id3v1-150-102")
    return block


def make(seed, count, audio_path, out, outside=False):
    os.makedirs(out, exist_ok=True)
    with open(audio_path, "rb") as f:
        audio = f.read()
    listing = []
    for k in range(count):
        rnd = random.Random("%s-%d" % (seed, k))
        o = random.Random("%s-%d-outside" % (seed, k)) if outside else None
        notes = []
        version = rnd.choice([2, 3, 3, 3, 4, 4, 4])
        tmp = os.path.join(out, ".mutagen.tmp")
        r = rnd.random()
        if r < 0.05:
            tag = b""
            notes.append("no-id3v2")
        elif r < 0.25 and version >= 3:
            tag = mutagen_tag(rnd, version, tmp, notes)
        else:
            tag = raw_tag(rnd, version, notes, o)
        data = tag
        if rnd.random() < 0.08:
            data += bytes(rnd.choice(b"junk.bytes, no sync") for _ in range(rnd.randint(1, 300)))
            notes.append("junk")
        data += audio
        if rnd.random() < 0.1:
            data += apev2(notes)
        if rnd.random() < 0.08:
            data += lyrics3(notes)
        if rnd.random() < 0.5 or "no-id3v2" in notes:
            block = id3v1(rnd, notes)
            data += id3v1_outside(notes) if o and o.random() < 0.3 else block
        name = "f%05d.mp3" % k
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        listing.append({"file": name, "notes": notes})
    if os.path.exists(os.path.join(out, ".mutagen.tmp")):
        os.remove(os.path.join(out, ".mutagen.tmp"))
    with open(os.path.join(out, "corpus.json"), "w") as f:
        json.dump(listing, f, indent=0)


if __name__ == "__main__":
    args = sys.argv[1:]
    outside = "--outside" in args
    args = [a for a in args if a != "--outside"]
    if len(args) != 4:
        sys.exit(__doc__)
    make(args[0], int(args[1]), args[2], args[3], outside)

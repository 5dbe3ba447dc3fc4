#!/usr/bin/env python3
"""Writes the seed files of fuzz_id3v2 for tags of versions 2.2 and 2.4, unsynchronised and
not, and for tags as other programs write them, into corpus/ (the plain v2.3 seeds are there
already). Each seed is a tag followed by the audio of corpus/cbr.mp3. Run it from any folder; it needs python3-mutagen."""

import os
import shutil
import struct
import sys
import tempfile

from mutagen.id3 import (ID3, APIC, CHAP, COMM, CTOC, CTOCFlags, SYLT, TALB, TCON, TDRC, TIPL, TIT2, TLEN, TPE1,
                         TRCK, TXXX, USLT)

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts", "tagcorpus"))
from id3bytes import syncsafe, unsynchronise as unsync  # noqa: E402
CORPUS = os.path.join(HERE, "corpus")
AUDIO = open(os.path.join(CORPUS, "cbr.mp3"), "rb").read()
JPEG = b"\xff\xd8\xff\xe0" + bytes(range(256)) + b"\xff\xd9"


def tag(version, flags, content, footer=False):
    head = b"ID3" + bytes([version, 0, flags | (0x10 if footer else 0)]) + syncsafe(len(content))
    return head + content + (b"3DI" + head[3:] if footer else b"")


def frame22(fid, body):
    return fid + struct.pack(">I", len(body))[1:] + body


def frame24(fid, body, fmt=0, status=0):
    data = body
    if fmt & 0x01:
        data = syncsafe(len(body)) + data
    if fmt & 0x40:
        data = b"\x07" + data
    if fmt & 0x02:
        data = unsync(data)
    return fid + syncsafe(len(data)) + bytes([status, fmt]) + data


def utf16(text):
    return b"\x01" + text.encode("utf-16")


def write(name, data):
    with open(os.path.join(CORPUS, name), "wb") as f:
        f.write(data)


# ID3v2.2 as old encoders wrote it.
slt = b"\x00eng\x02\x01\x00" + b"".join(t + b"\x00" + struct.pack(">I", ms) for t, ms in
                                         [(b"la", 100), (b"-la", 200), (b"\nnext", 900)])
v22 = (frame22(b"TT2", utf16("Titre \u00e9")) + frame22(b"TP1", b"\x00Artist") + frame22(b"TAL", b"\x00Album") +
       frame22(b"TRK", b"\x003/9") + frame22(b"TYE", b"\x001987") + frame22(b"TCO", b"\x00(13)") +
       frame22(b"TLE", b"\x0061000") + frame22(b"TXX", b"\x00k\x00v") + frame22(b"COM", b"\x00engd\x00comment") +
       frame22(b"PIC", b"\x00JPG\x03\x00" + JPEG) + frame22(b"SLT", slt) + frame22(b"ULT", b"\x00eng\x00words") +
       frame22(b"CRM", b"x\x00y"))
write("v22.mp3", tag(2, 0, v22 + b"\x00" * 16) + AUDIO)
write("v22_unsync.mp3", tag(2, 0x80, unsync(v22)) + AUDIO)

# ID3v2.4 by mutagen with its defaults.
with tempfile.TemporaryDirectory() as tmp:
    path = os.path.join(tmp, "a.mp3")
    shutil.copy(os.path.join(CORPUS, "cbr.mp3"), path)
    t = ID3()
    t.add(TPE1(encoding=3, text=["\u041a\u0438\u043d\u043e", "Second"]))
    t.add(TALB(encoding=3, text="\u521d\u604b"))
    t.add(TIT2(encoding=1, text="\u03a3\u03c5\u03c1"))
    t.add(TRCK(encoding=3, text="1/12"))
    t.add(TDRC(encoding=3, text="2004-05-06T12:30"))
    t.add(TCON(encoding=3, text=["17", "Rock"]))
    t.add(TLEN(encoding=3, text="61000"))
    t.add(TIPL(encoding=3, people=[["producer", "P"]]))
    t.add(COMM(encoding=3, lang="jpn", desc="d", text="c"))
    t.add(TXXX(encoding=2, desc="k", text="v"))
    t.add(USLT(encoding=3, lang="eng", desc="", text="words"))
    t.add(APIC(encoding=3, mime="image/jpeg", type=3, desc="f", data=JPEG))
    t.add(SYLT(encoding=3, lang="eng", format=2, type=1, desc="", text=[("la", 100), ("\nnext", 900)]))
    t.save(path, padding=lambda info: 32)
    write("v24_mutagen.mp3", open(path, "rb").read())

# ID3v2.4 frames unsynchronised with data length indicators, an extended header, a footer, a
# compressed frame and a grouped one.
v24 = (frame24(b"TIT2", b"\x03T\xc3\xbfitle", 0x03) + frame24(b"TPE1", b"\x02\x00A\x00\xff", 0x02) +
       frame24(b"TALB", b"\x78\x9c\x01", 0x09) + frame24(b"TCON", b"\x00RX", 0x40) +
       frame24(b"APIC", b"\x00image/jpeg\x00\x03\x00" + JPEG, 0x03, 0x40) + frame24(b"RVA2", b"t\x00\x01\x00\x00\x00"))
write("v24_unsync_footer.mp3", tag(4, 0xC0, syncsafe(6) + b"\x01\x00" + v24) + AUDIO)
write("v24_footer.mp3", tag(4, 0x80, v24, footer=True) + AUDIO)


def frame23(fid, body, flags=b"\x00\x00"):
    return fid + struct.pack(">I", len(body)) + flags + body


def frame24_plain(fid, body):
    return fid + struct.pack(">I", len(body)) + b"\x00\x00" + body


# Tags as other programs write them: mutagen's chapters (before the cover) in v2.4, frames the
# program does not know, v2.2 IDs padded by a zero in v2.3, the extended-header flag without
# an extended header, v2.4 sizes as plain numbers beside a long text, LAME's UTF-16 comment
# after a descriptor without a byte-order mark, several UTF-16 values each with its mark.
with tempfile.TemporaryDirectory() as tmp:
    path = os.path.join(tmp, "c.mp3")
    shutil.copy(os.path.join(CORPUS, "cbr.mp3"), path)
    t = ID3()
    t.add(TIT2(encoding=3, text="Episode"))
    t.add(CTOC(element_id="toc", flags=CTOCFlags.TOP_LEVEL | CTOCFlags.ORDERED, child_element_ids=["c0", "c1"],
               sub_frames=[TIT2(encoding=3, text="Contents")]))
    t.add(CHAP(element_id="c0", start_time=0, end_time=500, sub_frames=[TIT2(encoding=3, text="Intro " * 30)]))
    t.add(CHAP(element_id="c1", start_time=500, end_time=900,
               sub_frames=[TPE1(encoding=3, text=["A", "B"]), TDRC(encoding=3, text="2020-01-02")]))
    t.add(APIC(encoding=3, mime="image/jpeg", type=3, desc="", data=JPEG))
    t.save(path, padding=lambda info: 16)
    write("v24_chapters.mp3", open(path, "rb").read())

unlisted = (frame23(b"TIT2", b"\x00Gain") + frame23(b"RGAD", b"\x00\x00\x00\x00\x40\x20\x00\x00") +
            frame23(b"NCON", b"\x01\x02\x03") + frame23(b"XRVA", b"t\x00\x01\xff\x00\x00") +
            frame23(b"RVA2", b"t\x00\x01\x00\x00\x00") + frame23(b"GRP1", b"\x00Group") +
            frame23(b"TT2\x00", b"\x00Old") + frame23(b"TCP\x00", b"\x001") +
            frame23(b"COMM", b"\x01eng\x00\x00" + "Lame".encode("utf-16")) +
            frame23(b"COMM", b"\x00engiTunNORM\x00 0000044E") +
            frame23(b"TPE1", b"\x01" + "\u041a\u0438".encode("utf-16") + b"\x00\x00" + "Bach".encode("utf-16")) +
            frame23(b"APIC", b"\x01image/jpeg\x00\x03\x00\x00" + JPEG))
write("v23_unlisted.mp3", tag(3, 0, unlisted + b"\x00" * 20) + AUDIO)
write("v23_ext_flag_only.mp3", tag(3, 0x40, unlisted) + AUDIO)
write("v24_ext_flag_only.mp3", tag(4, 0x40, frame24(b"TIT2", b"\x00Flagged") + frame24(b"RGAD", b"12345678") +
                                   b"\x00" * 10) + AUDIO)
long_text = b"\x00" + b"a" * 170 + b"TALB\x00\x00\x00\x05\x00\x00" + b"\x00ABCDTPE1 CAPITALS"
long_text += b"z" * (300 - len(long_text))
write("v24_plain_sizes.mp3", tag(4, 0, frame24_plain(b"TXXX", long_text) + frame24_plain(b"TIT2", b"\x00Plain") +
                                 frame24_plain(b"APIC", b"\x00image/jpeg\x00\x03\x00" + JPEG) + b"\x00" * 40) + AUDIO)

# Chapters nested in chapters and tables of contents (the writers convert them level by level,
# at most 64 deep), and v2.4 frames compressed with zlib behind a data length indicator (read
# inflated, written plain), one of them inside a chapter.
import zlib


def frame24_compressed(fid, body):
    data = syncsafe(len(body)) + zlib.compress(body)
    return fid + syncsafe(len(data)) + b"\x00\x09" + data


def chapter(element, inner):
    return frame24(b"CHAP", element + b"\x00" + struct.pack(">IIII", 0, 1000, 0xFFFFFFFF, 0xFFFFFFFF) + inner)


def toc(element, children, inner):
    return frame24(b"CTOC", element + b"\x00" + bytes([3, len(children)]) + b"".join(c + b"\x00" for c in children) +
                   inner)


nested = frame24(b"TIT2", b"\x03deep")
for level in range(70):
    nested = chapter(b"n%d" % level, nested) if level % 2 else toc(b"t%d" % level, [b"n%d" % (level - 1)], nested)
write("v24_nested_chapters.mp3", tag(4, 0, frame24(b"TIT2", b"\x03Nested") + nested) + AUDIO)
compressed = (frame24_compressed(b"TIT2", b"\x03Gepackt \xc3\xbc") +
              frame24_compressed(b"TXXX", b"\x03key\x00value") +
              frame24_compressed(b"APIC", b"\x00image/jpeg\x00\x03\x00" + JPEG) +
              chapter(b"c0", frame24_compressed(b"TIT2", b"\x03Inside")) +
              frame24(b"TPE1", b"\x00Plain"))
write("v24_compressed.mp3", tag(4, 0, compressed + b"\x00" * 16) + AUDIO)

# ID3v2.3 frames compressed with zlib (format flag 0x80 and the inflated size), UTF-16 texts
# without a byte-order mark, and a v2.4 compressed frame without a data length indicator.
compressed23 = (frame23(b"TIT2", struct.pack(">I", 11) + zlib.compress(b"\x00Compressed"), b"\x00\x80") +
                frame23(b"TPE1", b"\x01" + "Hello".encode("utf-16-le")) +
                frame23(b"TALB", struct.pack(">I", 8) + b"\x01" + zlib.compress(b"\x00Grouped"), b"\x00\xa0"))
write("v23_compressed.mp3", tag(3, 0, compressed23 + b"\x00" * 16) + AUDIO)
nodli = zlib.compress(b"\x03No indicator")
write("v24_compressed_no_dli.mp3",
      tag(4, 0, b"TIT2" + syncsafe(len(nodli)) + b"\x00\x08" + nodli + frame24(b"TPE1", b"\x00Plain")) + AUDIO)

# ID3v2.3 tags flagged unsynchronised as iTunes wrote them: the flag alone over a picture's bytes
# as they are, and each frame unsynchronised with its size counting the bytes as stored; headers
# that begin "ID3" but that no version the walker reads has (a revision of FF, a size byte with
# its high bit set, a UTF-16 byte-order mark inside that reads as an MPEG frame header).
itunes = [(b"TIT2", b"\x00Title"), (b"APIC", b"\x00image/jpeg\x00\x03\x00" + JPEG + b"\xff\x00\xff\xc4"),
          (b"TRCK", b"\x0012"), (b"TCON", b"\x00Disco"), (b"COMM", b"\x00eng\x00Comment")]
write("v23_unsync_flag_only.mp3", tag(3, 0x80, b"".join(frame23(i, b) for i, b in itunes) + b"\x00" * 16) + AUDIO)
write("v23_unsync_stored_sizes.mp3",
      tag(3, 0x80, b"".join(frame23(i, unsync(b)) for i, b in itunes) + b"\x00" * 16) + AUDIO)
bom = frame23(b"TIT2", b"\x01\xff\xfe\x90\x00T\x00") + frame23(b"TPE1", b"\x00Artist")
odd = tag(3, 0, bom + b"\x00" * 64)
write("v23_revision_ff.mp3", odd[:4] + b"\xff" + odd[5:] + AUDIO)
plain = struct.pack(">I", len(bom) + 200 + 0x80)
write("v22_plain_size.mp3", b"ID3\x02\x00\x00" + plain + bom + b"\x00" * (200 + 0x80) + AUDIO)

#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_record_journal into corpus/ (the layout is described at the top
of fuzz_record_journal.cpp): record files of whole records, a cut record and a free slot, with
journals naming the whole file, its first half (records appended behind), an identity of
another file and none, entries that replace records, a torn or mis-checked last entry, and each
of the four changes after the fold. Run it from any folder."""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def record(track_id, text):
    body = text.encode("utf-8")
    return b"TRCK%06d" % track_id + struct.pack(">I", len(body) + 1) + body + b"\0"


def fields(track_id, title):
    return "Artist|Album|%02d|%s|3:00|1999|Rock|0|/music|%s.mp3|TRACK %d||4000000" % (track_id, title, title, track_id)


def entries(*payloads):
    return b"".join(struct.pack("<H", len(p)) + p for p in payloads)


def seed(flags, records, journal, last_id, identity=b""):
    return bytes([flags]) + struct.pack("<H", len(records)) + records + identity + journal + bytes([last_id - 1])


def main():
    os.makedirs(CORPUS, exist_ok=True)
    three = record(1, fields(1, "One")) + record(2, fields(2, "Two")) + record(3, fields(3, "Three"))
    changes = entries(record(2, fields(2, "Zwei")), record(3, fields(3, "Drei")), record(2, fields(2, "Deux")))
    seeds = {
        "whole_replace": seed(0x00, three, changes, 2),
        "whole_append": seed(0x10, three, changes, 4),
        "whole_clear": seed(0x20, three, changes, 3),
        "whole_delete_last": seed(0x30, three, changes, 3),
        "appended_behind": seed(0x01, three + record(4, fields(4, "Four")), entries(record(1, fields(1, "Eins"))), 4),
        "other_identity": seed(0x02, three, entries(record(1, fields(1, "Eins"))), 1, identity=struct.pack("<QI", 9, 0)),
        "magic_only": seed(0x03, three, b"", 2),
        "bad_checksum": seed(0x08, three, changes, 2),
        "torn_raw": seed(0x04, three, struct.pack("<II", 40, 0) + record(1, fields(1, "x"))[:20], 1),
        "cut_record_file": seed(0x00, three + record(4, fields(4, "Four"))[:17], changes, 2),
        "free_slot": seed(0x00, record(1, fields(1, "One")) + record(2, ""), entries(record(2, fields(2, "Back"))), 2),
        "empty": seed(0x00, b"", b"", 1),
    }
    for name, data in seeds.items():
        with open(os.path.join(CORPUS, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

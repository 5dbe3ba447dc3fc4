#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_rows into corpus/ (the layout is described at the top of
fuzz_rows.cpp): libraries as the program writes them, over the sandbox's track
(ROOT/lib/music/A/B/t.mp3), with rows whose file name climbs (../), is absolute, holds a / or is
. or ..; rows whose folder holds .. or .; a row outside the library folder (Backup moves it in)
and one naming a user's file that is no track; library folders of /, a relative one, one that
climbs out of the sandbox's library, the backup folder and the sandbox's top; a stored backup
folder; free slots and counts that differ from the records. Run it from any folder."""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
ROOT = "/dev/shm/tunarium-rows-0000000"  # the sandbox root of the run (fuzz_rows.cpp kRootToken)
MUSIC = ROOT + "/lib/music"


def record(track_id, text):
    body = text.encode("utf-8")
    return b"TRCK%06d" % track_id + struct.pack(">I", len(body) + 1) + body + b"\0"


def row(track_id, folder, name, title="t"):
    return record(track_id, "|".join(["A", "B", "1", title, "00:01", "2001", "Pop", "No", folder, name,
                                      "TRACK %d" % track_id, "x", "1"]))


def library(lib_folder, count, bak_folder="", records=ROOT + "/lib/Trackfile001.tri"):
    text = ("[GENERAL]\r\nALBUMLIB_NAME=%s\r\nFREEID_NAME=%s/lib/IDfile001.tri\r\nLIB_FOLDER=%s\r\n"
            "BAK_FOLDER=%s\r\nALBUM_COUNT=%d\r\nID_COUNT=%d\r\n" % (records, ROOT, lib_folder, bak_folder, count, count))
    return text.encode("utf-8")


def seed(lib_text, records):
    return struct.pack("<I", len(lib_text)) + lib_text + records


def rows(*places):
    """Records 1..n, the first the library's own track, then one per (folder, name)."""
    out = row(1, MUSIC + "/A/B", "t.mp3")
    for k, (folder, name) in enumerate(places, start=2):
        out += row(k, folder, name)
    return out, 1 + len(places)


def main():
    os.makedirs(CORPUS, exist_ok=True)
    crafted = {
        "name_climbs": (MUSIC + "/A/B", "../../../../outside/notes.txt"),
        "name_climbs_out_of_copy_folder": (MUSIC + "/A/B", "../outside/t.mp3"),
        "name_absolute": (MUSIC + "/A/B", ROOT + "/outside/notes.txt"),
        "name_with_slash": (MUSIC + "/A", "B/t.mp3"),
        "name_dotdot": (MUSIC + "/A/B", ".."),
        "name_dot": (MUSIC + "/A/B", "."),
        "folder_climbs": (MUSIC + "/A/../../../outside", "t.mp3"),
        "folder_climbs_from_mirror": (MUSIC + "/A/../../../keep", "t.mp3"),
        "folder_dot": (MUSIC + "/A/./B", "t.mp3"),
        "row_outside_library": (ROOT + "/outside", "t.mp3"),
        "row_naming_user_file": (ROOT + "/outside", "notes.txt"),
        "row_in_copy_folder": (ROOT + "/copy", "t.mp3"),
        "row_in_backup_folder": (ROOT + "/bak/A/B", "t.mp3"),
        "row_relative_folder": ("music/A/B", "t.mp3"),
    }
    seeds = {}
    for name, place in crafted.items():
        records, count = rows(place)
        seeds[name] = seed(library(MUSIC + "/", count), records)
    records, count = rows()
    seeds["plain"] = seed(library(MUSIC + "/", count), records)
    seeds["lib_folder_root"] = seed(library("/", count), records)
    seeds["lib_folder_relative"] = seed(library("music/", count), records)
    seeds["lib_folder_empty"] = seed(library("", count), records)
    seeds["lib_folder_climbs"] = seed(library(MUSIC + "/../../outside/", count), records)
    seeds["lib_folder_sandbox_top"] = seed(library(ROOT + "/", count), records)
    seeds["lib_folder_is_backup"] = seed(library(ROOT + "/bak/", count), records)
    seeds["stored_backup_folder"] = seed(library(MUSIC + "/", count, bak_folder=ROOT + "/outside/"), records)
    seeds["record_file_outside"] = seed(library(MUSIC + "/", count, records=ROOT + "/outside/notes.txt"), records)
    # Two rows of one name in different folders (the copy's second gets a free name), a free slot,
    # and counts that differ from the records.
    many, _ = rows((ROOT + "/outside", "t.mp3"), (MUSIC + "/A/B", "../t.mp3"))
    many += record(4, "")
    seeds["two_of_a_name_and_a_free_slot"] = seed(library(MUSIC + "/", 4), many)
    seeds["counts_differ"] = seed(library(MUSIC + "/", 7), many)
    for name, data in seeds.items():
        with open(os.path.join(CORPUS, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

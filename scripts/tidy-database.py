#!/usr/bin/env python3
"""Writes a copy of a compile database that clang-tidy can check file by file.

clang-tidy cannot read GCC's precompiled headers, and without them each file is checked with
only the includes it names itself. A unity build's database names the generated batch files
(Unity/unity_N_cxx.cxx) instead of the sources they include; each batch is written back as one
entry per source, with the batch's command.
   scripts/tidy-database.py build/compile_commands.json OUT_DIR/compile_commands.json
"""
import json
import re
import sys

PCH = re.compile(r" -include \S*cmake_pch\.hxx| -Winvalid-pch")
UNITY_BATCH = re.compile(r"/Unity/unity_\d+_cxx\.cxx$")
BATCH_MEMBER = re.compile(r'^#include "(.+)"$', re.M)


def per_source(entry):
    """The entry itself, or one entry per source when it compiles a unity batch."""
    if not UNITY_BATCH.search(entry["file"]):
        return [entry]
    with open(entry["file"], encoding="utf-8") as batch:
        sources = BATCH_MEMBER.findall(batch.read())
    if not sources:
        sys.exit(f"tidy-database: no sources found in {entry['file']}")
    return [dict(entry, file=source, command=entry["command"].replace(entry["file"], source)) for source in sources]


entries = json.load(open(sys.argv[1], encoding="utf-8"))
out = []
for entry in entries:
    entry["command"] = PCH.sub("", entry["command"])
    out.extend(per_source(entry))
json.dump(out, open(sys.argv[2], "w", encoding="utf-8"), indent=1)

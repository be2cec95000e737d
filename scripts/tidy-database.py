#!/usr/bin/env python3
"""Writes a copy of a compile database without the precompiled-header flags.

clang-tidy cannot read GCC's precompiled headers, and without them each file is checked with
only the includes it names itself.
   scripts/tidy-database.py build/compile_commands.json OUT_DIR/compile_commands.json
"""
import json
import re
import sys

PCH = re.compile(r" -include \S*cmake_pch\.hxx| -Winvalid-pch")

entries = json.load(open(sys.argv[1], encoding="utf-8"))
for entry in entries:
    entry["command"] = PCH.sub("", entry["command"])
json.dump(entries, open(sys.argv[2], "w", encoding="utf-8"), indent=1)

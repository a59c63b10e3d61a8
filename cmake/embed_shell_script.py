#!/usr/bin/env python3
"""Embeds a shell script that is sent to a server as one line.

Usage: embed_shell_script.py <script.sh> <output.inc> <name>

Comment lines go, every other line is stripped and the lines are joined with single spaces, so the
script's text must end each line where a space may stand. The result may hold no single quote (it
travels inside one pair of them) and no raw-string delimiter; the output defines
`constexpr std::string_view k<Name>Script` (holder: kHolderScript).
"""
import sys

source, output, name = sys.argv[1:4]
constant = "k" + name[:1].upper() + name[1:] + "Script"
with open(source, encoding="utf-8") as f:
    lines = [line.strip() for line in f]
joined = " ".join(line for line in lines if line and not line.startswith("#"))
for bad, why in (("'", "a single quote"), (")script\"", "the raw string's end")):
    if bad in joined:
        sys.exit(f"{source}: the script holds {why}")
with open(output, "w", encoding="utf-8") as f:
    f.write(f"// Made by cmake/embed_shell_script.py from {source.split('/src/')[-1]}; do not edit.\n")
    f.write(f"constexpr std::string_view {constant} = R\"script({joined})script\";\n")

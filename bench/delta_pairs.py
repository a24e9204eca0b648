#!/usr/bin/env python3
"""Writes each text of a MediaWiki XML export beside the page's previous
text, for the delta and compression micro benchmarks
(bench/pack_micro_bench.cpp): records of two little-endian 32-bit lengths
followed by the base's and the target's bytes. The first revision of a page
has an empty base."""
import struct
import sys
import xml.etree.ElementTree as ET


def local(tag):
    return tag.rsplit("}", 1)[-1]


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: delta_pairs.py EXPORT.xml OUT")
    n = 0
    with open(sys.argv[2], "wb") as out:
        prev = b""
        for _, el in ET.iterparse(sys.argv[1], events=("end",)):
            name = local(el.tag)
            if name == "text":
                text = (el.text or "").encode("utf-8")
                out.write(struct.pack("<II", len(prev), len(text)))
                out.write(prev)
                out.write(text)
                prev = text
                n += 1
            elif name == "page":
                prev = b""
                el.clear()
    print(f"delta_pairs: {n} texts", file=sys.stderr)


main()

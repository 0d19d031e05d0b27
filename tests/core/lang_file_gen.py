#!/usr/bin/env python3
"""Writes .lng language files for the tests, independently of the program's reader.

usage: lang_file_gen.py SPEC.json OUT.lng
       lang_file_gen.py BATCH.json      (a JSON list of specs, each with "out": its path)

SPEC is a JSON object:
  "records": list of records, each one of
     {"field": 1, "u16": N}            language id
     {"field": 4, "u32": N}            font size
     {"field": 2|3|5, "text": S}       name, font face, native name
     {"field": K, "raw": "hex"}        any other header field nibble, with raw bytes after it
     {"strings": [[id, text], ...], "count": N?}     string table run (count overrides n)
     {"controls": [[ctrl, text] | [65535, key, text], ...], "dialog": D, "count": N?}
     {"raw": "hex"}                    bytes as they are
  "count":     header entry count (default: the number of entries written)
  "magic", "headerSize", "version": header overrides
  "crcDelta":  added to the CRC-32 for the check value (default 1)
  "truncate":  bytes cut from the end of the records before the check value is computed
  "terminate": false writes the last text of the file without its NUL
"""
import json
import struct
import sys
import zlib


def text(s, terminate=True):
    return s.encode("utf-16-le") + (b"\0\0" if terminate else b"")


def run_head(kind, n):
    return bytes([kind | ((n >> 8) & 0x0F), n & 0xFF])


def build(description):
    body = b""
    entries = 0
    for rec in description["records"]:
        if "field" in rec:
            f = rec["field"]
            body += bytes([0x10 | f])
            if "u16" in rec:
                body += struct.pack("<H", rec["u16"])
            elif "u32" in rec:
                body += struct.pack("<I", rec["u32"])
            elif "text" in rec:
                body += text(rec["text"])
            else:
                body += bytes.fromhex(rec.get("raw", ""))
        elif "strings" in rec:
            items = rec["strings"]
            body += run_head(0x20, rec.get("count", len(items)))
            for sid, s in items:
                body += struct.pack("<H", sid) + text(s)
            entries += len(items)
        elif "controls" in rec:
            items = rec["controls"]
            body += run_head(0x40, rec.get("count", len(items)))
            body += struct.pack("<H", rec["dialog"])
            for item in items:
                body += struct.pack("<H", item[0])
                if item[0] == 0xFFFF:
                    body += text(item[1])
                body += text(item[-1])
            entries += len(items)
        else:
            body += bytes.fromhex(rec["raw"])
    if description.get("terminate", True) is False:
        body = body[:-2]
    if description.get("truncate"):
        body = body[: -description["truncate"]]
    check = (zlib.crc32(body) + description.get("crcDelta", 1)) & 0xFFFFFFFF
    header = description.get("magic", "LANG").encode("ascii")
    header += struct.pack("<HBII", description.get("headerSize", 15), description.get("version", 2),
                          description.get("count", entries), check)
    return header + body


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        description = json.load(f)
    jobs = description if isinstance(description, list) else [dict(description, out=sys.argv[2])]
    for job in jobs:
        with open(job["out"], "wb") as f:
            f.write(build(job))


if __name__ == "__main__":
    main()

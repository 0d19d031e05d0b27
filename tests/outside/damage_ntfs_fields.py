#!/usr/bin/env python3
"""Gives fields of MFT records of an NTFS image values that cannot stand, in place, with the
records' update sequences kept: damage_ntfs_fields.py IMAGE CHANGE... where CHANGE is
RECORD:FIELD[:TYPE], FIELD one of the damage sweep's fields (scripts/damage_layout.py,
ntfs_bad_fields) and TYPE the attribute's type in hex (80 for $DATA); or RECORD:parent=REFERENCE,
every $FILE_NAME's parent reference made to name record NUMBER (REFERENCE is NUMBER with the
sequence number that record carries, NUMBER.stale with one past it); or RECORD:data-size=BYTES,
the data size (all 64 bits) of the record's unnamed non-resident $DATA. Exits non-zero when a
record or field is not found."""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import damage_layout  # noqa: E402


def parent_reference(image, text):
    number, _, stale = text.partition(".")
    target = damage_layout.NtfsRecord(image, int(number))
    # A record that is not there has no sequence number: any will do.
    sequence = struct.unpack_from("<H", target.data, 16)[0] if target.sound else 1
    if stale == "stale":
        sequence = (sequence + 1) & 0xFFFF
    return struct.pack("<Q", int(number) | sequence << 48)


def value_changes(image, record, field):
    """(offset in the record, bytes) of a parent= or data-size= change."""
    name, _, value = field.partition("=")
    if name == "parent":
        reference = parent_reference(image, value)
        return [(a["pos"] + a["value_offset"], reference) for a in record.attributes
                if a["type"] == 0x30 and a["resident"]]
    if name == "data-size":
        return [(a["pos"] + 48, struct.pack("<Q", int(value))) for a in record.attributes
                if a["type"] == 0x80 and not a["resident"] and a["name_length"] == 0][:1]
    return []


def main():
    image = sys.argv[1]
    # Every record is read before any is changed: the changes then never meet each other.
    chosen = []
    for change in sys.argv[2:]:
        number, field, *kind = change.split(":")
        record = damage_layout.NtfsRecord(image, int(number))
        if "=" in field:
            found = value_changes(image, record, field)
        else:
            wanted = int(kind[0], 16) if kind else None
            found = [f[:2] for f in damage_layout.ntfs_bad_fields(record) if f[4] == field and f[5] == wanted][:1]
        if not record.sound or not found:
            print("record %s has no field %s" % (number, change), file=sys.stderr)
            return 1
        chosen.extend((record, offset, data) for offset, data in found)
    for record, offset, data in chosen:
        record.patch(image, offset, data)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Gives fields of MFT records of an NTFS image values that cannot stand, in place, with the
records' update sequences kept: damage_ntfs_fields.py IMAGE CHANGE... where CHANGE is
RECORD:FIELD[:TYPE], FIELD one of the damage sweep's fields (scripts/damage_layout.py,
ntfs_bad_fields) and TYPE the attribute's type in hex (80 for $DATA); or RECORD:data-size=BYTES,
the data size (all 64 bits) of the record's unnamed non-resident $DATA. Exits non-zero when a
record or field is not found."""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import damage_layout  # noqa: E402


def value_changes(record, field):
    """(offset in the record, bytes) of a data-size= change."""
    name, _, value = field.partition("=")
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
            found = value_changes(record, field)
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

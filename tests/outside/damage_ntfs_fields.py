#!/usr/bin/env python3
"""Gives fields of MFT records of an NTFS image values that cannot stand, in place, with the
records' update sequences kept: damage_ntfs_fields.py IMAGE RECORD:FIELD[:TYPE]... where FIELD
is one of the damage sweep's fields (scripts/damage_layout.py, ntfs_bad_fields) and TYPE the
attribute's type in hex (80 for $DATA). Exits non-zero when a record or field is not found."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import damage_layout  # noqa: E402


def main():
    image = sys.argv[1]
    # Every record is read before any is changed: the changes then never meet each other.
    chosen = []
    for change in sys.argv[2:]:
        number, field, *kind = change.split(":")
        record = damage_layout.NtfsRecord(image, int(number))
        wanted = int(kind[0], 16) if kind else None
        found = [f for f in damage_layout.ntfs_bad_fields(record) if f[4] == field and f[5] == wanted]
        if not found:
            print("record %s has no field %s" % (number, change), file=sys.stderr)
            return 1
        chosen.append((record, found[0]))
    for record, (offset, data, *_) in chosen:
        record.patch(image, offset, data)
    return 0


if __name__ == "__main__":
    sys.exit(main())

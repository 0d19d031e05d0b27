#!/usr/bin/env python3
"""Damage of the bad-field kind for the damage sweep (scripts/damage_sweep.py): one field of a
structure a reader follows given a value that cannot stand, the bytes around it left as they
were, so that only a reader that checks the field before it follows it can tell.

  - bad-field/ntfs: a field of an MFT record's attribute walk (damage_layout.ntfs_bad_fields):
    a resident value's length or offset past its attribute, an attribute's length past the
    record or not a multiple of 8, a name past its attribute, a runlist offset past its
    attribute, the record's used size, the first attribute's offset, the end marker; in the
    record of a file (a resident $DATA first, when the file has one) or of a folder;
  - bad-field/pax-sparse: the map of a sparse file of the pax layout 1.0 (GNU tar --sparse
    --format=pax, bsdtar) with one region's length raised, as far as the next region leaves
    room, so that the member's data run out before the map does.

Each damaged file is read by an outside reader, which the verdict follows for it (Case.outside):
ntfscat for an NTFS file (what it gives is the file's truth; a file it cannot read must be named
by every run, the listing included, and written by none), GNU tar for the sparse file (the case
is kept only when tar fails on it: the file must be named by extract, convert and the drive and
written by none; its declared size may still be listed, as tar -t lists it).
"""

import os
import shutil
import subprocess
import tempfile

import damage_layout
import sweep

# The outputs a case judged by an outside reader is converted into, beside the sweep's own.
MORE_TARGETS = (".zip", ".7z", ".kvf", ".daa", ".xdi", ".bin")


def make_pax_sparse(src, work, rng):
    """The tree in a tar whose files with holes are pax sparse members of layout 1.0: written by
    GNU tar (--sparse --format=pax) or by bsdtar (its default for such files)."""
    if rng.choice([True, False]):
        sweep.need("tar")
        maker, argv = "GNU tar --sparse --format=pax", ["tar", "--sparse", "--format=pax", "-cf"]
    else:
        sweep.need("bsdtar")
        maker, argv = "bsdtar", ["bsdtar", "-cf"]
    image = os.path.join(work, "tree.tar")
    sweep.run(argv + [image, "-C", src, "."])
    reference = os.path.join(work, "expected")
    sweep.tar_view(src, image).write(reference)
    sparse = len(damage_layout.pax_sparse_maps(image))
    return image, reference, (), "%s, %d sparse member%s" % (maker, sparse, "" if sparse == 1 else "s"), 0, None


def ntfs_record_paths(image, work):
    """MFT record number -> (is a folder, [paths]) of every file and folder below the root, as
    ntfs-3g shows them (its inode numbers are the record numbers); empty when it cannot mount."""
    view = tempfile.mkdtemp(prefix="ntfs-view-", dir=work)
    records = {}
    if subprocess.run(["ntfs-3g", "-o", "ro", image, view], capture_output=True).returncode != 0:
        os.rmdir(view)
        return records
    try:
        for folder, dirs, files in os.walk(view):
            for name in dirs + files:
                path = os.path.join(folder, name)
                facts = os.lstat(path)
                entry = records.setdefault(facts.st_ino, (name in dirs, []))
                entry[1].append(os.path.relpath(path, view).replace(os.sep, "/"))
    finally:
        subprocess.run(["fusermount", "-u", view], capture_output=True)
        os.rmdir(view)
    return records


def ntfscat(image, number):
    """The unnamed data stream of record `number` as ntfscat reads it, or None when it fails."""
    done = subprocess.run(["ntfscat", "-f", "-i", str(number), image], capture_output=True, timeout=300)
    return done.stdout if done.returncode == 0 else None


def ntfs_field_cases(case_type, image, work, rng, per_class):
    """Records of files and folders, each with one field of its attribute walk made unsound
    (damage_layout.ntfs_bad_fields); the first case changes a resident value when a file has
    one. Each damaged file's paths are judged by what ntfscat reads of it."""
    records = ntfs_record_paths(image, work)
    resident, header = [], []
    for number, (folder, paths) in sorted(records.items()):
        record = damage_layout.NtfsRecord(image, number)
        for offset, data, what, kind, _, _ in damage_layout.ntfs_bad_fields(record):
            (resident if kind == "resident" and not folder else header).append((number, folder, paths, record, offset,
                                                                              data, what))
    picks = rng.sample(resident, min(1, len(resident)))
    picks += rng.sample(header, min(max(0, per_class - len(picks)), len(header)))
    cases = []
    for number, folder, paths, record, offset, data, what in picks:
        copy = os.path.join(work, "field%d-%d-%s" % (number, offset, os.path.basename(image)))
        shutil.copyfile(image, copy)
        record.patch(copy, offset, data)
        case = case_type("bad-field/ntfs", "record %d (%s %s): %s" % (number, "folder" if folder else "file", paths[0],
                                                                     what), copy)
        if not folder:
            read = ntfscat(copy, number)
            case.outside = {path: read for path in paths}
            case.outside_lists = True
            case.what += "; ntfscat %s" % ("fails" if read is None else "reads %d bytes" % len(read))
        cases.append(case)
    return cases


def raised_map(blocks, index, length):
    """The map's blocks with region `index` given `length`; None when the text no longer fits."""
    text = blocks.split(b"\0", 1)[0].split(b"\n")
    text[2 + 2 * index] = b"%d" % length
    joined = b"\n".join(text)
    return joined + b"\0" * (len(blocks) - len(joined)) if len(joined) <= len(blocks) else None


def tar_fails(archive, work):
    out = tempfile.mkdtemp(prefix="tar-", dir=work)
    try:
        return subprocess.run(["tar", "-xf", archive, "-C", out], capture_output=True, timeout=300).returncode != 0
    finally:
        shutil.rmtree(out, ignore_errors=True)


def sparse_runs_out_cases(case_type, image, work, rng, per_class):
    """Sparse members whose map asks for more data than the member holds: a region's length
    raised by more than a block (tar's padding) and no further than the next region (or the
    real size) allows, so that the map itself still stands. Kept when GNU tar fails on it: with
    data of later members to read on, tar may take them as the file's and go on without a word,
    so places are tried in turn until `per_class` are kept."""
    places = []
    for at, blocks, path, regions, real, links in damage_layout.pax_sparse_maps(image):
        for index, (offset, length) in enumerate(regions):
            end = regions[index + 1][0] if index + 1 < len(regions) else real
            if length > 0 and end - (offset + length) > 512:
                places.append((at, blocks, path, index, offset, length, end, links))
    cases = []
    for at, blocks, path, index, offset, length, end, links in rng.sample(places, len(places)):
        if len(cases) == per_class:
            break
        raised = length + rng.randrange(513, end - offset - length + 1)
        damaged = raised_map(blocks, index, raised)
        if damaged is None:
            continue
        copy = os.path.join(work, "map%d-%d-%s" % (at, index, os.path.basename(image)))
        shutil.copyfile(image, copy)
        with open(copy, "r+b") as f:
            f.seek(at)
            f.write(damaged)
        if not tar_fails(copy, work):
            os.unlink(copy)
            continue
        case = case_type("bad-field/pax-sparse", "sparse %s: region %d at %d raised from %d to %d bytes, past the "
                         "member's data (tar fails)" % (path, index, offset, length, raised), copy)
        case.outside = {p: None for p in [path] + links}
        cases.append(case)
    return cases


def outside_oracle(case, intact, intact_listing):
    """The intact reading (files, folders) and listing with the case's outside reading in place:
    a file the outside reader gives takes its bytes (and its size in the listing); a file it
    cannot read leaves both, and its path is returned among the unreadable (for the listing too
    when the reader fails already at its record). (oracle, listing, unreadable, unlisted)."""
    outside = getattr(case, "outside", None) or {}
    files = dict(intact[0])
    listing = {header: set(rows) for header, rows in intact_listing.items()}
    unreadable, unlisted = set(), set()
    for path, data in outside.items():
        if path not in files:
            continue
        parts = path.split("/")
        header = "\\" + "\\".join(sweep.escape_controls(p) for p in parts[:-1])
        row = (str(len(files[path])), sweep.escape_controls(parts[-1]))
        rows = listing.get(header, set())
        if data is not None:
            files[path] = data
            if row in rows:
                rows.discard(row)
                rows.add((str(len(data)), row[1]))
            continue
        unreadable.add(path)
        if getattr(case, "outside_lists", False):
            unlisted.add(path)
            rows.discard(row)
    return (files, intact[1]), {h: r for h, r in listing.items() if r}, unreadable, unlisted


def outside_problems(label, done, got_files, unreadable, mentioned, covered, escaped):
    """What a run did with the files the outside reader cannot read: any written is a problem,
    and each must be named (a run that exits 0 names nothing)."""
    problems = []
    for path in sorted(unreadable):
        if path in got_files:
            problems.append("%s wrote %r, which the outside reader cannot read" % (label, path))
        elif done.returncode == 0 or not covered(escaped(path), mentioned):
            problems.append("%s exited %d without naming %r, which the outside reader cannot read" % (
                label, done.returncode, path))
    return problems


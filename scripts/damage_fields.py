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

  - bad-field/fat-boot, bad-field/ntfs-boot: one field of the boot sector that no volume can
    hold (FAT: sectors per cluster, reserved sectors, number of FATs, root folder entries or the
    FAT's size made 0; NTFS: sectors per cluster 0, the $MFT past the last cluster), kept when
    fsck.fat -n (mdir's reading beside it) or ntfsls fails on it: the volume reads as nothing,
    so every run must name it and write nothing;
  - bad-field/ntfs-parent: a folder's $FILE_NAME giving as its parent no record, a stale
    sequence number, a folder below it (a cycle) or a file, while its parent's index still
    holds it (kept when ntfsls lists it there): every run must name the folder and write the rest;
  - bad-field/ntfs-size: a file's non-resident data size raised to 2^32, 2^40 or 2^48 and more,
    past the clusters allocated to it (as ntfsinfo reads the record, while the folder's index
    still holds the file): the file must be named and not written;
  - bad-field/hfs-extent: a file's first data extent moved past the volume's end or onto blocks
    the volume bitmap marks free, judged by what hcopy makes of the file;
  - flagged-header/7z: a 7z header written plain (7z a -mhc=off) with a field the archive
    library flags: a method id or a coder's flag it does not know, the header's CRC or the start
    header's, the header placed past the end, external folders, the id of the streams' or the
    files' section, a file property it does not know, a property that runs past the header;
    judged by what 7z x writes of it.

Each damaged file is read by an outside reader, which the verdict follows for it (Case.outside):
ntfscat for an NTFS file (what it gives is the file's truth; a file it cannot read must be named
by every run, the listing included, and written by none), GNU tar for the sparse file (the case
is kept only when tar fails on it: the file must be named by extract, convert and the drive and
written by none; its declared size may still be listed, as tar -t lists it). The classes of
damage an outside reader reads past also ask for the rest (Case.strict): every file and folder
it reads must be written, whatever the run names.
"""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import zlib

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
    if getattr(case, "nothing_readable", False):
        outside = {path: None for path in intact[0]}
        case.outside_lists = True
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



# ---- boot sectors, folders' parents, data sizes, HFS extents, 7z headers ----

def patched(image, work, tag, changes):
    """A copy of `image` with each (offset, bytes) of `changes` written into it."""
    copy = os.path.join(work, "%s-%s" % (tag, os.path.basename(image)))
    shutil.copyfile(image, copy)
    with open(copy, "r+b") as f:
        for at, data in changes:
            f.seek(at)
            f.write(data)
    return copy


def reader(argv, env=None):
    """An outside reader's run, ended after five minutes."""
    try:
        return subprocess.run(argv, capture_output=True, env=env, timeout=300)
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(argv, -999, b"", b"did not end within five minutes")


def said(done, skip=("fsck.fat ",)):
    """The first line a reader's run said (its version line left out)."""
    for line in (done.stdout + done.stderr).decode("utf-8", "replace").split("\n"):
        if line.strip() and not line.startswith(skip):
            return line.strip()[:120]
    return "nothing"


def status(done):
    return "dies (signal %d)" % -done.returncode if done.returncode < 0 else "exits %d" % done.returncode


def fat_boot_cases(case_type, image, work, rng, per_class):
    """A FAT boot sector with one field zeroed that no volume holds 0 in; kept when fsck.fat -n
    fails on it. Nothing of such a volume reads: every run must name it and write nothing."""
    fields = damage_layout.fat_boot_fields(image)
    cases = []
    for at, data, what in rng.sample(fields, min(per_class, len(fields))):
        copy = patched(image, work, "boot%d" % at, [(at, data)])
        checked = reader(["fsck.fat", "-n", copy])
        if checked.returncode == 0:
            os.unlink(copy)
            continue
        listed = reader(["mdir", "-/", "-i", copy, "::"], env=dict(sweep.ENV_BASE, MTOOLS_SKIP_CHECK="1"))
        case = case_type("bad-field/fat-boot", "boot sector: %s; fsck.fat -n fails (%s), mdir %s" % (
            what, said(checked), status(listed)), copy)
        case.nothing_readable = True
        cases.append(case)
    return cases


def ntfs_boot_cases(case_type, image, work, rng, per_class):
    """An NTFS boot sector with no sectors per cluster, or its $MFT past the volume's end; kept
    when ntfsls fails on it: nothing of the volume reads."""
    fields = damage_layout.ntfs_boot_fields(image)
    cases = []
    for at, data, what in rng.sample(fields, min(per_class, len(fields))):
        copy = patched(image, work, "boot%d" % at, [(at, data)])
        listed = reader(["ntfsls", "-f", copy])
        if listed.returncode == 0:
            os.unlink(copy)
            continue
        case = case_type("bad-field/ntfs-boot", "boot sector: %s; ntfsls fails (%s)" % (what, said(listed)), copy)
        case.nothing_readable = True
        cases.append(case)
    return cases


def ntfs_listed(image, path):
    """Whether ntfsls finds `path` in its parent's index."""
    folder, _, name = ("/" + path).rpartition("/")
    listed = reader(["ntfsls", "-f", "-a", "-p", folder or "/", image])
    return listed.returncode == 0 and name in listed.stdout.decode("utf-8", "surrogateescape").split("\n")


def mft_records(image):
    """How many records the MFT holds: its data size over the record size."""
    geometry = damage_layout.ntfs_geometry(image)
    sizes = damage_layout.ntfs_data_sizes(damage_layout.NtfsRecord(image, 0))
    return sizes[2] // geometry[2] if geometry and sizes else 1 << 20


def parent_references(image, number, records, rng):
    """The wrong parents a folder's $FILE_NAME may name, as (what, record number, sequence):
    no record, its parent with a stale sequence, a folder below it, a file."""
    record = damage_layout.NtfsRecord(image, number)
    at = damage_layout.ntfs_parent_references(record)[0]
    parent, = struct.unpack_from("<Q", record.data, at)
    parent_number, parent_sequence = parent & (1 << 48) - 1, parent >> 48
    path = records[number][1][0]
    below = [n for n, (folder, paths) in records.items() if folder and paths[0].startswith(path + "/")]
    files = [n for n, (folder, _) in records.items() if not folder]
    choices = [("no record (%d, past the MFT's records)" % (mft_records(image) + 7), mft_records(image) + 7, 1),
               ("its parent %d with a stale sequence number %d" % (parent_number, parent_sequence ^ 0x2A),
                parent_number, parent_sequence ^ 0x2A)]
    cycle = rng.choice(below) if below else number
    choices.append(("%s %d, a cycle" % ("the folder below it" if below else "its own record", cycle), cycle,
                    damage_layout.ntfs_sequence(damage_layout.NtfsRecord(image, cycle))))
    if files:
        target = rng.choice(files)
        choices.append(("the file %d (%s)" % (target, records[target][1][0]), target,
                        damage_layout.ntfs_sequence(damage_layout.NtfsRecord(image, target))))
    return choices


def ntfs_parent_cases(case_type, image, work, rng, per_class):
    """A folder whose $FILE_NAME names a wrong parent while its parent's index still holds it:
    every run must name the folder by its path, and write everything else (what lies in the
    folder may be written, as ntfsls reads it through the index, or left out with it)."""
    records = ntfs_record_paths(image, work)
    folders = [n for n, (folder, paths) in sorted(records.items()) if folder and len(paths) == 1 and
               damage_layout.ntfs_parent_references(damage_layout.NtfsRecord(image, n))]
    cases = []
    for number in rng.sample(folders, min(per_class, len(folders))):
        what, target, sequence = rng.choice(parent_references(image, number, records, rng))
        record = damage_layout.NtfsRecord(image, number)
        copy = os.path.join(work, "parent%d-%s" % (number, os.path.basename(image)))
        shutil.copyfile(image, copy)
        for at in damage_layout.ntfs_parent_references(record):
            record.patch(copy, at, struct.pack("<Q", target | sequence << 48))
        path = records[number][1][0]
        if not ntfs_listed(copy, path):
            os.unlink(copy)
            continue
        case = case_type("bad-field/ntfs-parent", "folder %s (record %d): its $FILE_NAME names as parent %s; "
                         "ntfsls still lists it in its parent's index" % (path, number, what), copy)
        case.must_name = {path}
        case.strict = "ntfsls"
        cases.append(case)
    return cases


def raised_sizes(rng, count):
    """Data sizes past any allocation: the first 2^48 or more, the rest any of 2^32, 2^40, 2^48
    and beyond."""
    large = [1 << 48, (1 << 48) + rng.randrange(1, 1 << 20), 1 << 56, (1 << 63) - 1]
    return [rng.choice(large)] + [rng.choice([1 << 32, 1 << 40] + large) for _ in range(count - 1)]


def power_text(value):
    """2^n, 2^n + k or 2^n - k for a value near a power of two."""
    low, high = 1 << (value.bit_length() - 1), 1 << value.bit_length()
    if value == low:
        return "2^%d" % (low.bit_length() - 1)
    if value - low < high - value:
        return "2^%d + %d" % (low.bit_length() - 1, value - low)
    return "2^%d - %d" % (high.bit_length() - 1, high - value)


def ntfs_size_cases(case_type, image, work, rng, per_class):
    """A file whose non-resident data size is raised far past the clusters allocated to it:
    the record contradicts itself (ntfsinfo gives both sizes) and its folder's index, so the file
    must be named and written by no run, its listing included."""
    records = ntfs_record_paths(image, work)
    files = []
    for number, (folder, paths) in sorted(records.items()):
        sizes = None if folder else damage_layout.ntfs_data_sizes(damage_layout.NtfsRecord(image, number))
        if sizes:
            files.append((number, paths, sizes))
    picks = rng.sample(files, min(per_class, len(files)))
    cases = []
    for (number, paths, (at, allocated, size)), raised in zip(picks, raised_sizes(rng, len(picks))):
        record = damage_layout.NtfsRecord(image, number)
        copy = os.path.join(work, "size%d-%s" % (number, os.path.basename(image)))
        shutil.copyfile(image, copy)
        record.patch(copy, at, struct.pack("<Q", raised))
        info = reader(["ntfsinfo", "-v", "-i", str(number), copy]).stdout.decode("utf-8", "replace")
        stream = info.split("Dumping attribute $DATA", 1)[-1]
        shown = [re.search(r"%s:\s+(\d+)" % field, stream) for field in ("Allocated size", "Data size")]
        if not all(shown) or int(shown[1].group(1)) <= int(shown[0].group(1)):
            os.unlink(copy)
            continue
        case = case_type("bad-field/ntfs-size", "file %s (record %d): data size %d raised to %s, past its %d "
                         "allocated bytes, as ntfsinfo reads the record" % (paths[0], number, size, power_text(raised),
                                                                            allocated), copy)
        case.outside = {path: None for path in paths}
        case.outside_lists = True
        case.strict = "ntfsls"
        cases.append(case)
    return cases


def hfs_catalog_paths(image):
    """Catalog node id -> path of every folder (the root "" ), from the folder records."""
    folders = {2: ""}
    pending = []
    for at, _, what in damage_layout.hfs_layout(image)[0]:
        if " leaf node " not in what:
            continue
        node = damage_layout.read_at(image, at, 512)
        for k in range(struct.unpack_from(">H", node, 10)[0]):
            key, = struct.unpack_from(">H", node, 510 - 2 * k)
            if key + 7 > 512:
                continue
            parent, = struct.unpack_from(">I", node, key + 2)
            name = node[key + 7:key + 7 + node[key + 6]].decode("mac_roman")
            record = key + 1 + node[key] + (1 + node[key]) % 2
            if record + 10 <= 512 and node[record] == 1:
                pending.append((struct.unpack_from(">I", node, record + 6)[0], parent, name))
    while pending:
        left = [(ident, parent, name) for ident, parent, name in pending if parent not in folders]
        for ident, parent, name in pending:
            if parent in folders:
                folders[ident] = (folders[parent] + "/" + name).lstrip("/")
        if len(left) == len(pending):
            break
        pending = left
    return folders


def hfs_extent_cases(case_type, image, work, rng, per_class):
    """A file's first data extent moved past the volume's last block or onto blocks the volume
    bitmap marks free; the file is what hcopy makes of it (it fails on both: "read nonexistent
    allocation block", "read unallocated block"), the rest is written."""
    volume = damage_layout.hfs_volume(image)
    folders = hfs_catalog_paths(image)
    extents = damage_layout.hfs_file_extents(image)
    cases = []
    for at, parent, name, size, start, blocks in rng.sample(extents, min(per_class, len(extents))):
        if parent not in folders:
            continue
        path = (folders[parent] + "/" + name).lstrip("/")
        moved = [("past the volume's %d blocks" % volume[0], volume[0] - rng.randrange(0, (blocks + 1) // 2))]
        free = damage_layout.hfs_free_run(volume, blocks, rng)
        if free is not None:
            moved.append(("onto free blocks", free))
        where, first = rng.choice(moved)
        copy = patched(image, work, "extent%d" % at, [(at, struct.pack(">H", first))])
        read = hcopy(copy, path, work)
        case = case_type("bad-field/hfs-extent", "%s (%d bytes): its extent of %d blocks moved from block %d to %d, %s; "
                         "hcopy %s" % (path, size, blocks, start, first, where,
                                       "fails" if read is None else "reads %d bytes" % len(read)), copy)
        case.outside = {path: read}
        case.strict = "hcopy"
        cases.append(case)
    return cases


def hcopy(image, path, work):
    """The data fork of `path` as hcopy reads it, or None when it fails."""
    home = tempfile.mkdtemp(prefix="hfs-home-", dir=work)
    env = dict(sweep.ENV_BASE, HOME=home)
    target = os.path.join(home, "file")
    try:
        if reader(["hmount", image], env=env).returncode != 0:
            return None
        done = reader(["hcopy", "-r", ":" + path.replace("/", ":"), target], env=env)
        reader(["humount"], env=env)
        if done.returncode != 0:
            return None
        with open(target, "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(home, ignore_errors=True)


def plain_7z(tree, work, rng):
    """The intact reading packed again by 7z with its header stored plain, so that its fields
    can be changed in place; (archive, what was chosen)."""
    method = rng.choice(["LZMA2", "LZMA", "PPMd", "BZip2", "Deflate", "Copy"])
    solid = rng.choice(["on", "off"])
    archive = os.path.join(os.path.abspath(work), "plain-header.7z")
    sweep.run(["7z", "a", "-bd", "-y", "-mhc=off", "-m0=" + method, "-ms=" + solid, archive, "."], cwd=tree)
    return archive, "%s, solid %s" % (method, solid)


def with_sound_crcs(data):
    """The archive's bytes with the start header's CRC and the header's made right again."""
    offset, length, _ = struct.unpack_from("<QQI", data, 12)
    if 32 + offset + length <= len(data):
        struct.pack_into("<I", data, 28, zlib.crc32(data[32 + offset:32 + offset + length]))
    struct.pack_into("<I", data, 8, zlib.crc32(data[12:32]))
    return data


def header_flags(archive, rng):
    """The changes to a plain 7z header the archive library flags, as (what, the archive's bytes
    changed): a method id it does not know, a coder's flag it does not know, the header's or the
    start header's CRC, the header past the end, external folders, the id of the streams' or the
    files' section, a file property it does not know, a property past the header."""
    at, length, places = damage_layout.sevenzip_header(archive)
    with open(archive, "rb") as f:
        data = bytearray(f.read())
    changes = []
    method, size, folder = rng.choice(places["methods"])
    changed = bytearray(data)
    changed[at + method:at + method + size] = b"\x7f" * size
    changes.append(("the method id %s of block %d made %s" % (data[at + method:at + method + size].hex(), folder,
                                                               "7f" * size), with_sound_crcs(changed)))
    changed = bytearray(data)
    changed[at + method - 1] |= 0x40
    changes.append(("the flags of block %d's coder given a bit no version knows" % folder, with_sound_crcs(changed)))
    changed = bytearray(data)
    struct.pack_into("<I", changed, 28, struct.unpack_from("<I", data, 28)[0] ^ 0x5A5A)
    struct.pack_into("<I", changed, 8, zlib.crc32(changed[12:32]))
    changes.append(("the header's CRC changed", changed))
    changed = bytearray(data)
    changed[8] ^= 0x5A
    changes.append(("the start header's CRC changed", changed))
    changed = bytearray(data)
    struct.pack_into("<Q", changed, 12, len(data))
    changes.append(("the header placed past the end", with_sound_crcs(changed)))
    changed = bytearray(data)
    changed[at + places["external"]] = 1
    changes.append(("its blocks said to lie elsewhere (external)", with_sound_crcs(changed)))
    # An unknown section id, first: the library flags the header and may still open the
    # archive, as holding nothing.
    place, ident = rng.choice(places["sections"])
    changed = bytearray(data)
    changed[at + place] = rng.choice([0x7E, 0xFF])
    changes.insert(0, ("the id of its %s section (0x%02x) made 0x%02x, which no version knows" % (
        "streams'" if ident == 0x04 else "files'", ident, changed[at + place]), with_sound_crcs(changed)))
    known = [(place, ident) for place, ident in places["properties"] if ident in (0x12, 0x13, 0x14, 0x15, 0x19)]
    if known:
        place, ident = rng.choice(known)
        changed = bytearray(data)
        changed[at + place] = 0x7E
        changes.append(("the file property 0x%02x made 0x7e, which no version knows" % ident, with_sound_crcs(changed)))
        changed = bytearray(data)
        changed[at + place + 1] = 0x7F
        changes.append(("the length of file property 0x%02x made 127, past the header" % ident, with_sound_crcs(changed)))
    return changes


def tree_of(root):
    """(path -> bytes of each file, the set of folders) of a folder."""
    files, folders = {}, set()
    for folder, dirs, names in os.walk(root):
        folders.update(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/") for name in dirs)
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, root).replace(os.sep, "/")] = f.read()
    return files, folders


def sevenzip_x(archive, work):
    """What 7z x writes of an archive: (exit status, (files, folders), what it flagged)."""
    out = tempfile.mkdtemp(prefix="7z-x-", dir=work)
    try:
        done = reader(["7z", "x", "-y", "-bd", "-o" + out, archive])
        written = tree_of(out)
        lines = [line.strip() for line in (done.stdout + done.stderr).decode("utf-8", "replace").split("\n")
                 if line.strip()]
        flagged = [line for line in lines if line in ("Headers Error", "Unsupported feature", "Unexpected end of archive",
                                                      "Is not archive") or
                   (line.startswith("ERROR: ") and not archive.endswith(line[len("ERROR: "):]))]
        return done.returncode, written, "; ".join(dict.fromkeys(flagged)) or "Everything is Ok"
    finally:
        shutil.rmtree(out, ignore_errors=True)


def flagged_header_cases(case_type, tree, work, rng, per_class):
    """The intact reading (`tree`, a folder) packed by 7z with a plain header, one of its fields
    changed as header_flags does (its first change always among them); each file is what 7z x
    writes of it (one it does not write equal is named by every run and written by none), and
    the rest must be written."""
    archive, variant = plain_7z(tree, work, rng)
    intact = tree_of(tree)
    cases = []
    flags = header_flags(archive, rng)
    for number, (what, data) in enumerate(flags[:1] + rng.sample(flags[1:], min(per_class, len(flags)) - 1)):
        copy = os.path.join(work, "header%d-tree.7z" % number)
        with open(copy, "wb") as f:
            f.write(data)
        status, (written, folders), flagged = sevenzip_x(copy, work)
        case = case_type("flagged-header/7z", "7z of %s, %s; 7z x exits %d: %s" % (variant, what, status, flagged), copy)
        case.outside = {path: None for path, data in intact[0].items() if written.get(path) != data}
        case.unread_folders = intact[1] - folders
        case.outside_lists = reader(["7z", "l", copy]).returncode != 0
        case.strict = "7z x"
        cases.append(case)
    os.unlink(archive)
    return cases

#!/usr/bin/env python3
"""Damage sweep: the differential sweep's images and archives, damaged as media and downloads
get damaged, then listed, extracted, converted and mounted by the built programs, and judged
for truth.

For every seed and maker of scripts/sweep.py (the same trees, the same outside makers; only
(seed, maker) pairs whose intact image extracts equal to the maker's reference are damaged),
seeded faults, each a damage class "<fault>/<format>":
  - zeroed-sector/<fs>: one sector zeroed at a metadata block the reader follows: ISO 9660 and
    Joliet directory extents and the primary descriptor (listed by isoinfo), UDF anchor, file
    set, File Entries and File Identifiers (walked here, each block's tag checked first), ext2/
    ext3 inodes and directory blocks (located by debugfs), NTFS MFT records (numbered by
    ntfsls), FAT folder sectors (walked here from the boot sector; those a reader can see
    zeroed: a subfolder's first, or one before a sector still in use), HFS catalog nodes (walked
    from the master directory block), the header and chunk table of a DAA or XDI image (the
    xorriso image converted by ztcmd), the same blocks of the first volume inside a partitioned
    disk (laid out on qemu-img's raw copy, placed through the container's block table) and
    its partition table; see damage_layout.py;
  - <fault>/disk-later: a disk of two or three FAT and ext2/ext3 volumes whose second or third
    holds the tree, its row typed at ztcmd's partition question: that volume's blocks zeroed,
    the disk cut, a range under one of its files failing;
  - zeroed-sector/<vhd|vmdk|vdi>: the disk container's own header, footer or block table;
  - flipped-byte/<gz|xz|bz2>: the image packed by gzip, xz or bzip2 with one byte of the
    compressed stream changed (checked with gzip -t, xz -t, bzip2 -t to be damage the stream's
    own check sees);
  - flipped-byte/<7z|zip|wim|daa|xdi>: one byte of an archive's or container's packed data
    changed; flipped-byte/tar: one byte of a member's header (its checksum sees it);
    flipped-byte/tar.<gz|xz|bz2>: a byte of the tar's packed stream, as for an image;
  - <fault>/<zip|7z>-secret: archives that 7z made with a password (zip: ZipCrypto or AES-256;
    7z: names hidden or not), the password typed where ztcmd asks for it; some zips hold their
    later entries under a second password, typed at the retry question, and a wrong one after;
  - cut/<format>: the image or archive cut short at a seeded point, plain and packed
    (cut/tar.<gz|xz|bz2>: the tar's packed stream cut, one packer a tar; cut/tar-data: a tar
    cut inside a member's data, a pax extended header's and a GNU long name's included);
  - failing-range/<fs>: the image served by vb_flaky_folder (a FUSE folder) so that reading a
    range of one file's data fails with EIO (NTFS data runs as ntfsinfo gives them, a
    partitioned disk's volume through its container, HFS data forks as the catalog places them);
  - damaged-item/<zip|7z maker>: one byte changed inside the packed data of one item of a zip
    (placed by its local header) or of one block of a 7z (placed by the packed sizes 7z lists:
    in a solid block, every item after the byte may be spoilt), where 7z's own test finds it;
    beside the zips and 7z archives of 7z and Info-ZIP, those of other makers: Info-ZIP writing
    to a pipe (zip-stream), bsdtar (zip-bsdtar, 7z-bsdtar) and Python's zipfile (zip-python),
    each also damaged as the other archives are (a changed byte anywhere, a cut).
  - bad-field/<ntfs|pax-sparse>: one field a reader follows given a value that cannot stand (an
    NTFS record's attribute headers, resident values, used size and end marker; the map of a pax
    sparse member raised so that its data run out), each damaged file judged by what an outside
    reader (ntfscat, GNU tar) makes of it, and the input converted into every output; see
    damage_fields.py. Beside them, fields the outside readers judge as a whole: bad-field/fat-
    boot and bad-field/ntfs-boot (a boot sector field no volume holds, where fsck.fat -n or
    ntfsls refuse the volume), bad-field/ntfs-parent (a folder's $FILE_NAME naming no record, a
    stale one, a folder below it or a file as its parent, while ntfsls still lists it in its
    parent's index), bad-field/ntfs-size (a data size of 2^32, 2^40 or 2^48 and more, past the
    clusters allocated to it), bad-field/hfs-extent (a file's extent past the volume's end or on
    blocks the bitmap marks free, judged by hcopy);
  - flagged-header/7z: the intact reading packed by 7z with a plain header, one field of it
    changed as the archive library flags it (a method id or a coder's flag it does not know, the
    header's CRC, the start header's, the header past the end, external folders, the id of the
    streams' or the files' section, a file property it does not know, one running past the
    header), judged by what 7z x writes;
  - damaged-item/<zip-crypto|zip-secret>: a byte changed in the data of one ZipCrypto item
    (Info-ZIP's zip -P, the zip-crypto maker, or 7z's, with one password; a deflated item first),
    where 7z t -p finds it; unzip -P and 7z x -p write the other items. The password is typed
    again at each retry question, which names the item damaged;
  - two-passwords/<zip-secret|7z-secret>: the intact reading with its later entries under a
    second password, typed at the retry question; the drive must ask for it at its mount or
    name there what it will not serve;
  - dot-name/<zip|7z>: the archive named only of dots before its extension ("...zip"), alone
    in a folder, extracted by ztcmd into a folder of that one and by the file manager's
    "Extract here using file names for folders" (vlshell-host invoke, the main program's task
    run without a window): neither may write outside the archive's folder;
  - trailing-bytes/tar.<gz|bz2|xz>: the tar packed, zeros, seeded bytes or a line of text after
    the stream (another kind where GNU tar does not extract every member past them; gzip -t,
    bzip2 -t, xz -t and bsdtar said beside it): every member must be written, and bytes other
    than zeros named;
  - old-form/<cpio-newc|cpio-odc|tar-v7>: a small tree of hard links and empty folders (the
    old-forms maker, whose GNU tar is the intact input) as cpio -o -H newc or crc writes it
    (each further name a link, the data with the last), as odc or bin write it (the data with
    every name), and as the first tars wrote it (a folder a file header whose name ends in "/",
    with a size and no data), judged by what bsdtar extracts.
Never damaged: a byte of an uncompressed tar member's data. Tar keeps no checksum over data, so
no reader can tell such a file from one that was stored so; the damage is not judged.
Each damaged input is then run as a user runs it, standard input at its end:

    ztcmd list IMAGE / -r
    ztcmd extract IMAGE / -od OUT
    ztcmd convert IMAGE -o OUT.iso      (OUT.bin for an ISO image; every output kind, iso, bin,
                                         daa, xdi, kvf, zip and 7z, for the archives of other
                                         makers, or as --outputs or VB_DAMAGE_OUTPUTS say;
                                         bad-field damage into every one always)
    ztcmd mount IMAGE D:                (the drive service; every file then read from the drive)

The verdict, for each run: with exit 0, every file of the oracle's tree (the intact image's
reading, which the differential sweep holds equal to the maker's) is present and byte-equal and
nothing else is there (the listing: every folder with its entries and sizes, the conversion:
extracting it gives what extracting the intact image's conversion gives, the drive: every file
reads equal). Otherwise every entry not written equal is named in the output (a "Skipping"
line, a message naming it or a folder above it, or the image itself when it is refused as a
whole), every other entry is written equal, nothing is named that was written equal, and no
entry is written that the oracle lacks. A failed conversion that keeps its output (one built
from the tree keeps the rest of a damaged volume) is read back: every entry of the intact
image's conversion is there and equal except those the run named (paired with the intact
reading by what they hold, the conversion's names being shortened), and nothing else; the
entries it left out must be named by their paths (an item's own name does not say which file
of a tree it was). A failed conversion that keeps no output while the input's own extraction
writes files and the run names entries, not the input as a whole (nor a password given up),
converted a damaged entry into nothing: false. Whatever a conversion keeps is read by an
outside reader too (7z for ISO, zip and 7z; bchunk and then 7z for BIN), which must find the
same files as ztcmd does; and every file written (extracted, in a conversion's output, served
by the drive) has the size the damaged input's listing declares for it, and a file the drive
serves has the size the drive states for it.
The classes an outside reader reads past ask for more (Case.must_name, Case.strict): a path the
damage lies at (a folder whose parent is wrong, the bytes after a stream) is named by every run
but the drive's, which exits non-zero; everything else the outside reader reads is written,
folders included, whatever the run names (a refused input, a conversion that keeps nothing, a
refused mount are false then; a mount that exits non-zero, naming what it leaves out, is judged
by what the drive serves). The drive of a two-password archive names at its mount what it does
not serve.
A disk whose partition table was zeroed cannot be told from one that never had a table: a run
that exits 0 giving the disk's sectors (as qemu-img reads them) as its one file reads the damaged
bytes faithfully and passes too.
A crash or sanitizer report is a verdict of its own.

Damage classes whose findings belong to fixes made elsewhere are listed in KNOWN_FAILING and left
out of the default run, printed at its start; VB_DAMAGE_KNOWN_FAILING replaces the list (empty:
run every class), VB_DAMAGE_SEEDS and VB_SWEEP_PROFILE the seeds and the profile (the test
suite's run made longer), VB_DAMAGE_MOUNT=0 leaves out the drive.

Usage: damage_sweep.py [--bin DIR] [--makers a,b] [--faults a,b] [--per-class N] [--jobs N] SEEDS...
"""

import argparse
import bz2
import concurrent.futures
import gzip
import lzma
import os
import random
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import damage_fields  # noqa: E402
import damage_layout  # noqa: E402
import sweep  # noqa: E402
import sweep_tree  # noqa: E402

RUN_TIMEOUT = 600
# Damage classes known to fail until the readers that own them are mended; the default run
# leaves them out and says so. The environment's VB_DAMAGE_KNOWN_FAILING replaces the list.
KNOWN_FAILING = {
    "old-form/tar-v7": "the archive library reads a first-form folder header's size as data, and so "
                       "takes the headers after it for the folder's bytes",
}

# The makers damaged, and the file system or container each one's image holds.
FORMATS = {"xorriso": "iso", "genisoimage-udf": "udf", "ext": "ext", "ntfs": "ntfs", "fat": "fat",
           "7z": "7z", "zip": "zip", "tar": "tar", "wim": "wim", "disk": "disk", "hfs": "hfs",
           "daa": "daa", "xdi": "xdi", "disk-later": "disk-later", "zip-secret": "zip-secret",
           "7z-secret": "7z-secret", "ntfs-later": "ntfs-later", "packed-disk": "packed-disk",
           "wim-images": "wim-images", "iso-sessions": "iso-sessions", "gpt-disk": "gpt-disk",
           "cue-sessions": "cue-sessions", "zip-stream": "zip-stream", "zip-bsdtar": "zip-bsdtar",
           "zip-python": "zip-python", "7z-bsdtar": "7z-bsdtar", "pax-sparse": "pax-sparse", "zip-crypto": "zip-crypto",
           "old-forms": "old-forms"}
# Makers that take seconds each: run when named (--makers, VB_DAMAGE_MAKERS), not by default.
NAMED_ONLY = ("ntfs-later", "packed-disk", "wim-images", "iso-sessions", "gpt-disk", "cue-sessions")
# Inputs the program refuses as a whole, intact or damaged: GPT disks, whose partitions it does
# not read. The verdict on each run is a refusal that says so and writes nothing.
REFUSED = ("gpt-disk",)
GPT_TYPES = {"fat": "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "ntfs": "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7",
             "ext": "0FC63DAF-8483-4772-8E79-3D69D8477DE4"}
# What each format is laid out as (damage_layout.layout) and damaged like, where that differs.
LAID_OUT_AS = {"disk-later": "disk", "zip-secret": "zip", "7z-secret": "7z", "ntfs-later": "disk",
               "wim-images": "wim", "iso-sessions": "iso", "zip-stream": "zip", "zip-bsdtar": "zip",
               "zip-python": "zip", "7z-bsdtar": "7z", "pax-sparse": "tar", "zip-crypto": "zip", "old-forms": "tar"}
# The password of the encrypted archives, typed where ztcmd asks for it.
SECRET = "SECRET"
# The password of the later entries of a zip of two passwords, typed at the retry question.
SECOND_SECRET = "OTHER"
# The same tree zipped under the first password alone, beside a zip of two passwords: a
# conversion takes one password, so the intact conversion the damaged ones are judged by is
# this one's, which names its files the same.
ONE_PASSWORD_TWIN = "one-password.zip"
# Chunked containers the program writes itself: the xorriso image converted by ztcmd.
CONVERTED = {"daa": ".daa", "xdi": ".xdi"}
PACKED = {"gz": (".gz", ["gzip", "-1", "-c"], ["gzip", "-t"]),
          "xz": (".xz", ["xz", "-T1", "-1", "-c"], ["xz", "-t"]),
          "bz2": (".bz2", ["bzip2", "-1", "-c"], ["bzip2", "-t"])}
FAULTS = ["zeroed-sector", "flipped-byte", "cut", "failing-range", "damaged-item", "bad-field", "flagged-header",
          "two-passwords", "dot-name", "trailing-bytes", "old-form"]
# Every kind `convert` writes. A damaged input is converted into one of them (ISO, or BIN for
# an ISO image), or into every one for the makers of EVERY_OUTPUT; --outputs (VB_DAMAGE_OUTPUTS)
# names them for every maker instead ("all": every kind). Bad-field damage, judged file by file
# by an outside reader, is converted into damage_fields.MORE_TARGETS as well.
OUTPUTS = (".iso", ".bin", ".daa", ".xdi", ".kvf", ".zip", ".7z")
EVERY_OUTPUT = set()


def outputs_for(maker, image, chosen):
    if chosen == "all" or (not chosen and maker in EVERY_OUTPUT):
        return list(OUTPUTS)
    if chosen:
        return chosen.split(",")
    return [".bin" if image.endswith(".iso") else ".iso"]


class Case:
    """One damaged input: its class, what was done, the file to run and how to run it."""

    def __init__(self, damage_class, what, path, flaky=None):
        self.damage_class = damage_class
        self.what = what
        self.path = path
        self.flaky = flaky  # (backing folder, file name, from, to) for vb_flaky_folder
        self.answers = None  # what is typed at ztcmd's questions (a partition, a password)
        # A disk whose partition table was zeroed: no reader can tell it from a disk that never
        # had one, so its sectors given as one file are a faithful reading too.
        self.whole_disk = False
        # What an outside reader gives of the damaged files (path -> bytes, None when it cannot
        # read them), which the verdict follows for them (damage_fields.outside_oracle).
        self.outside = None
        self.outside_lists = False
        # Nothing of the input reads (fsck.fat, ntfsls refuse the volume): every file is as an
        # outside reader that cannot read it.
        self.nothing_readable = False
        # Paths every run must name, exiting non-zero ("" the input itself: bytes after its
        # stream); what lies below them may be written or left out with them.
        self.must_name = set()
        # The outside reader that reads everything else: every file and folder it reads must be
        # written, whatever the run names (the damage named, the rest written).
        self.strict = None
        # The intact reading's folders that reader does not make (none of a header it refuses).
        self.unread_folders = set()
        # The drive names at its mount what it will not serve (a second password asked for, or
        # the items named), rather than failing their reads in silence.
        self.at_mount = False
        # A check of its own in place of the runs of every damaged input (see dot_name_check).
        self.own_check = None


class Demands:
    """What a case asks of a run beyond the rules every run is judged by (Case.must_name,
    Case.strict, Case.at_mount)."""

    def __init__(self, must_name=(), strict=None, at_mount=False, unread_folders=()):
        self.must_name = set(must_name)
        self.strict = strict
        self.at_mount = at_mount
        self.unread_folders = set(unread_folders)
        # What a run may leave out, named: what lies at and below a path it must name.
        self.may_leave = self.must_name - {""}

    def without_names(self):
        """A drive names nothing but what it does not serve: it need not name the damage, and
        may leave out what lies there (naming it) as the other runs may."""
        demands = Demands((), self.strict, self.at_mount, self.unread_folders)
        demands.may_leave = self.may_leave
        return demands


NO_DEMANDS = Demands()


def demands_of(case):
    return Demands(case.must_name, case.strict, case.at_mount, case.unread_folders)


def text_of(data):
    return data.decode("utf-8", "backslashreplace")


def run(argv, env, timeout=RUN_TIMEOUT, cwd=None, answers=None):
    """`answers`: the text typed at the run's questions, its standard input then ending."""
    try:
        if answers is None:
            return subprocess.run(argv, capture_output=True, env=env, timeout=timeout, stdin=subprocess.DEVNULL,
                                  cwd=cwd)
        return subprocess.run(argv, capture_output=True, env=env, timeout=timeout, input=answers.encode(), cwd=cwd)
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(argv, -999, b"", b"timed out after %d s" % timeout)


def died(done):
    """A run that crashed or that a sanitizer stopped, described; None when it ended by itself."""
    output = text_of(done.stdout + done.stderr)
    if done.returncode == -999:
        return "did not end within %d s" % RUN_TIMEOUT
    if done.returncode < 0 or done.returncode in (134, 139):
        return "died (status %d): %s" % (done.returncode, output[-400:])
    if "ERROR: AddressSanitizer" in output or "runtime error:" in output:
        return "sanitizer report: " + output[-600:]
    return None


# ---- the oracle: the intact image's tree ----

def tree_files(root):
    """Relative path (with "/") -> bytes of every file, and the set of folders."""
    files, folders = {}, set()
    for folder, dirs, names in os.walk(root):
        rel = os.path.relpath(folder, root)
        base = "" if rel == "." else rel.replace(os.sep, "/")
        for name in dirs:
            folders.add((base + "/" + name).lstrip("/"))
        for name in names:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                files[(base + "/" + name).lstrip("/")] = b"-> " + os.fsencode(os.readlink(path))
            else:
                with open(path, "rb") as f:
                    files[(base + "/" + name).lstrip("/")] = f.read()
    return files, folders


def escaped(path):
    return "/".join(sweep.escape_controls(p) for p in path.split("/"))


# A "Skipping" or "Not listed:" line with no path names what followed a cut or damaged
# archive, whose names are lost with it: everything not shown.
SKIPPED = re.compile(r"^(?:Skipping|Not listed:) (.*?) ?\.\.\.    ", re.M)
# A "Damaged:" line names an entry that is written all the same (an NTFS entry whose parent
# reference is damaged): it is mentioned, not said to be left out.
DAMAGED = re.compile(r"^Damaged: (.*?) ?\.\.\.    ", re.M)
# The archive extraction's line for an item it could not write: its name, then the reason (a
# line of progress ends in percentages instead).
FAILED_ITEM = re.compile(r"^Extracting (?:to )?(.*?) \.\.\.    (?!\s*\d+%)(\S.*)$")


# The line an archive extraction starts an item with; the retry of a wrong password starts the
# item again so.
STARTED_ITEM = re.compile(r"(?:^|: )Extracting to (.*?) \.\.\.    ")


def items_failed_last(lines):
    """The items the archive extraction's lines name as failed, less those it started again
    after (a wrong password, the retry question answered with the right one): their last try
    is what was written. A failed item is named by its own name, a started one by its path."""
    failed = []
    for line in lines:
        started = STARTED_ITEM.search(line)
        if started:
            path = started.group(1).replace("\\", "/")
            failed = [name for name in failed if not (path == name or path.endswith("/" + name.replace("\\", "/")))]
        match = FAILED_ITEM.match(line)
        if match:
            failed.append(match.group(1))
    return failed


# A question answered from a pipe: no terminal echoes the answer's line end, so what the run
# says next follows the question on its line.
QUESTION = re.compile(r"(\? \([^()\r\n]*\): )")


def names_image(line, image_names):
    for name in image_names:
        if line == name or line.endswith("/" + name) or line.startswith(name + ": ") or ("/" + name + ": ") in line:
            return True
    return False


def image_names_of(path, original):
    """The names a message may give the damaged input: its file name, that name without the
    compressor's suffix (the stream's item) or the disk container's (the one item the archive
    library shows a VHD, VMDK or VDI file as: its disk), and the image's own name, which gzip
    keeps (a packed image's without that suffix)."""
    name, own = os.path.basename(path), os.path.basename(original)
    names = {name, re.sub(r"\.(gz|xz|bz2)$", "", name), re.sub(r"\.(vhd|vmdk|vdi)$", "", name), own,
             re.sub(r"\.(gz|xz|bz2)$", "", own)}
    # A sheet's data file, named by its own messages.
    return names | {n[:-4] + ".bin" for n in names if n.endswith(".cue")}


def named_paths(output, oracle_paths, image_names, by_path=False):
    """What the output names: the paths of "Skipping" lines, the tree's paths a message line
    holds (a folder or file of the oracle, with or without a leading "/"), and "" (everything)
    when a line names the image itself. `by_path`: an item named by its own name alone names
    nothing (in a tree of folders, its name does not say which file was left out)."""
    output = QUESTION.sub("\\1\n", output)
    explicit = set(SKIPPED.findall(output))
    known = {escaped(p): p for p in oracle_paths}
    failed_items = items_failed_last(re.split(r"[\r\n]+", output))
    for name in failed_items:
        # The archive extraction names an item by its path under the output folder, or by its
        # own name alone: each path of the tree that ends so is named.
        name = name.replace("\\", "/")
        for path in known:
            if path == name or name.endswith("/" + path) or path == name.lstrip("/") or \
                    (not by_path and path.endswith("/" + name)):
                explicit.add(path)
    mentioned = set(explicit) | set(DAMAGED.findall(output))
    for line in output.replace("\r", "").split("\n"):
        stripped = line.strip()
        if not stripped:
            continue
        # The image named as a message names it (alone on a line, or its path before a colon),
        # or the whole run said to have failed: nothing of it stands.
        # A cut image the run would not take with zeros is refused as a whole.
        if names_image(stripped, image_names) or stripped.startswith("Extract failed!") or \
                stripped.startswith("Unexpected end of file found."):
            mentioned.add("")
        for candidate in re.split(r"[\t]|: |    ", stripped) + re.findall(r"'(.*?)'", stripped):
            candidate = candidate.strip().strip("/").rstrip(":")
            if candidate in known:
                mentioned.add(candidate)
    return explicit, mentioned


def covered(path, mentioned):
    return "" in mentioned or any(path == m or path.startswith(m + "/") for m in mentioned)


def excused(demands, unreadable):
    """The paths a run may leave out when it names them: the outside reader's unreadable files
    and the folders it does not make, and what lies below the paths it must name."""
    return demands.may_leave | set(unreadable) | demands.unread_folders


def demand_problems(label, done, got, oracle, unreadable, mentioned, demands, got_folders=None):
    """Where a run does not name what it must (Demands.must_name), or leaves out what the
    outside reader reads (Demands.strict): `got` the files it wrote, `got_folders` its folders
    (None where folders are not judged). A file left out without a word is judged elsewhere."""
    problems = []
    for path in sorted(demands.must_name):
        shown = repr(path) if path else "the input (its bytes after the stream)"
        if done.returncode == 0:
            problems.append("%s exited 0 without naming %s" % (label, shown))
        elif not covered(escaped(path), mentioned):
            problems.append("%s exited %d without naming %s" % (label, done.returncode, shown))
    if not demands.strict:
        return problems
    allowed = excused(demands, unreadable)
    for path, data in sorted(oracle[0].items()):
        if got.get(path) != data and not covered(path, allowed) and done.returncode != 0 and \
                covered(escaped(path), mentioned):
            problems.append("%s left out %r, which %s reads" % (label, path, demands.strict))
    for folder in sorted(oracle[1]) if got_folders is not None else []:
        if folder not in got_folders and not covered(folder, allowed):
            problems.append("%s left out the folder %r, which %s reads" % (label, folder, demands.strict))
    return problems


def judge_tree(label, done, out, oracle, image_names, unreadable=(), demands=NO_DEMANDS):
    """The verdict on an output folder (extraction, or a copy from the drive) and its run.
    `unreadable`: files an outside reader cannot read, which must be named and not written."""
    problems = []
    files, folders = oracle
    files = {p: data for p, data in files.items() if p not in unreadable}
    got_files, got_folders = tree_files(out) if os.path.isdir(out) else ({}, set())
    output = text_of(done.stdout + done.stderr)
    wrong = {p for p in files if got_files.get(p) != files[p]}
    extra = sorted(set(got_files) - set(files) - set(unreadable))
    for path in extra:
        problems.append("%s wrote %r, which the image does not hold" % (label, path))
    explicit, mentioned = named_paths(output, set(files) | set(unreadable) | folders, image_names)
    problems += damage_fields.outside_problems(label, done, got_files, unreadable, mentioned, covered, escaped)
    problems += demand_problems(label, done, got_files, (files, folders), unreadable, mentioned, demands, got_folders)
    if done.returncode == 0:
        for path in sorted(wrong):
            problems.append("%s exited 0 with %r %s" % (label, path, "missing" if path not in got_files else "differing"))
        return problems
    for path in sorted(wrong):
        if not covered(escaped(path), mentioned):
            problems.append("%s exited %d without naming %r, %s" % (
                label, done.returncode, path, "missing" if path not in got_files else "written differing"))
    for named in sorted(explicit - {""}):
        below = [p for p in files if escaped(p) == named or escaped(p).startswith(named + "/")]
        if below and not any(p in wrong for p in below):
            problems.append("%s named %r, written equal" % (label, named))
    if wrong and not explicit and not mentioned:
        problems.append("%s exited %d naming nothing: %s" % (label, done.returncode,
                                                             re.sub(r"\s*[\r\n]+\s*", " | ", output[-300:].strip())))
    return problems


def whole_disk_bytes(path, work):
    """The sectors of a disk file (raw, or inside its VHD, VMDK or VDI container) as qemu-img
    reads them."""
    for suffix, opener in ((".gz", gzip.open), (".xz", lzma.open), (".bz2", bz2.open)):
        if path.endswith(suffix):
            with opener(path, "rb") as f:
                return f.read()
    kind = damage_layout.Container(path).kind
    if kind == "raw":
        with open(path, "rb") as f:
            return f.read()
    # Named, not probed: a fixed VHD keeps its signature only in its footer.
    raw = os.path.join(work, "whole-disk.raw")
    subprocess.run(["qemu-img", "convert", "-f", QEMU_FORMATS[kind], "-O", "raw", path, raw], check=True,
                   capture_output=True)
    with open(raw, "rb") as f:
        data = f.read()
    os.unlink(raw)
    return data


def is_whole_disk(files, whole):
    """Whether a reading (path -> bytes) is the disk's sectors as its one file, under any name."""
    return whole is not None and len(files) == 1 and next(iter(files.values())) == whole


def lists_whole_disk(shown, whole):
    rows = [row for rows in shown.values() for row in rows]
    # A packed stream's one item lists its size as unknown until it has been read through.
    return whole is not None and list(shown) == ["\\"] and len(rows) == 1 and rows[0][0] in (str(len(whole)), "unknown")


def nested(files):
    """The tree of a path -> bytes table: folder name -> subtree, file name -> its bytes."""
    root = {}
    for path, data in files.items():
        node = root
        parts = path.split("/")
        for part in parts[:-1]:
            node = node.setdefault(part, {})
        node[parts[-1]] = data
    return root


def signature(node):
    if isinstance(node, bytes):
        return ("file", len(node), hash(node))
    return ("folder", tuple(sorted(signature(child) for child in node.values())))


def paired_paths(renamed, original):
    """Path in `renamed` -> path in `original`, for two readings of one tree whose names a
    format changed (a conversion's shortened or replaced names): in each folder, entries are
    paired by what they hold, and entries holding the same by name order."""
    pairs = {}

    def pair(a, b, a_path, b_path):
        groups = {}
        for name in sorted(b):
            groups.setdefault(signature(b[name]), []).append(name)
        for name in sorted(a):
            matches = groups.get(signature(a[name]))
            if not matches:
                continue
            other = matches.pop(0)
            a_full, b_full = (a_path + "/" + name).lstrip("/"), (b_path + "/" + other).lstrip("/")
            if isinstance(a[name], bytes):
                pairs[a_full] = b_full
            elif isinstance(b[other], dict):
                pair(a[name], b[other], a_full, b_full)

    pair(nested(renamed), nested(original), "", "")
    return pairs


def paired_with_split_names(renamed, original):
    """paired_paths, also for a conversion into an archive, in whose item paths a backslash
    separates folders: a name that holds one comes back split there into folders."""
    split = {}
    for path in sorted(original):
        split.setdefault(path.replace("\\", "/"), path)
    # A split name under a file of the same reading cannot stand in one tree: it is left unpaired.
    files = set(split)
    split = {p: q for p, q in split.items() if not any(p[:i] in files for i, c in enumerate(p) if c == "/")}
    pairs = {got: split[path] for got, path in paired_paths(renamed, {p: original[q] for p, q in split.items()}).items()}
    pairs.update(paired_paths(renamed, original))
    # A folder that lost an entry to the conversion (a name it cannot hold) pairs by no content:
    # an entry under its own name, split, is still the one it came from.
    for path in renamed:
        if path not in pairs and path in split:
            pairs[path] = split[path]
    return pairs


def folder_of(path):
    return path.rsplit("/", 1)[0] if "/" in path else ""


def renamed_as_oracle(got, files):
    """`got` with each file the oracle lacks that holds what a missing file of the same folder
    holds given that file's name: a conversion makes a name unique among the names it keeps,
    so a damaged volume's missing entry may change the name a sibling gets."""
    got = dict(got)
    extra = sorted(set(got) - set(files))
    for path in sorted(p for p in files if p not in got):
        for other in extra:
            if folder_of(other) == folder_of(path) and got[other] == files[path]:
                got[path] = got.pop(other)
                extra.remove(other)
                break
    return got


def judge_listing(done, intact_listing, oracle, image_names, unlisted=(), demands=NO_DEMANDS, unreadable=()):
    """`unlisted`: files an outside reader finds damaged already at their record, which must be
    named and not shown (the listing given lacks their rows)."""
    problems = []
    shown = sweep.parse_listing(text_of(done.stdout), ())
    output = text_of(done.stdout + done.stderr)
    if done.returncode == 0:
        return ["list exited 0: " + p for p in sweep.compare_listing(intact_listing, shown)] + \
            ["list exited 0 showing %r, which the outside reader cannot read" % p for p in sorted(unlisted)] + \
            demand_problems("list", done, {}, ({}, set()), (), set(), demands)
    # Non-zero: what it shows must be true; what it leaves out must be named.
    for header, rows in shown.items():
        held = {name for _, name in intact_listing.get(header, set())}
        for size, name in sorted(rows - intact_listing.get(header, set())):
            # A size not known (a streamed zip's item whose sizes were cut off with its data)
            # claims nothing of the item.
            if size != "unknown" or name not in held:
                problems.append("list %s: showed %s %r, which the image does not hold" % (header, size, name))
    _, mentioned = named_paths(output, set(oracle[0]) | set(unlisted) | oracle[1], image_names)
    # A header joins escaped names by "\\", which a name may hold too: the oracle's folders say
    # which header is which folder.
    folders = {"\\" + "\\".join(sweep.escape_controls(p) for p in f.split("/")): escaped(f) for f in oracle[1]}
    for header, rows in intact_listing.items():
        for size, name in sorted(rows - shown.get(header, set())):
            folder = folders.get(header, header.replace("\\", "/").strip("/"))
            path = (folder + "/" + name).strip("/")
            if not covered(path, mentioned):
                problems.append("list %s: left out %r without naming it" % (header, name))
            elif demands.strict and not covered(path, {escaped(p) for p in excused(demands, unreadable)}):
                problems.append("list %s: left out %r, which %s reads" % (header, name, demands.strict))
    for path in sorted(unlisted):
        if not covered(escaped(path), mentioned):
            problems.append("list exited %d without naming %r, which the outside reader cannot read" % (
                done.returncode, path))
    if not mentioned and not output.strip():
        problems.append("list exited %d saying nothing" % done.returncode)
    return problems + demand_problems("list", done, {}, ({}, set()), (), mentioned, Demands(demands.must_name))


def declared_sizes(shown, oracle_folders):
    """Path (escaped) -> size of each file a listing (sweep.parse_listing) gives a size."""
    headers = {"\\" + "\\".join(sweep.escape_controls(p) for p in f.split("/")): escaped(f) for f in oracle_folders}
    sizes = {}
    for header, rows in shown.items():
        folder = headers.get(header, header.replace("\\", "/").strip("/"))
        for size, name in rows:
            if size[:1].isdigit():
                sizes[(folder + "/" + name).strip("/")] = int(re.sub(r"\D", "", size))
    return sizes


def size_problems(label, files, declared):
    """Each written file (path -> bytes) of another size than its listing declares."""
    problems = []
    for path, data in sorted(files.items()):
        size = declared.get(escaped(path))
        # tree_files gives a symbolic link as its target.
        if size is not None and len(data) != size and not data.startswith(b"-> "):
            problems.append("%s wrote %r with %d bytes, its listing declares %d" % (label, path, len(data), size))
    return problems


def contents(files):
    """A reading's files without their names and places: two readers may give the names of one
    output otherwise (an ISO 9660 or Joliet name, a name 7z changes for Windows, such as one
    ending in a dot), never other contents."""
    return sorted((len(data), hash(data)) for data in files.values())


def outside_reading(target, work):
    """An output as an outside reader reads it, (exit status, (files, folders)): 7z for ISO, zip
    and 7z files, bchunk and then 7z for BIN and CUE; None for the kinds no outside tool reads
    (DAA, XDI, KVF)."""
    ext = os.path.splitext(target)[1]
    if ext not in (".iso", ".bin", ".zip", ".7z"):
        return None
    source = target
    if ext == ".bin":
        prefix = os.path.join(work, "bchunk")
        made = subprocess.run(["bchunk", target, target[:-4] + ".cue", prefix], capture_output=True)
        source = prefix + "01.iso"
        if made.returncode != 0 or not os.path.exists(source):
            return made.returncode or 1, ({}, set())
    out = os.path.join(work, "outside-out")
    done = subprocess.run(["7z", "x", "-y", "-bd", "-o" + out, source], capture_output=True)
    tree = tree_files(out) if os.path.isdir(out) else ({}, set())
    shutil.rmtree(out, ignore_errors=True)
    if source != target:
        os.unlink(source)
    return done.returncode, tree


def outside_problems(label, target, got, work):
    """Where an outside reader reads an output otherwise than the program's own reading `got`."""
    outside = outside_reading(target, work)
    if outside is None:
        return []
    status, tree = outside
    tool = "bchunk and 7z" if target.endswith(".bin") else "7z"
    if status != 0:
        return ["%s: %s fails on its output (exit %d)" % (label, tool, status)]
    if contents(tree[0]) != contents(got[0]):
        ours, theirs = sorted(len(d) for d in got[0].values()), sorted(len(d) for d in tree[0].values())
        return ["%s: %s reads other files in its output than ztcmd (%d files of %d bytes, ztcmd %d of %d)" % (
            label, tool, len(theirs), sum(theirs), len(ours), sum(ours))]
    return []


def kept_nothing(label, done, intact, image_names, as_read):
    """A failed conversion that kept no output, while the input's own extraction wrote files and
    the run named entries rather than the input as a whole (or a password given up): a damaged
    entry is named by its path and left out, and the rest written, not nothing."""
    output = text_of(done.stdout + done.stderr)
    if not as_read[1] or re.search(r"[Pp]assword", output):
        return []
    # A tree the damage made deeper than the output kind holds is refused for its depth: the
    # output's limit, not the damage, keeps it from being written.
    if re.search(r"holds at most \d+ levels of folders", output):
        return []
    _, mentioned = named_paths(output, set(intact[0]) | intact[1], image_names)
    if "" in mentioned:
        return []
    return ["%s exited %d and kept no output, though its extraction writes %d files: %s" % (
        label, done.returncode, len(as_read[1]), output.strip()[-200:])]


# ---- the drive ----

class Drive:
    """The drive service of one worker: one drive, mounted and unmounted per input."""

    def __init__(self, sweep_run, work):
        self.sweep = sweep_run
        self.env = sweep_run.env_for(work)
        self.runtime = self.env["XDG_RUNTIME_DIR"]
        self.ready = run([sweep_run.ztcmd, "setvdnum", "1"], self.env, timeout=120).returncode == 0
        listed = text_of(run([sweep_run.ztcmd, "listvd"], self.env, timeout=60).stdout)
        match = re.search(r"Drive \[([D-Z]):\]", listed)
        self.letter = match.group(1) if match else "D"

    def folder(self):
        return os.path.join(self.runtime, "velmorabinder", "drives", self.letter)

    def check(self, image, oracle, image_names, work, answers, whole=None, unreadable=(), declared=None,
              demands=NO_DEMANDS):
        mounted = run([self.sweep.ztcmd, "mount", image, self.letter + ":"], self.env, timeout=RUN_TIMEOUT,
                      answers=answers)
        problems = []
        if died(mounted):
            return ["mount " + died(mounted)]
        # A mount that names what its image's readers could not read exits non-zero and serves
        # the rest; where the rest must be served, that is judged too.
        if mounted.returncode != 0 and not (demands.strict and self.holds(image)):
            # Refused: nothing is served, which is false only where the rest must be.
            readable = [p for p in oracle[0] if not covered(p, excused(demands, unreadable))]
            if demands.strict and readable:
                return ["mount exited %d serving nothing, though %s reads %d files: %s" % (
                    mounted.returncode, demands.strict, len(readable),
                    re.sub(r"\s*[\r\n]+\s*", " | ", text_of(mounted.stdout + mounted.stderr)[-200:].strip()))]
            return []
        said = text_of(mounted.stdout)[-200:].strip()
        out = os.path.join(work, "from-drive")
        copied, stated = copy_drive(self.folder(), out)
        if demands.at_mount or mounted.returncode != 0:
            # What the mount names is named; with a second password to ask for, a read that fails
            # names nothing.
            names = mounted.stdout + mounted.stderr + (b"" if demands.at_mount else b"\n" + copied.stdout)
            copied = subprocess.CompletedProcess(copied.args, mounted.returncode or copied.returncode, names, b"")
        if copied.returncode == 0 and is_whole_disk(tree_files(out)[0], whole):
            found = []
        else:
            found = judge_tree("drive", copied, out, oracle, image_names, unreadable, demands.without_names())
        # What the drive says of a file's size, it serves, as the listing declares it.
        served = tree_files(out)[0]
        found += size_problems("drive", served, declared or {})
        for path, size in sorted(stated.items()):
            if path in served and len(served[path]) != size:
                found.append("drive gives %r the size %d and serves %d bytes" % (path, size, len(served[path])))
            elif escaped(path) in (declared or {}) and declared[escaped(path)] != size:
                found.append("drive gives %r the size %d, its listing declares %d" % (path, size, declared[escaped(path)]))
        problems += found + (["(the mount said: %r)" % said] if found else [])
        shutil.rmtree(out, ignore_errors=True)
        unmounted = run([self.sweep.ztcmd, "unmount", self.letter + ":"], self.env, timeout=120)
        if unmounted.returncode != 0:
            problems.append("unmount failed: " + text_of(unmounted.stdout)[-200:])
        return problems

    def holds(self, image):
        """Whether the drive holds `image`, as ztcmd listvd says."""
        listed = text_of(run([self.sweep.ztcmd, "listvd"], self.env, timeout=60).stdout)
        return "Drive [%s:] %s" % (self.letter, image) in (line.strip() for line in listed.split("\n"))

    def stop(self):
        path = os.path.join(self.runtime, "velmorabinder", "drives.sock")
        if not os.path.exists(path):
            return
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.connect(path)
                pid, _, _ = struct.unpack("3i", s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))
        except OSError:
            return
        if pid > 0:
            os.kill(pid, 15)
            for _ in range(500):
                if not os.path.exists(path):
                    break
                time.sleep(0.02)


def copy_drive(drive, out):
    """Copies what the drive serves, as a user's copy reads it; a file or folder that fails to
    read is named (by its path on the drive) in the result's output, as a copying program
    names it, and the result's status is then 1. Also gives the size the drive states for each
    file (path -> st_size)."""
    failed = []
    stated = {}
    os.makedirs(out, exist_ok=True)

    def note(error):
        failed.append(os.path.relpath(error.filename, drive) if error.filename else str(error))

    for folder, dirs, files in os.walk(drive, onerror=note):
        rel = os.path.relpath(folder, drive)
        target = out if rel == "." else os.path.join(out, rel)
        os.makedirs(target, exist_ok=True)
        for name in files:
            path = os.path.join(folder, name)
            try:
                if not os.path.islink(path):
                    stated[os.path.relpath(path, drive).replace(os.sep, "/")] = os.stat(path).st_size
                with open(path, "rb") as f:
                    data = f.read()
            except OSError:
                failed.append(os.path.relpath(path, drive))
                continue
            with open(os.path.join(target, name), "wb") as f:
                f.write(data)
    output = "".join("Skipping %s ...    unreadable\n" % escaped(p.replace(os.sep, "/")) for p in failed)
    return subprocess.CompletedProcess(["copy"], 1 if failed else 0, output.encode("utf-8", "surrogateescape"), b""), \
        stated


# ---- an HFS volume (hfsutils), of a small tree of its own: HFS names are short Mac Roman ----

def make_hfs(seed, work):
    sweep.need("hformat", "hcopy", "hmkdir")
    rng = random.Random("hfs/%d" % seed)
    src = os.path.join(work, "hfs-src")
    folders = [""]
    os.makedirs(src)
    for k in range(rng.randrange(3, 8)):
        folder = rng.choice(folders) + "/f%d" % k
        os.mkdir(src + folder)
        folders.append(folder)
    for k in range(rng.randrange(4, 12)):
        with open(src + rng.choice(folders) + "/file %d.bin" % k, "wb") as f:
            f.write(rng.randbytes(rng.choice([0, 100, 3000, 70000])))
    image = os.path.join(work, "tree.hfs")
    with open(image, "wb") as f:
        f.truncate(4 << 20)
    # hfsutils keep the mounted volume in a file under $HOME: each worker its own.
    env = dict(sweep.ENV_BASE, HOME=work)
    sweep.run(["hformat", "-l", "Tree", image], env=env)
    for folder in folders[1:]:
        sweep.run(["hmkdir", folder.replace("/", ":")], env=env)
    for folder, _, names in os.walk(src):
        for name in names:
            rel = os.path.relpath(os.path.join(folder, name), src)
            sweep.run(["hcopy", "-r", os.path.join(folder, name), ":" + rel.replace("/", ":")], env=env)
    sweep.run(["humount"], env=env, check=False)
    return image, src, (), "hformat, %d folders" % (len(folders) - 1)


# ---- a disk whose tree lies in a later partition, and encrypted archives ----

def make_disk_later(src, work, rng, env, ztcmd):
    """A disk of two or three FAT and ext2/ext3 volumes whose second or third holds the tree; its
    row is typed at ztcmd's partition question."""
    count = rng.choice([2, 3])
    order = [rng.choice(["fat", "ext"]) for _ in range(count)]
    image, reference, excluded, variant, index = sweep.partitioned_disk(src, work, rng, order, rng.randrange(1, count))
    return image, reference, excluded, variant, index, "%d\n" % (index + 1)


def make_ntfs_later(src, work, rng):
    """An MBR disk of two or three volumes whose second or third, NTFS, holds the tree; its row
    is typed at ztcmd's partition question."""
    count = rng.choice([2, 3])
    holder = rng.randrange(1, count)
    order = ["ntfs" if k == holder else rng.choice(["fat", "ext", "ntfs"]) for k in range(count)]
    image, reference, excluded, variant, index = sweep.partitioned_disk(src, work, rng, order, holder)
    return image, reference, excluded, variant, index, "%d\n" % (index + 1)


def make_packed_disk(src, work, rng):
    """A raw MBR disk, the tree on its first volume or a later one, packed by gzip, xz or bzip2
    as a download is; the raw disk stays beside it (RAW_DISK) for the damage made before
    packing. The volume's row is typed at the partition question."""
    count = rng.choice([1, 2, 3])
    holder = rng.randrange(0, count)
    order = [rng.choice(["fat", "ext", "ntfs"]) for _ in range(count)]
    image, reference, excluded, variant, index = sweep.partitioned_disk(src, work, rng, order, holder)
    raw = os.path.join(work, RAW_DISK)
    os.makedirs(os.path.dirname(raw))
    sweep.run(["qemu-img", "convert", "-O", "raw", image, raw])
    os.unlink(image)
    packing = rng.choice(sorted(PACKED))
    packed = pack(raw, os.path.join(work, "disk.img" + PACKED[packing][0]), packing)
    return packed, reference, excluded, "%s, as a raw disk packed by %s" % (variant, packing), index, "%d\n" % (index + 1)


# Under the name gzip keeps in its stream, which a message then gives.
RAW_DISK = os.path.join("raw", "disk.img")


def make_gpt_disk(src, work, rng):
    """A GPT disk (sfdisk) of two or three FAT, ext2/ext3 and NTFS volumes, the tree on the
    second or third."""
    sweep.need("sfdisk")
    count = rng.choice([2, 3])
    holder = rng.randrange(1, count)
    order = [rng.choice(sorted(GPT_TYPES)) for _ in range(count)]
    rows, start, volumes = [], 2048, []
    for number, name in enumerate(order):
        sub = os.path.join(work, "part%d" % number)
        os.makedirs(sub)
        made = sweep.MAKERS[name](src if number == holder else sweep.small_tree(sub), sub, rng)
        sectors = (os.path.getsize(made[0]) + 511) // 512
        rows.append("%d,%d,%s" % (start, sectors, GPT_TYPES[name]))
        volumes.append((made[0], start))
        start += (sectors + 2047) // 2048 * 2048
    image = os.path.join(work, "disk.img")
    with open(image, "wb") as f:
        f.truncate((start + 2048) * 512)
    sweep.run(["sfdisk", "-q", image], input_bytes=("\n".join(["label: gpt"] + rows) + "\n").encode())
    for volume, at in volumes:
        sweep.run(["dd", "if=" + volume, "of=" + image, "bs=512", "seek=%d" % at, "conv=notrunc", "status=none"])
        os.unlink(volume)
    return image, src, (), "GPT disk, volumes %s; the tree on volume %d" % ("/".join(order), holder + 1), holder, \
        "%d\n" % (holder + 1)


def pack(source, target, packing):
    with open(target, "wb") as f:
        subprocess.run(PACKED[packing][1] + [source], stdout=f, check=True)
    return target


def make_wim_images(src, work, rng):
    """A WIM of two or three images, the tree the second (appended by wimlib-imagex after a
    small one, a small one perhaps after it), its number typed where ztcmd asks for an image."""
    sweep.need("wimlib-imagex")
    compress = rng.choice(["none", "XPRESS", "LZX"])
    image = os.path.join(work, "tree.wim")
    small = sweep.small_tree(work)
    sweep.run(["wimlib-imagex", "capture", small, image, "first", "--compress=" + compress])
    sweep.run(["wimlib-imagex", "append", src, image, "second"])
    count = rng.choice([2, 3])
    if count == 3:
        sweep.run(["wimlib-imagex", "append", small, image, "third"])
    return image, src, (), "%d images, the tree the second, compression %s" % (count, compress), 0, "2\n"


def make_iso_sessions(src, work, rng):
    """An ISO image of two or three sessions that xorriso appended to the file, each adding
    some of the tree's entries (the last one reads as the whole tree, its files lying in every
    session's data)."""
    sweep.need("xorriso")
    names = sorted(os.listdir(src))
    rng.shuffle(names)
    count = min(rng.choice([2, 3]), max(1, len(names)))
    cuts = sorted(rng.sample(range(1, len(names)), count - 1)) if len(names) > 1 else []
    image = os.path.join(work, "tree.iso")
    for number, (start, end) in enumerate(zip([0] + cuts, cuts + [len(names)])):
        mapped = []
        for name in names[start:end]:
            mapped += ["-map", os.path.join(src, name), "/" + name]
        sweep.run(["xorriso", "-report_about", "SORRY", "-dev" if number else "-outdev", image, "-joliet", "on",
                   "-rockridge", "on"] + mapped + ["-commit"])
    reference = os.path.join(work, "joliet")
    sweep.run(["xorriso", "-read_fs", "norock", "-indev", image, "-osirrox", "on", "-extract", "/", reference])
    return image, reference, (), "%d sessions" % (count), 0, None


def session_view(disc, start, target):
    """A copy of the disc's sectors with the volume descriptors of the session that starts at
    `start` put at sector 16, as a reader of one session sees them: tools that read only the
    first session's descriptors then read that session, at the same offsets. A later session's
    descriptors give its own size as the volume's, which xorriso holds against the offsets of
    its records: they are given the disc's."""
    shutil.copyfile(disc, target)
    if start:
        with open(disc, "rb") as f:
            f.seek((start + 16) * 2048)
            descriptors = bytearray(f.read(16 * 2048))
        sectors = os.path.getsize(disc) // 2048
        for at in range(0, len(descriptors), 2048):
            if descriptors[at + 1:at + 6] == b"CD001" and descriptors[at] in (1, 2):
                struct.pack_into("<I", descriptors, at + 80, sectors)
                struct.pack_into(">I", descriptors, at + 84, sectors)
        with open(target, "r+b") as f:
            f.seek(16 * 2048)
            f.write(descriptors)
    return target


def write_cue(cue, bin_name, starts):
    lines = ['FILE "%s" BINARY' % bin_name]
    for number, start in enumerate(starts):
        lines += ["REM SESSION %02d" % (number + 1), "  TRACK %02d MODE1/2048" % (number + 1),
                  "    INDEX 01 %02d:%02d:%02d" % (start // 75 // 60, start // 75 % 60, start % 75)]
    with open(cue, "w") as f:
        f.write("\r\n".join(lines) + "\r\n")
    return cue


def make_cue_sessions(src, work, rng):
    """A disc image of two or three sessions (a BIN file and its CUE sheet, each session one
    data track that xorriso wrote after the ones before it, -C and -M), the tree's entries
    shared among them; the session opened, typed at ztcmd's question, is the last (the whole
    tree) or an earlier one (what was written so far). SESSION_STARTS keeps where each lies."""
    sweep.need("xorriso")
    names = sorted(os.listdir(src))
    if len(names) < 2:
        raise sweep.Unavailable("the tree has a single entry")
    rng.shuffle(names)
    count = min(rng.choice([2, 3]), len(names))
    cuts = sorted(rng.sample(range(1, len(names)), count - 1))
    chosen = rng.choice([count, count, rng.randrange(1, count)])
    disc = os.path.join(work, "disc.bin")
    starts = []
    for number, (first, end) in enumerate(zip([0] + cuts, cuts + [len(names)])):
        part = os.path.join(work, "part%d" % number)
        os.makedirs(part)
        for name in names[first:end]:
            sweep.run(["cp", "-al", os.path.join(src, name), os.path.join(part, name)])
        session = os.path.join(work, "session.iso")
        start = os.path.getsize(disc) // 2048 if starts else 0
        appended = ["-C", "%d,%d" % (starts[-1], start), "-M", session_view(disc, starts[-1], os.path.join(work, "view"))] \
            if starts else []
        sweep.run(["xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-joliet-long"] + appended + ["-o", session, part])
        with open(disc, "ab") as out, open(session, "rb") as f:
            shutil.copyfileobj(f, out)
        os.unlink(session)
        shutil.rmtree(part)
        starts.append(start)
    view = session_view(disc, starts[chosen - 1], os.path.join(work, "view"))
    reference = os.path.join(work, "joliet")
    sweep.run(["xorriso", "-read_fs", "norock", "-indev", view, "-osirrox", "on", "-extract", "/", reference])
    os.unlink(view)
    with open(os.path.join(work, SESSION_STARTS), "w") as f:
        f.write(" ".join(map(str, starts)))
    cue = write_cue(os.path.join(work, "disc.cue"), "disc.bin", starts)
    return cue, reference, (), "%d sessions, session %d opened" % (count, chosen), chosen - 1, "%d\n" % chosen


SESSION_STARTS = "session-starts"


def make_secret(src, work, rng, maker):
    """A zip (ZipCrypto or AES-256) or 7z (names hidden or not) archive made by 7z with a
    password, which is typed where ztcmd asks for it. Some zips hold entries of two passwords
    (see two_password_zip)."""
    sweep.need("7z")
    if maker == "zip-secret":
        method = rng.choice(["ZipCrypto", "AES256"])
        options, variant = ["-tzip", "-mem=" + method], method
    else:
        hidden = rng.choice([True, False])
        options, variant = ["-t7z", "-mhe=" + ("on" if hidden else "off")], "names %s" % ("hidden" if hidden else "shown")
    image = os.path.join(work, "tree" + (".zip" if maker == "zip-secret" else ".7z"))
    sweep.run(["7z", "a", "-bd", "-y", "-p" + SECRET] + options + [image, "."], cwd=src)
    reference = os.path.join(work, "expected")
    sweep.ArchiveView(src).write(reference)
    answers = SECRET + "\n"
    twin = os.path.join(work, ONE_PASSWORD_TWIN)
    shutil.copyfile(image, twin)
    if maker == "zip-secret" and rng.random() < 0.5 and two_password_zip(src, image, options):
        variant += ", two passwords"
        answers += "y\n" + SECOND_SECRET + "\ny\nWRONG\n"
    else:
        os.unlink(twin)
    return image, reference, (), "password, " + variant, 0, answers


def archive_paths(image):
    """The item paths of an archive in its order, as 7z lists them."""
    listed = sweep.run(["7z", "l", "-slt", "-p" + SECRET, image]).stdout.decode("utf-8", "surrogateescape")
    return re.findall(r"^Path = (.*)$", listed.split("\n----------\n", 1)[-1], re.M)


def encrypted_paths(image):
    """The paths of the items that hold encrypted data, in the archive's order (a 7z's folders
    and empty files need no password)."""
    listed = sweep.run(["7z", "l", "-slt", "-p" + SECRET, image]).stdout.decode("utf-8", "surrogateescape")
    items = listed.split("\n----------\n", 1)[-1].split("\n\n")
    return [dict(re.findall(r"^(Path|Encrypted) = (.*)$", item, re.M)).get("Path") for item in items
            if re.search(r"^Encrypted = \+$", item, re.M)]


def two_password_zip(src, image, options, ordered=archive_paths):
    """Makes `image` again with its later top-level entries under a second password. 7z keeps a
    zip's items sorted, so the first password's entries are those its one-password zip lists
    first: the first password opens every entry up to the second's, which the retry question
    then takes (and a wrong one after it, should damage ask again). False, leaving the one-
    password zip, when the tree has one top-level entry or the order does not come out so.
    `ordered`: the items whose order that is (a 7z's encrypted ones: encrypted_paths)."""
    order = []
    for path in archive_paths(image):
        top = path.split("/", 1)[0]
        if top not in order:
            order.append(top)
    if len(order) < 2:
        return False
    first = order[:len(order) // 2]
    made = image + ".two"
    try:
        for password, names in ((SECRET, first), (SECOND_SECRET, order[len(first):])):
            sweep.run(["7z", "a", "-bd", "-y", "-spd", "-p" + password] + options + [made] + ["./" + n for n in names],
                      cwd=src)
        tops = [path.split("/", 1)[0] in first for path in ordered(made)]
    except sweep.MakerFailed:
        tops = [False, True]  # a name 7z lists otherwise than the tree holds it
    if tops != sorted(tops, reverse=True):
        os.unlink(made)
        return False
    os.replace(made, image)
    return True


# ---- zip and 7z archives of other makers than 7z and Info-ZIP writing a file ----

def archive_made(src, work, image, variant):
    reference = os.path.join(work, "expected")
    sweep.ArchiveView(src).write(reference)
    return image, reference, (), variant, 0, None


def make_zip_stream(src, work, rng):
    """Info-ZIP writing to a pipe (`zip - ...`), as a download is streamed: each entry's sizes
    and CRC follow its data in a descriptor, and the local header says nothing of them."""
    sweep.need("zip")
    level = rng.choice(["-0", "-1", "-6", "-9"])
    image = os.path.join(work, "tree.zip")
    with open(image, "wb") as f:
        subprocess.run(["zip", "-r", "-q", level, "-", "."], cwd=src, stdout=f, check=True)
    return archive_made(src, work, image, "streamed, " + level)


def make_zip_bsdtar(src, work, rng):
    sweep.need("bsdtar")
    compression = rng.choice(["store", "deflate"])
    image = os.path.join(work, "tree.zip")
    sweep.run(["bsdtar", "--format", "zip", "--options", "zip:compression=" + compression, "-cf", image, "-C", src, "."])
    return archive_made(src, work, image, "bsdtar, " + compression)


def make_zip_python(src, work, rng):
    """Python's zipfile, each file by a method of its own (stored, deflate, bzip2, LZMA)."""
    methods = {"stored": zipfile.ZIP_STORED, "deflate": zipfile.ZIP_DEFLATED, "bzip2": zipfile.ZIP_BZIP2,
               "lzma": zipfile.ZIP_LZMA}
    image = os.path.join(work, "tree.zip")
    used = set()
    with zipfile.ZipFile(image, "w") as archive:
        for folder, dirs, files in os.walk(src):
            rel = os.path.relpath(folder, src)
            for name in sorted(dirs) + sorted(files):
                path = os.path.join(folder, name)
                arcname = name if rel == "." else rel + "/" + name
                method = rng.choice(sorted(methods))
                used.add(method)
                archive.write(path, arcname, compress_type=methods[method])
    return archive_made(src, work, image, "Python zipfile, " + "/".join(sorted(used)))


def make_7z_bsdtar(src, work, rng):
    """bsdtar's 7z: every file in one solid block (or stored each apart)."""
    sweep.need("bsdtar")
    compression = rng.choice(["store", "deflate", "bzip2", "lzma1", "lzma2", "ppmd"])
    image = os.path.join(work, "tree.7z")
    sweep.run(["bsdtar", "--format", "7zip", "--options", "7zip:compression=" + compression, "-cf", image, "-C", src,
               "."])
    return archive_made(src, work, image, "bsdtar, " + compression)


OTHER_ARCHIVE_MAKERS = {"zip-stream": make_zip_stream, "zip-bsdtar": make_zip_bsdtar, "zip-python": make_zip_python,
                        "7z-bsdtar": make_7z_bsdtar}
EVERY_OUTPUT.update(OTHER_ARCHIVE_MAKERS)


# ZipCrypto's header before an item's data: the byte that checks the password is its last.
ZIPCRYPTO_HEADER = 12


def zip_item_spans(image, zipcrypto=False):
    """(start, length, path) of the packed data of each zip item that has any, as the central
    directory and each item's local header place them; `zipcrypto`: of the items encrypted by
    ZipCrypto instead, after the header that checks the password."""
    spans = []
    with zipfile.ZipFile(image) as archive, open(image, "rb") as f:
        for info in archive.infolist():
            encrypted = bool(info.flag_bits & 1) and info.compress_type != 99
            skip = ZIPCRYPTO_HEADER if zipcrypto else 0
            if info.compress_size <= skip or encrypted != zipcrypto or info.flag_bits & 1 and not encrypted:
                continue
            f.seek(info.header_offset)
            header = f.read(30)
            if len(header) < 30 or header[:4] != b"PK\3\4":
                continue
            names, extra = struct.unpack("<HH", header[26:30])
            spans.append((info.header_offset + 30 + names + extra + skip, info.compress_size - skip, zip_name(info)))
    return spans


def zip_name(info):
    """An item's name as its maker wrote it: Info-ZIP writes UTF-8 without the flag that says
    so, which zipfile then decodes as CP437."""
    if info.flag_bits & 0x800:
        return info.filename
    try:
        return info.filename.encode("cp437").decode("utf-8")
    except UnicodeError:
        return info.filename


def sevenzip_block_spans(image):
    """(start, length, the paths it holds) of each packed block of a 7z archive: the blocks lie
    in order after the 32-byte signature header, each of the packed size 7z lists with its first
    item."""
    listed = sweep.run(["7z", "l", "-slt", image]).stdout.decode("utf-8", "surrogateescape")
    blocks = {}
    for item in listed.split("\n----------\n", 1)[-1].split("\n\n"):
        fields = dict(re.findall(r"^(Path|Packed Size|Block) = (.*)$", item, re.M))
        if fields.get("Block", "").isdigit():
            block = blocks.setdefault(int(fields["Block"]), [0, []])
            block[1].append(fields["Path"])
            if fields.get("Packed Size", "").isdigit():
                block[0] += int(fields["Packed Size"])
    spans, at = [], 32
    for number in sorted(blocks):
        size, paths = blocks[number]
        spans.append((at, size, paths))
        at += size
    return spans


def item_cases(fmt, kind, image, work, rng, per_class):
    """One byte changed inside the packed data of one item of a zip (its own data alone), or of
    one block of a 7z (a solid block's items all behind the byte, or every one), where 7z's own
    test finds it."""
    spans = zip_item_spans(image) if kind == "zip" else sevenzip_block_spans(image)
    cases = []
    for start, length, held in rng.sample(spans, min(per_class, len(spans))):
        for _ in range(8):
            at = start + rng.randrange(0, length)
            copy = damaged_copy(image, work, "item%d" % at)
            flip(copy, at)
            if subprocess.run(["7z", "t", copy], capture_output=True).returncode != 0:
                what = held if kind == "zip" else "block of %d items (%s)" % (len(held), ", ".join(held[:3]))
                cases.append(Case("damaged-item/" + fmt, "byte %d changed, in the data of %s (bytes %d-%d)" % (
                    at, what, start, start + length), copy))
                break
            os.unlink(copy)
    return cases


# The answers to a damaged encrypted item: the password, then at each retry question the same
# password again, which names the item damaged (a CRC error counts as a wrong password until
# the password has decoded an item of the archive).
DAMAGED_SECRET_ANSWERS = SECRET + "\n" + ("y\n" + SECRET + "\n") * 3


def zipcrypto_item_cases(fmt, image, work, rng, per_class):
    """One byte changed in the data of one ZipCrypto item, after the header that checks the
    password, where `7z t` with the password finds it; `unzip -P` and `7z x -p` write the other
    items, so every run must name the item, write none of it and write every other item.
    Deflated items come first: their damage fails the decoding itself, not only the CRC."""
    spans = zip_item_spans(image, zipcrypto=True)
    with zipfile.ZipFile(image) as archive:
        deflated = {zip_name(info) for info in archive.infolist() if info.compress_type == zipfile.ZIP_DEFLATED}
    first = [span for span in spans if span[2] in deflated]
    picks = rng.sample(first, min(per_class, len(first)))
    rest = [span for span in spans if span[2] not in deflated]
    picks += rng.sample(rest, min(per_class - len(picks), len(rest)))
    cases = []
    for start, length, name in picks:
        for _ in range(8):
            at = start + rng.randrange(0, length)
            copy = damaged_copy(image, work, "item%d" % at)
            flip(copy, at)
            if subprocess.run(["7z", "t", "-p" + SECRET, copy], capture_output=True).returncode != 0:
                case = Case("damaged-item/" + fmt, "byte %d changed, in the ZipCrypto data of %s (bytes %d-%d); 7z t "
                            "-p fails on it" % (at, name, start, start + length), copy)
                case.outside = {damage_layout.tar_path(name): None}
                case.strict = "unzip -P"
                case.answers = DAMAGED_SECRET_ANSWERS
                cases.append(case)
                break
            os.unlink(copy)
    return cases


def make_zip_crypto(src, work, rng):
    """Info-ZIP's `zip -P`: every item encrypted by ZipCrypto under one password, deflated where
    that makes it smaller and stored where not."""
    sweep.need("zip")
    level = rng.choice(["-1", "-6", "-9"])
    image = os.path.join(work, "tree.zip")
    sweep.run(["zip", "-r", "-q", "-P", SECRET, level, image, "."], cwd=src)
    return archive_made(src, work, image, "zip -P, " + level)[:5] + (SECRET + "\n",)


# ---- archives in the forms their first makers wrote: cpio hard links, tar folders ----

def small_linked_tree(rng, root):
    """A small tree of short ASCII names (every path fits a v7 tar header): folders, some of
    them empty, files of 0 to 70000 bytes, and files under two or three names (hard links)."""
    folders = [""]
    os.makedirs(root)
    for k in range(rng.randrange(2, 6)):
        folder = rng.choice(folders) + "/d%d" % k
        os.mkdir(root + folder)
        folders.append(folder)
    files = []
    for k in range(rng.randrange(3, 9)):
        path = root + rng.choice(folders) + "/f%d.bin" % k
        with open(path, "wb") as f:
            f.write(rng.randbytes(rng.choice([0, 7, 600, 3000, 70000])))
        files.append(path)
    for k in range(rng.randrange(1, 4)):
        os.link(rng.choice(files), root + rng.choice(folders) + "/l%d.bin" % k)
    return root


LINKED_TREE = "linked-tree"


def make_old_forms(src, work, rng):
    """A small tree with hard links and empty folders in a GNU tar: the sound form, whose
    reading is the oracle of the same tree in the old forms (old_form_cases)."""
    sweep.need("tar")
    tree = small_linked_tree(rng, os.path.join(work, LINKED_TREE))
    image = os.path.join(work, "tree.tar")
    sweep.run(["tar", "--format=gnu", "-cf", image, "-C", tree, "."])
    return image, tree, (), "a tree of hard links and empty folders, in a GNU tar", 0, None


MADE_HERE = {"ntfs-later": make_ntfs_later, "packed-disk": make_packed_disk, "wim-images": make_wim_images,
             "iso-sessions": make_iso_sessions, "gpt-disk": make_gpt_disk, "cue-sessions": make_cue_sessions,
             "pax-sparse": damage_fields.make_pax_sparse, "zip-crypto": make_zip_crypto, "old-forms": make_old_forms}
MADE_HERE.update(OTHER_ARCHIVE_MAKERS)


# ---- the damage ----

def flip(path, at):
    with open(path, "r+b") as f:
        f.seek(at)
        byte = f.read(1)
        f.seek(at)
        f.write(bytes([byte[0] ^ 0x5A]))


def zero(path, at, length):
    with open(path, "r+b") as f:
        f.seek(at)
        f.write(b"\0" * length)


def damaged_copy(image, work, tag):
    target = os.path.join(work, tag + "-" + os.path.basename(image))
    shutil.copyfile(image, target)
    return target


def packed_flip(image, work, rng, packing):
    """The image packed by `packing`, one byte of the stream changed where the packer's own
    test finds it; None when eight tries found no such byte."""
    suffix, command, test = PACKED[packing]
    packed = os.path.join(work, "packed-" + os.path.basename(image) + suffix)
    with open(packed, "wb") as f:
        subprocess.run(command + [image], stdout=f, check=True)
    psize = os.path.getsize(packed)
    try:
        for _ in range(8):
            at = rng.randrange(min(64, psize // 2), max(psize - 32, 65))
            copy = damaged_copy(packed, work, "flip%d" % at)
            flip(copy, at)
            if subprocess.run(test + [copy], capture_output=True).returncode != 0:
                return copy, "byte %d of %d of the %s stream changed" % (at, psize, packing)
            os.unlink(copy)
        return None
    finally:
        os.unlink(packed)


QEMU_FORMATS = {"vhd": "vpc", "vmdk": "vmdk", "vdi": "vdi"}


def qemu_sees(intact, damaged, kind):
    """Whether a container with a zeroed table is damage at all as qemu-img reads it: it fails
    qemu-img check or does not open, or it still holds the intact disk. One that qemu-img
    checks and reads without complaint as another disk (a zeroed grain table is a sparse one)
    is a sound container of other bytes, which no reader can tell from damage. qemu-img has no
    check for VHD, whose block table must point past the tables: kept."""
    fmt = QEMU_FORMATS[kind]
    checked = subprocess.run(["qemu-img", "check", "-f", fmt, damaged], capture_output=True)
    if checked.returncode != 0:
        return True
    compared = subprocess.run(["qemu-img", "compare", "-f", fmt, "-F", fmt, intact, damaged], capture_output=True)
    return compared.returncode != 1


def zeroed_cases(damage_class, image, work, rng, per_class, places):
    cases = []
    for at, length, what in rng.sample(places, min(per_class, len(places))):
        copy = damaged_copy(image, work, "zero%d" % at)
        zero(copy, at, length)
        cases.append(Case(damage_class, "zeroed %s (byte %d)" % (what, at), copy))
    return cases


def packed_disk_cases(image, work, rng, faults, per_class, partition):
    """A packed disk damaged before packing (a zeroed block of the volume read or of the
    partition table, which the stream's own check cannot see), in its stream (a changed byte,
    a cut) and under it (a failing range)."""
    raw = os.path.join(os.path.dirname(image), RAW_DISK)
    packing = next(p for p, (suffix, _, _) in PACKED.items() if image.endswith(suffix))
    size = os.path.getsize(image)
    cases = []
    if "zeroed-sector" in faults:
        meta, _ = damage_layout.layout("disk", raw, work, partition)
        for at, length, what in rng.sample(meta, min(per_class, len(meta))):
            copy = damaged_copy(raw, work, "zero%d" % at)
            zero(copy, at, length)
            packed = pack(copy, os.path.join(work, "zero%d-disk.img%s" % (at, PACKED[packing][0])), packing)
            os.unlink(copy)
            case = Case("zeroed-sector/packed-disk", "zeroed %s (byte %d), then packed" % (what, at), packed)
            # The stream then holds a disk without a table: its one file, the disk, is a faithful reading.
            case.whole_disk = what.startswith("partition table")
            cases.append(case)
    if "flipped-byte" in faults:
        flipped = packed_flip(raw, work, rng, packing)
        if flipped:
            cases.append(Case("flipped-byte/packed-disk", flipped[1], flipped[0]))
    if "cut" in faults:
        at = rng.randrange(size // 4, max(size // 4 + 1, size - 1))
        copy = damaged_copy(image, work, "cut%d" % at)
        os.truncate(copy, at)
        cases.append(Case("cut/packed-disk", "%s stream cut at byte %d of %d" % (packing, at, size), copy))
    if "failing-range" in faults:
        backing = os.path.join(work, "flaky-backing")
        os.makedirs(backing, exist_ok=True)
        name = os.path.basename(image)
        if not os.path.exists(os.path.join(backing, name)):
            os.link(image, os.path.join(backing, name))
        start = rng.randrange(0, max(1, size - 512))
        cases.append(Case("failing-range/packed-disk", "bytes %d-%d of the %s stream fail" % (start, start + 512, packing),
                          None, (backing, name, start, start + 512)))
    return cases


def wim_image_cases(image, work, rng, faults, per_class):
    """Damage to the images' own metadata: every image's (the one not chosen must not matter),
    and a changed byte in the chosen second one's."""
    cases = []
    if "zeroed-sector" in faults:
        cases += zeroed_cases("zeroed-sector/wim-images", image, work, rng, per_class,
                              damage_layout.wim_metadata_blocks(image))
    second = [(offset, length) for offset, length, number in damage_layout.wim_metadata(image) if number == 2]
    if "flipped-byte" in faults and second:
        offset, length = second[0]
        at = offset + rng.randrange(0, length)
        copy = damaged_copy(image, work, "flip%d" % at)
        flip(copy, at)
        cases.append(Case("flipped-byte/wim-images", "byte %d of the second image's metadata (bytes %d-%d) changed" % (
            at, offset, offset + length), copy))
    return cases


def gpt_cases(image, work, rng, faults, per_class, partition):
    """A GPT disk with its protective record, header, entries, backup header or backup entries
    zeroed (each of them, as a reader that lost the protective record must still see the
    table), a block of the volume holding the tree zeroed, or the disk cut."""
    size = os.path.getsize(image)
    cases = []
    if "zeroed-sector" in faults:
        tables = [(0, 512, "protective record"), (512, 512, "GPT header"), (1024, 512, "GPT entries, sector 0"),
                  (size - 512, 512, "backup GPT header"), (size - 33 * 512, 512, "backup GPT entries, sector 0")]
        cases += zeroed_cases("zeroed-sector/gpt-disk", image, work, rng, len(tables), tables)
        # The volume's blocks; its layout's "partition table" is the protective record again.
        meta = [p for p in damage_layout.layout("disk", image, work, partition)[0] if p[0] not in {t[0] for t in tables}]
        cases += zeroed_cases("zeroed-sector/gpt-disk", image, work, rng, per_class, meta)
    if "cut" in faults:
        at = rng.randrange(size // 4, max(size // 4 + 1, size - 1))
        copy = damaged_copy(image, work, "cut%d" % at)
        os.truncate(copy, at)
        cases.append(Case("cut/gpt-disk", "cut at byte %d of %d" % (at, size), copy))
    return cases


def session_cases(cue, work, rng, faults, per_class, chosen):
    """A disc of sessions with a directory sector of the session opened zeroed, one of a
    session not opened (that session's own directories: the one opened must not need them),
    or its BIN file cut."""
    folder = os.path.dirname(cue)
    disc = os.path.join(folder, "disc.bin")
    with open(os.path.join(folder, SESSION_STARTS)) as f:
        starts = [int(s) for s in f.read().split()]
    size = os.path.getsize(disc)
    places = {}
    for number, start in enumerate(starts):
        view = session_view(disc, start, os.path.join(work, "layout-view"))
        places[number] = {p for p in damage_layout.iso_layout(view)[0] if p[2] != "primary volume descriptor"}
        os.unlink(view)
    own = sorted(places[chosen])
    others = sorted(set().union(*(places[n] for n in places if n != chosen)) - places[chosen])
    damaged = []
    if "zeroed-sector" in faults:
        for at, length, what in rng.sample(own, min(per_class, len(own))):
            damaged.append(("zeroed %s of the session opened (byte %d)" % (what, at), lambda f, at=at, n=length: zero(f, at, n)))
        for at, length, what in rng.sample(others, min(1, len(others))):
            damaged.append(("zeroed %s of a session not opened (byte %d)" % (what, at), lambda f, at=at, n=length: zero(f, at, n)))
    if "cut" in faults:
        at = rng.randrange(size // 4, max(size // 4 + 1, size - 1))
        damaged.append(("BIN cut at byte %d of %d" % (at, size), lambda f, at=at: os.truncate(f, at)))
    cases = []
    for number, (what, damage) in enumerate(damaged):
        name = "damaged%d-disc.bin" % number
        shutil.copyfile(disc, os.path.join(work, name))
        damage(os.path.join(work, name))
        fault = "cut" if what.startswith("BIN cut") else "zeroed-sector"
        cases.append(Case(fault + "/cue-sessions", what,
                          write_cue(os.path.join(work, "damaged%d-disc.cue" % number), name, starts)))
    return cases


# ---- inputs a reader must take as they are: old forms, two passwords, names, bytes after a stream ----

def v7_header(name, size, typeflag, link=b""):
    """A tar header as the first tars wrote it: no magic, the name in the first 100 bytes."""
    header = bytearray(512)
    header[0:len(name)] = name
    for at, value in ((100, 0o755 if name.endswith(b"/") else 0o644), (108, 0), (116, 0)):
        header[at:at + 8] = b"%07o\0" % value
    header[124:136] = b"%011o\0" % size
    header[136:148] = b"%011o\0" % 1700000000
    header[156:157] = typeflag
    header[157:157 + len(link)] = link
    header[148:156] = b" " * 8
    header[148:156] = b"%06o\0 " % sum(header)
    return bytes(header)


def v7_tar(tree, target, rng):
    """The tree as a tar of the first form: each folder a file header whose name ends in "/",
    with a size and no data after it (as bsdtar reads such a header), each file "0" (or the
    older NUL), each further name of a file a hard link. What was chosen is returned."""
    typeflag = rng.choice([b"0", b"\0"])
    folder_size = rng.choice([512, 1024, 4096])
    seen, blocks = {}, []
    for folder, dirs, names in os.walk(tree):
        dirs.sort()
        rel = os.path.relpath(folder, tree)
        if rel != ".":
            blocks.append(v7_header(os.fsencode(rel) + b"/", folder_size, typeflag))
        for name in sorted(names):
            path = os.path.join(folder, name)
            stored = os.fsencode(os.path.relpath(path, tree))
            inode = os.stat(path).st_ino
            if inode in seen:
                blocks.append(v7_header(stored, 0, b"1", seen[inode]))
                continue
            seen[inode] = stored
            with open(path, "rb") as f:
                data = f.read()
            blocks.append(v7_header(stored, len(data), typeflag) + data + b"\0" * (-len(data) % 512))
    with open(target, "wb") as f:
        f.write(b"".join(blocks) + b"\0" * 1024)
    return "folders as %r headers of %d bytes" % (typeflag.decode(), folder_size)


CPIO_FORMS = {"cpio-newc": ("newc", "crc"), "cpio-odc": ("odc", "bin")}


def old_form(kind, tree, work, rng):
    """The tree written in an old form: (file, what)."""
    if kind == "tar-v7":
        target = os.path.join(work, kind + ".tar")
        return target, v7_tar(tree, target, rng)
    form = rng.choice(CPIO_FORMS[kind])
    target = os.path.join(work, kind + ".cpio")
    names = subprocess.run(["find", "."], cwd=tree, capture_output=True, check=True).stdout
    with open(target, "wb") as f:
        subprocess.run(["cpio", "-o", "--quiet", "-H", form], cwd=tree, input=names, stdout=f, check=True)
    return target, "cpio -o -H %s (%s)" % (form, "each further name a link, the data with the last" if kind == "cpio-newc"
                                           else "the data with every name")


def bsdtar_reading(archive, work):
    out = tempfile.mkdtemp(prefix="bsdtar-", dir=work)
    try:
        done = subprocess.run(["bsdtar", "-xf", archive, "-C", out], capture_output=True, timeout=RUN_TIMEOUT)
        return done.returncode, tree_files(out)
    finally:
        shutil.rmtree(out, ignore_errors=True)


def old_form_cases(image, work, rng):
    """The old-forms maker's tree as the first cpio and tar writers laid it out, judged by what
    bsdtar extracts of it: every file and folder it writes must be written."""
    sweep.need("bsdtar")
    tree = os.path.join(os.path.dirname(image), LINKED_TREE)
    cases = []
    for kind in ["tar-v7"] + (sorted(CPIO_FORMS) if shutil.which("cpio") else []):
        path, what = old_form(kind, tree, work, rng)
        status, (files, folders) = bsdtar_reading(path, work)
        intact = tree_files(tree)
        case = Case("old-form/" + kind, "%s; bsdtar -x exits %d" % (what, status), path)
        case.outside = {p: files.get(p) for p, data in intact[0].items() if files.get(p) != data}
        case.unread_folders = intact[1] - folders
        if case.outside or folders != intact[1]:
            case.what += ", reading %d files and %d folders of the tree's %d and %d" % (
                len(files), len(folders), len(intact[0]), len(intact[1]))
        case.strict = "bsdtar"
        cases.append(case)
    return cases


def two_password_cases(fmt, image, work, tree):
    """The intact reading in an archive whose later top-level entries have a second password
    (the zip of two passwords the maker made, or one 7z makes of the reading), the second typed
    at the retry question: every run must read both, and the drive must ask for the second at
    its mount or name there what it will not serve."""
    if fmt == "zip-secret" and os.path.exists(os.path.join(os.path.dirname(image), ONE_PASSWORD_TWIN)):
        copy = damaged_copy(image, work, "two")
    else:
        options = ["-t7z", "-mhe=off"] if fmt == "7z-secret" else ["-tzip", "-mem=" + zip_method(image)]
        copy = os.path.join(work, "two-" + os.path.basename(image))
        sweep.run(["7z", "a", "-bd", "-y", "-p" + SECRET] + options + [copy, "."], cwd=tree)
        if not two_password_zip(tree, copy, options, encrypted_paths if fmt == "7z-secret" else archive_paths):
            os.unlink(copy)
            return []
    # Kept where the first password does not open every item (the later ones may hold no data).
    if subprocess.run(["7z", "t", "-p" + SECRET, copy], capture_output=True).returncode == 0:
        os.unlink(copy)
        return []
    case = Case("two-passwords/" + fmt, "later entries under a second password (%s)" % (
        "7z, names shown" if fmt == "7z-secret" else zip_method(copy)), copy)
    case.answers = SECRET + "\ny\n" + SECOND_SECRET + "\ny\nWRONG\n"
    case.strict = "7z x with both passwords"
    case.at_mount = True
    return [case]


def zip_method(image):
    with zipfile.ZipFile(image) as archive:
        return "AES256" if any(info.compress_type == 99 for info in archive.infolist()) else "ZipCrypto"


# The stems of names made only of dots: ArchiveFolderName cuts a name at its last '.', so that
# "...zip" would name the folder "..".
DOT_STEMS = ("..", ".", "", "...")


def dot_name_cases(fmt, image, work, rng, per_class):
    """The archive under a name made only of dots before its extension, extracted by ztcmd and
    by the file manager's "Extract here using file names for folders" (dot_name_check)."""
    cases = []
    for stem in DOT_STEMS[:1] + tuple(rng.sample(DOT_STEMS[1:], min(per_class, len(DOT_STEMS)) - 1)):
        holder = os.path.join(tempfile.mkdtemp(prefix="dots-", dir=work), "holder")
        os.mkdir(holder)
        path = os.path.join(holder, stem + os.path.splitext(image)[1])
        shutil.copyfile(image, path)
        case = Case("dot-name/" + fmt, "named %r" % os.path.basename(path), path)
        case.own_check = dot_name_check
        cases.append(case)
    return cases


def entries_outside(holder, allowed):
    """What lies beside `holder` in its own folder, and in it beside the names allowed."""
    sandbox = os.path.dirname(holder)
    return sorted(set(os.listdir(sandbox)) - {os.path.basename(holder)}) + \
        sorted(set(os.listdir(holder)) - set(allowed))


def dot_name_check(sweep_run, case, work, env, intact, original):
    """An archive named only of dots, in a folder of its own (the holder, alone in another):
    `ztcmd extract` into a folder of the holder, and the file manager's "Extract here using file
    names for folders" of it, write nothing outside the holder, and what they write is the tree
    (in one new folder or in the holder itself) or named as ever."""
    holder, name = os.path.split(case.path)
    image_names = image_names_of(case.path, original)
    out = os.path.join(holder, "out")
    extracted = run([sweep_run.ztcmd, "extract", case.path, "/", "-od", out], env)
    problems = ["extract wrote %r outside its folder" % p for p in entries_outside(holder, (name, "out"))]
    if died(extracted):
        problems.append("extract " + died(extracted))
    else:
        problems += judge_tree("extract", extracted, out, intact, image_names)
    shutil.rmtree(out, ignore_errors=True)
    # The file manager's entry, as its host runs it: the main program's task, with no window.
    host = os.path.join(sweep_run.bin, "vlshell-host")
    shown = dict(env, QT_QPA_PLATFORM="offscreen", XDG_DATA_HOME=os.path.join(work, "data"))
    if run([host, "--register"], shown, timeout=120).returncode != 0:
        return problems + ["vlshell-host --register failed"]
    here = run([host, "invoke", "Extract here using file names for folders", case.path], shown, timeout=300)
    problems += ['"Extract here using file names for folders" wrote %r outside the archive\'s folder' % p
                 for p in entries_outside(holder, os.listdir(holder))]
    if died(here):
        problems.append("extract here " + died(here))
    else:
        problems += judge_written_here(here, holder, name, intact, image_names)
    return problems


def judge_written_here(done, holder, name, intact, image_names):
    """What "Extract here using file names for folders" wrote into the holder: the tree in one
    new folder, or in the holder itself beside the archive; judged as an extraction."""
    label = '"Extract here using file names for folders"'
    written = sorted(set(os.listdir(holder)) - {name})
    aside = os.path.join(os.path.dirname(holder), "archive-aside")
    os.rename(os.path.join(holder, name), aside)
    try:
        candidates = [os.path.join(holder, w) for w in written if len(written) == 1 and
                      os.path.isdir(os.path.join(holder, w))] + [holder]
        verdicts = [judge_tree(label, done, place, intact, image_names) for place in candidates]
        return min(verdicts, key=len)
    finally:
        os.rename(aside, os.path.join(holder, name))


TAILS = {"zeros": lambda rng: b"\0" * rng.choice([512, 3000, 3001, 10240]),
         "bytes": lambda rng: rng.randbytes(rng.randrange(1, 5000)),
         "text": lambda rng: b"# copied from the mirror\n"}


def trailing_cases(image, work, rng):
    """The tar packed by gzip, bzip2 and xz with bytes after the stream, as a copy or a download
    leaves them: zeros, seeded bytes or a line of text (the next kind tried where GNU tar does
    not extract every member past them, as xz's own check may stop it). Every run must write
    every member; bytes other than zeros must also be named, exiting non-zero."""
    members = tar_reading(image, work)[1]
    cases = []
    for packing in sorted(PACKED):
        first = rng.choice(sorted(TAILS))
        for tail in [first] + [t for t in sorted(TAILS) if t != first]:
            case = trailing_case(image, work, rng, packing, tail, members)
            if case is not None:
                cases.append(case)
                break
    return cases


def trailing_case(image, work, rng, packing, tail, members):
    suffix, command, test = PACKED[packing]
    extra = TAILS[tail](rng)
    packed = os.path.join(work, "trailing-" + os.path.basename(image) + suffix)
    with open(packed, "wb") as f:
        subprocess.run(command + [image], stdout=f, check=True)
        f.write(extra)
    gnu, bsd = tar_reading(packed, work), tar_reading(packed, work, "bsdtar")
    if gnu[1] != members:
        os.unlink(packed)
        return None
    tested = subprocess.run(test + [packed], capture_output=True)
    case = Case("trailing-bytes/tar." + packing, "%d bytes (%s) after the %s stream; %s -t exits %d, tar -x %d, "
                "bsdtar -x %d" % (len(extra), tail, packing, test[0], tested.returncode, gnu[0], bsd[0]), packed)
    case.must_name = {""} if extra.strip(b"\0") else set()
    case.strict = "GNU tar"
    return case


def tar_reading(archive, work, tool="tar"):
    """(exit status, files) of a tar extraction by GNU tar or bsdtar."""
    out = tempfile.mkdtemp(prefix="tar-", dir=work)
    try:
        done = subprocess.run([tool, "-xf", archive, "-C", out], capture_output=True, timeout=RUN_TIMEOUT)
        return done.returncode, tree_files(out)[0]
    finally:
        shutil.rmtree(out, ignore_errors=True)


# Makers whose inputs are only the checked ones (checked_cases): no sector of them is damaged.
ONLY_CHECKED = ("zip-crypto", "old-forms")


def checked_cases(maker, fmt, image, work, rng, faults, per_class, tree):
    """The classes an outside reader judges file by file, and the inputs readers must take as
    they are; `tree`: the intact reading's folder. Drawn after every other class, so that those
    stay as their seeds made them."""
    cases = []
    if "bad-field" in faults:
        makers = {"fat": [damage_fields.fat_boot_cases], "hfs": [damage_fields.hfs_extent_cases],
                  "ntfs": [damage_fields.ntfs_boot_cases, damage_fields.ntfs_parent_cases,
                           damage_fields.ntfs_size_cases]}
        for make_cases in makers.get(fmt, []):
            cases += make_cases(Case, image, work, rng, per_class)
    if "flagged-header" in faults and fmt == "7z":
        cases += damage_fields.flagged_header_cases(Case, tree, work, rng, per_class)
    one_password = not os.path.exists(os.path.join(os.path.dirname(image), ONE_PASSWORD_TWIN))
    if "damaged-item" in faults and (fmt == "zip-crypto" or fmt == "zip-secret" and one_password and
                                     zip_method(image) == "ZipCrypto"):
        cases += zipcrypto_item_cases(fmt, image, work, rng, per_class)
    if "two-passwords" in faults and fmt in ("zip-secret", "7z-secret"):
        cases += two_password_cases(fmt, image, work, tree)
    if "dot-name" in faults and fmt in ("zip", "7z"):
        cases += dot_name_cases(fmt, image, work, rng, per_class)
    if "trailing-bytes" in faults and fmt == "tar":
        cases += trailing_cases(image, work, rng)
    if "old-form" in faults and fmt == "old-forms":
        cases += old_form_cases(image, work, rng)
    return cases


def cases_for(maker, image, work, rng, faults, per_class, partition=0, tree=None):
    """The damaged inputs of one image; `partition`: in a disk, the one whose volume is read."""
    fmt = FORMATS.get(maker)
    cases = []
    if fmt is None:
        return cases
    if fmt in ONLY_CHECKED:
        return checked_cases(maker, fmt, image, work, rng, faults, per_class, tree)
    if fmt == "packed-disk":
        return packed_disk_cases(image, work, rng, faults, per_class, partition)
    if fmt == "wim-images":
        cases += wim_image_cases(image, work, rng, faults, per_class)
    if fmt == "gpt-disk":
        return gpt_cases(image, work, rng, faults, per_class, partition)
    if fmt == "cue-sessions":
        return session_cases(image, work, rng, faults, per_class, partition)
    kind = LAID_OUT_AS.get(fmt, fmt)
    size = os.path.getsize(image)
    layout = damage_layout.layout(kind, image, work, partition) if {"zeroed-sector", "failing-range"} & set(faults) \
        else ([], [])
    if "zeroed-sector" in faults:
        cases += zeroed_cases("zeroed-sector/" + fmt, image, work, rng, per_class, layout[0])
        for case in cases:
            case.whole_disk = kind == "disk" and case.what.startswith("zeroed partition table")
        if fmt == "disk":
            container = damage_layout.Container(image)
            if container.kind != "raw":
                for case in zeroed_cases("zeroed-sector/" + container.kind, image, work, rng, per_class, container.tables):
                    if qemu_sees(image, case.path, container.kind):
                        cases.append(case)
                    else:
                        os.unlink(case.path)
        if fmt in ("daa", "xdi"):
            cases += zeroed_cases("zeroed-sector/" + fmt, image, work, rng, per_class, damage_layout.chunked_layout(image))
    if "flipped-byte" in faults:
        if kind in ("7z", "zip", "wim", "daa", "xdi"):
            for _ in range(per_class):
                at = rng.randrange(size // 8, max(size // 8 + 1, size * 7 // 8))
                copy = damaged_copy(image, work, "flip%d" % at)
                flip(copy, at)
                cases.append(Case("flipped-byte/" + fmt, "byte %d of %d changed" % (at, size), copy))
        if kind == "tar":
            headers = damage_layout.tar_headers(image)
            for at, name, _ in rng.sample(headers, min(per_class, len(headers))):
                copy = damaged_copy(image, work, "flip%d" % at)
                place = at + rng.randrange(0, 148)
                flip(copy, place)
                cases.append(Case("flipped-byte/" + fmt, "byte %d of the header of %s changed" % (place, name), copy))
            for packing in sorted(PACKED):
                flipped = packed_flip(image, work, rng, packing)
                if flipped:
                    cases.append(Case("flipped-byte/%s.%s" % (fmt, packing), flipped[1], flipped[0]))
        if fmt in ("iso", "udf", "ext", "ntfs", "fat"):
            for packing in rng.sample(sorted(PACKED), min(per_class, len(PACKED))):
                flipped = packed_flip(image, work, rng, packing)
                if flipped:
                    cases.append(Case("flipped-byte/" + packing, flipped[1], flipped[0]))
    if "damaged-item" in faults and kind in ("zip", "7z") and not fmt.endswith("-secret"):
        cases += item_cases(fmt, kind, image, work, rng, per_class)
    if "cut" in faults:
        at = rng.randrange(size // 4, max(size // 4 + 1, size - 1))
        copy = damaged_copy(image, work, "cut%d" % at)
        os.truncate(copy, at)
        cases.append(Case("cut/" + fmt, "cut at byte %d of %d" % (at, size), copy))
        if kind == "tar":
            # One packer a tar, chosen apart from the seeded draws so that the cases after it stay.
            packing = random.Random(at).choice(sorted(PACKED))
            suffix, command, _ = PACKED[packing]
            packed = os.path.join(work, "cut-" + os.path.basename(image) + suffix)
            with open(packed, "wb") as f:
                subprocess.run(command + [image], stdout=f, check=True)
            psize = os.path.getsize(packed)
            at = rng.randrange(psize // 4, max(psize // 4 + 1, psize - 1))
            os.truncate(packed, at)
            cases.append(Case("cut/%s.%s" % (fmt, packing), "%s stream cut at byte %d of %d" % (packing, at, psize),
                              packed))
            members = [(at, name, length) for at, name, length in damage_layout.tar_headers(image) if length > 1]
            if fmt == "pax-sparse":
                # Inside a sparse member's map or data: the header right before the map.
                maps = {at - 512 for at, *_ in damage_layout.pax_sparse_maps(image)}
                members = [m for m in members if m[0] in maps] or members
            for at, name, length in rng.sample(members, min(per_class, len(members))):
                place = at + 512 + rng.randrange(1, length)
                copy = damaged_copy(image, work, "cut%d" % place)
                os.truncate(copy, place)
                cases.append(Case("cut/%s-data" % fmt, "cut at byte %d of %d, inside the data of %s" % (place, size, name),
                                  copy))
    if "bad-field" in faults:
        if fmt == "ntfs":
            cases += damage_fields.ntfs_field_cases(Case, image, work, rng, per_class)
        if fmt == "pax-sparse":
            cases += damage_fields.sparse_runs_out_cases(Case, image, work, rng, per_class)
    if "failing-range" in faults and layout[1]:
        at, length, path = rng.choice(layout[1])
        backing = os.path.join(work, "flaky-backing")
        os.makedirs(backing, exist_ok=True)
        name = os.path.basename(image)
        linked = os.path.join(backing, name)
        if not os.path.exists(linked):
            os.link(image, linked)
        start = at + rng.randrange(0, max(1, min(length, 2048)))
        cases.append(Case("failing-range/" + fmt, "bytes %d-%d (under %s) fail" % (start, start + 512, path or "a file"),
                          None, (backing, name, start, start + 512)))
    return cases + checked_cases(maker, fmt, image, work, rng, faults, per_class, tree)


# ---- the run ----

class DamageSweep:
    def __init__(self, args):
        self.bin = os.path.abspath(args.bin)
        self.ztcmd, self.program = sweep.find_programs(self.bin, "damage_sweep")
        self.flaky = args.flaky or os.path.join(self.bin, "..", "tests", "vb_flaky_folder")
        self.faults = args.faults
        self.per_class = args.per_class
        self.known_failing = args.known_failing
        self.mount = args.mount
        self.outputs = args.outputs
        self.work = args.work or tempfile.mkdtemp(prefix="vb-damage-")
        self.profile = args.profile
        self.lock = threading.Lock()
        self.trees = sweep.SeedTrees(self.work, self.profile)
        self.local = threading.local()
        self.drives = []

    def source(self, seed):
        return self.trees.source(seed)

    def env_for(self, work):
        tmp = os.path.join(work, "tmp")
        os.makedirs(tmp, exist_ok=True)
        return sweep.program_env(work, self.program, XDG_CONFIG_HOME=os.path.join(work, "config"), TMPDIR=tmp)

    def drive(self):
        if not self.mount:
            return None
        drive = getattr(self.local, "drive", None)
        if drive is None:
            home = tempfile.mkdtemp(prefix="drive-", dir=self.work)
            drive = Drive(self, home)
            self.local.drive = drive
            with self.lock:
                self.drives.append(drive)
        return drive if drive.ready else None

    def check(self, seed, maker):
        """(variant, [(class, what, problems)]) of one (seed, maker)."""
        work = os.path.join(self.work, "seed%d" % seed, maker)
        os.makedirs(work)
        rng = random.Random("damage/%d/%s" % (seed, maker))
        env = self.env_for(work)
        try:
            made = self.make(seed, maker, work, env)
        except sweep.Unavailable as reason:
            return "skipped: %s" % reason, []
        except (sweep.MakerFailed, sweep.MakerDamaged, subprocess.TimeoutExpired) as failure:
            return "skipped: the maker failed (%s)" % str(failure)[:200], []
        image, reference, excluded, variant, partition, answers = made
        outputs = outputs_for(maker, image, self.outputs)
        if maker in REFUSED:
            return self.check_refused(maker, image, work, env, rng, variant, partition, answers)
        intact_out = os.path.join(work, "intact")
        extract = run([self.ztcmd, "extract", image, "/", "-od", intact_out], env, answers=answers)
        intact = tree_files(intact_out) if os.path.isdir(intact_out) else ({}, set())
        if extract.returncode != 0 or not os.path.isdir(intact_out) or \
                run(["diff", "-r", "--no-dereference"] + ["--exclude=" + e for e in excluded] + [reference, intact_out],
                    env).returncode != 0:
            shutil.rmtree(work, ignore_errors=True)
            return "skipped: the intact image does not read as its reference (the differential sweep's finding)", []
        for name in excluded:
            intact[0].pop(name, None)
            intact[1].discard(name)
            for path in [p for p in intact[0] if p.startswith(name + "/")]:
                del intact[0][path]
            for path in [p for p in intact[1] if p.startswith(name + "/")]:
                intact[1].discard(path)
        listed = run([self.ztcmd, "list", image, "/", "-r"], env, answers=answers)
        intact_listing = sweep.parse_listing(text_of(listed.stdout), ())
        intact_conversions, intact_problems = {}, []
        for target_ext in outputs:
            intact_conversions[target_ext] = self.intact_conversion(image, work, target_ext, env, answers,
                                                                    intact_problems)
        every = None
        results = []
        for case in cases_for(maker, image, work, rng, self.faults, self.per_class, partition, intact_out):
            if case.damage_class in self.known_failing:
                results.append((case.damage_class, case.what, None))
                continue
            case.answers = answers if case.answers is None else case.answers
            every_output = case.outside and case.damage_class.startswith("bad-field/")
            if every_output and every is None:
                # Damage an outside reader judges file by file is converted into every output,
                # whichever outputs were chosen for the rest.
                every = dict(intact_conversions)
                for target_ext in outputs_for(maker, image, "") + list(damage_fields.MORE_TARGETS):
                    if target_ext not in every:
                        every[target_ext] = self.intact_conversion(image, work, target_ext, env, answers,
                                                                   intact_problems, kept=True)
            problems = self.check_case(case, work, env, intact, intact_listing,
                                       every if every_output else intact_conversions, image)
            results.append((case.damage_class, case.what, problems))
        if intact_problems:
            results.insert(0, ("intact/" + FORMATS[maker], "the intact image's conversions", intact_problems))
        if not any(p for _, _, p in results):
            shutil.rmtree(work, ignore_errors=True)
        return variant, results

    def check_refused(self, maker, image, work, env, rng, variant, partition, answers):
        """An input refused as a whole, intact and damaged alike: each run exits non-zero saying
        why and writes nothing; the drive does not mount it."""
        results = []
        intact = self.refusal_problems(image, work, env, answers)
        if intact:
            return variant + ", which the program does not refuse", [("intact/" + FORMATS[maker], "intact", intact)]
        for case in cases_for(maker, image, work, rng, self.faults, self.per_class, partition):
            if case.damage_class in self.known_failing:
                results.append((case.damage_class, case.what, None))
                continue
            results.append((case.damage_class, case.what, self.refusal_problems(case.path, work, env, answers)))
            os.unlink(case.path)
        if not any(p for _, _, p in results):
            shutil.rmtree(work, ignore_errors=True)
        return variant, results

    def refusal_problems(self, path, work, env, answers):
        out = os.path.join(work, "refused-out")
        target = os.path.join(work, "refused-converted.iso")
        runs = [("list", [self.ztcmd, "list", path, "/", "-r"]), ("extract", [self.ztcmd, "extract", path, "/", "-od", out]),
                ("convert", [self.ztcmd, "convert", path, "-o", target])]
        drive = self.drive()
        if drive is not None:
            runs.append(("mount", [self.ztcmd, "mount", path, drive.letter + ":"]))
        problems = []
        for label, argv in runs:
            done = run(argv, drive.env if label == "mount" else env, answers=answers)
            output = text_of(done.stdout + done.stderr)
            if died(done):
                problems.append("%s %s" % (label, died(done)))
            elif done.returncode == 0:
                problems.append("%s exited 0: %s" % (label, output[-300:]))
            elif not output.strip():
                problems.append("%s exited %d saying nothing" % (label, done.returncode))
        written = tree_files(out)[0] if os.path.isdir(out) else {}
        if written:
            problems.append("extract wrote %s" % ", ".join(repr(p) for p in sorted(written)[:5]))
        if os.path.exists(target):
            problems.append("convert kept %s" % os.path.basename(target))
        if drive is not None and any(p.startswith("mount exited 0") for p in problems):
            run([self.ztcmd, "unmount", drive.letter + ":"], drive.env, timeout=120)
        shutil.rmtree(out, ignore_errors=True)
        if os.path.exists(target):
            os.unlink(target)
        return problems

    def make(self, seed, maker, work, env):
        """(image, reference, excluded, variant, the partition read in a disk, the answers to
        type at ztcmd's questions or None)."""
        if maker == "hfs":
            return make_hfs(seed, work) + (0, None)
        if maker == "disk-later":
            return make_disk_later(self.source(seed), work, random.Random("%d/%s" % (seed, maker)), env, self.ztcmd)
        if maker in ("zip-secret", "7z-secret"):
            return make_secret(self.source(seed), work, random.Random("%d/%s" % (seed, maker)), maker)
        if maker in MADE_HERE:
            return MADE_HERE[maker](self.source(seed), work, random.Random("%d/%s" % (seed, maker)))
        base = "xorriso" if maker in CONVERTED else maker
        made = sweep.MAKERS[base](self.source(seed), work, random.Random("%d/%s" % (seed, base)))
        if maker not in CONVERTED:
            return made[:4] + (0, None)
        image = os.path.join(work, "tree" + CONVERTED[maker])
        done = run([self.ztcmd, "convert", made[0], "-o", image], env)
        if done.returncode != 0:
            raise sweep.MakerFailed("ztcmd convert to %s exited %d: %s" % (
                maker, done.returncode, text_of(done.stdout + done.stderr)[-200:]))
        os.unlink(made[0])
        return (image,) + tuple(made[1:3]) + ("%s, converted by ztcmd" % made[3], 0, None)

    def intact_conversion(self, image, work, target_ext, env, answers, problems, kept=False):
        """The intact image's conversion into `target_ext`, read back (see converted); a zip of two
        passwords converts as its one-password twin does."""
        converted = self.converted(image, work, "intact", target_ext, env, answers, problems, kept)
        twin = os.path.join(work, ONE_PASSWORD_TWIN)
        if converted is None and os.path.exists(twin):
            converted = self.converted(twin, work, "twin", target_ext, env, SECRET + "\n", problems, kept)
        return converted

    def converted(self, image, work, tag, target_ext, env, answers, problems, kept=False):
        """The intact conversion's reading (a tree), or None when it did not convert; what an
        outside reader reads otherwise is added to `problems`. `kept`: a conversion that fails
        (names a format cannot hold) but keeps its output is read too."""
        target = os.path.join(work, tag + "-converted" + target_ext)
        done = run([self.ztcmd, "convert", image, "-o", target], env, answers=answers)
        if (done.returncode != 0 and not kept) or not os.path.exists(target):
            return None
        read, tree = self.read_output(target, work, env)
        if read.returncode == 0:
            problems += outside_problems("intact convert to " + target_ext, target, tree, work)
        for leftover in (target, target[:-4] + ".cue"):
            if os.path.exists(leftover):
                os.unlink(leftover)
        return tree if read.returncode == 0 else None

    def check_case(self, case, work, env, intact, intact_listing, intact_conversions, original):
        mount_point = None
        path = case.path
        if case.flaky is not None:
            if not os.access(self.flaky, os.X_OK):
                return ["vb_flaky_folder is missing at %s: build it (target vb_flaky_folder)" % self.flaky]
            backing, name, start, end = case.flaky
            mount_point = tempfile.mkdtemp(prefix="flaky-", dir=work)
            mounted = run([self.flaky, backing, mount_point, name, "%d-%d" % (start, end)], env, timeout=60)
            if mounted.returncode != 0:
                return ["vb_flaky_folder did not mount: " + text_of(mounted.stderr)[-200:]]
            path = os.path.join(mount_point, name)
        try:
            whole = whole_disk_bytes(case.path, work) if case.whole_disk else None
            outside = damage_fields.outside_oracle(case, intact, intact_listing) \
                if case.outside or case.nothing_readable else None
            if case.own_check is not None:
                return case.own_check(self, case, work, env, intact, original)
            return self.runs(path, work, env, intact, intact_listing, intact_conversions, original, case.answers,
                             whole, outside, demands_of(case))
        finally:
            if mount_point is not None:
                subprocess.run(["fusermount3", "-u", "-z", mount_point], capture_output=True)
                if os.geteuid() == 0:
                    subprocess.run(["umount", "-l", mount_point], capture_output=True)
            if case.path is not None and os.path.exists(case.path):
                os.unlink(case.path)

    def runs(self, path, work, env, intact, intact_listing, intact_conversions, original, answers, whole=None,
             outside=None, demands=NO_DEMANDS):
        """`intact_conversions`: output extension -> the intact image's conversion into it, read
        back (None when it did not convert). `whole`: the disk's sectors, when a reading of them
        as one file is faithful too. `outside`: the oracle, listing and unreadable files as an
        outside reader of the damaged input reads them (damage_fields.outside_oracle)."""
        unreadable, unlisted = (), ()
        if outside is not None:
            intact, intact_listing, unreadable, unlisted = outside
        problems = []
        image_names = image_names_of(path, original)
        listed = run([self.ztcmd, "list", path, "/", "-r"], env, answers=answers)
        if died(listed):
            problems.append("list " + died(listed))
        elif listed.returncode == 0 and lists_whole_disk(sweep.parse_listing(text_of(listed.stdout), ()), whole):
            pass
        else:
            problems += judge_listing(listed, intact_listing, intact, image_names, unlisted, demands, unreadable)
        # The sizes the damaged input's listing gives its files: what any reading of them writes.
        declared = declared_sizes(sweep.parse_listing(text_of(listed.stdout), ()), intact[1])
        out = os.path.join(work, "damaged-out")
        extracted = run([self.ztcmd, "extract", path, "/", "-od", out], env, answers=answers)
        if died(extracted):
            problems.append("extract " + died(extracted))
        elif extracted.returncode == 0 and is_whole_disk(tree_files(out)[0] if os.path.isdir(out) else {}, whole):
            pass
        else:
            problems += judge_tree("extract", extracted, out, intact, image_names, unreadable, demands)
        as_read = (extracted.returncode, tree_files(out)[0] if os.path.isdir(out) else {})
        problems += size_problems("extract", as_read[1], declared)
        shutil.rmtree(out, ignore_errors=True)
        for target_ext, intact_conversion in intact_conversions.items():
            problems += self.judge_conversion(path, work, env, intact_conversion, target_ext, intact, image_names,
                                              as_read, answers, whole, unreadable, declared, demands)
        drive = self.drive()
        if drive is not None:
            problems += drive.check(path, intact, image_names, work, answers, whole, unreadable, declared, demands)
        return problems

    def read_output(self, target, work, env):
        """The program's own reading of a conversion's output: (its extraction's result, files)."""
        out = os.path.join(work, "converted-out")
        read = run([self.ztcmd, "extract", target, "/", "-od", out], env)
        got = tree_files(out) if os.path.isdir(out) else ({}, set())
        shutil.rmtree(out, ignore_errors=True)
        return read, got

    def judge_kept_output(self, done, target, read, got, oracle, intact, image_names, demands=NO_DEMANDS,
                          unreadable=()):
        """A failed conversion that keeps its output (one built from the tree keeps the rest of a
        damaged volume): the output must read back whole, every entry of the intact reading
        equal except those the run named by their paths, which it must not hold differing;
        nothing else."""
        label = "convert exited %d and kept %s" % (done.returncode, os.path.basename(target))
        if died(read) or read.returncode != 0:
            return ["%s, which does not read back: %s" % (label, text_of(read.stdout + read.stderr)[-300:])]
        files = oracle[0]
        source = paired_with_split_names(oracle[0], intact[0])
        _, mentioned = named_paths(text_of(done.stdout + done.stderr), set(intact[0]) | intact[1], image_names,
                                   by_path=True)
        got = renamed_as_oracle(got[0], files)
        problems = ["%s, holding %r, which the image does not hold" % (label, p) for p in sorted(set(got) - set(files))]
        for path in sorted(p for p in files if got.get(p) != files[p]):
            if path in got:
                problems.append("%s, holding %r differing" % (label, path))
            # Paired by what it holds where the output changed its name; files of equal contents
            # may pair otherwise than they lie, so its own path counts too.
            elif not covered(escaped(path), mentioned) and not covered(escaped(source.get(path, path)), mentioned):
                problems.append("%s without %r, not named by its path" % (label, source.get(path, path)))
            elif demands.strict and not covered(source.get(path, path), excused(demands, unreadable)):
                problems.append("%s without %r, which %s reads" % (label, source.get(path, path), demands.strict))
        return problems

    def judge_conversion(self, path, work, env, intact_conversion, target_ext, intact, image_names, as_read, answers,
                         whole=None, unreadable=(), declared=None, demands=NO_DEMANDS):
        """`as_read`: the damaged input's own extraction (exit status, files). A conversion that
        exits 0 reads back as the intact image's conversion does, or, when it copied the input
        sector by sector, damage and all, exactly as the damaged input reads: the same files and
        the same failing exit status. A failed one names each file an outside reader cannot read
        (`unreadable`) and keeps the rest of what it names (see kept_nothing and
        judge_kept_output). Whatever it keeps, an outside reader reads as the program does, and
        each file has the size the damaged input's listing declares."""
        target = os.path.join(work, "damaged-converted" + target_ext)
        done = run([self.ztcmd, "convert", path, "-o", target], env, answers=answers)
        label = "convert to %s" % target_ext
        problems = []
        read, got = None, ({}, set())
        if os.path.exists(target) and not died(done):
            read, got = self.read_output(target, work, env)
            if read.returncode == 0:
                problems += outside_problems(label, target, got, work)
                problems += size_problems(label, got[0], declared or {})
        if died(done):
            problems.append("%s %s" % (label, died(done)))
        elif done.returncode != 0:
            output = text_of(done.stdout + done.stderr)
            if not output.strip():
                problems.append("%s exited %d saying nothing" % (label, done.returncode))
            _, mentioned = named_paths(output, set(intact[0]) | intact[1], image_names)
            problems += damage_fields.outside_problems(label, done, {}, unreadable, mentioned, covered, escaped)
            problems += demand_problems(label, done, {}, ({}, set()), (), mentioned, Demands(demands.must_name))
            # A conversion takes one password: one given up keeps nothing, whatever the rest holds.
            demands = NO_DEMANDS if re.search(r"[Pp]assword", output) else demands
            if os.path.exists(target):
                problems += self.judge_kept_output(done, target, read, got, intact_conversion or intact, intact,
                                                   image_names, demands, unreadable)
            else:
                problems += kept_nothing(label, done, intact, image_names, as_read)
                readable = [p for p in intact[0] if not covered(p, excused(demands, unreadable))]
                if demands.strict and readable:
                    problems.append("%s exited %d and kept no output, though %s reads %d files" % (
                        label, done.returncode, demands.strict, len(readable)))
        elif read is None:
            problems.append("%s exited 0 without its output" % label)
        elif intact_conversion is not None:
            copied = as_read[0] != 0 and (read.returncode, got[0]) == as_read
            if read.returncode == 0 and is_whole_disk(got[0], whole):
                pass
            elif not copied and (read.returncode != 0 or got[0] != intact_conversion[0]):
                differing = sorted(p for p in set(got[0]) | set(intact_conversion[0])
                                   if got[0].get(p) != intact_conversion[0].get(p))
                problems.append("%s exited 0, its output reads other than the intact image's conversion: %s" % (
                    label, ", ".join(repr(p) for p in differing[:5]) if differing else "exit %d" % read.returncode))
        if done.returncode == 0:
            problems += demand_problems(label, done, {}, ({}, set()), (), set(), Demands(demands.must_name))
        for leftover in (target, target[:-4] + ".cue"):
            if os.path.exists(leftover):
                os.unlink(leftover)
        return problems

    def stop(self):
        for drive in self.drives:
            drive.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bin"), help="folder of ztcmd")
    parser.add_argument("--flaky", help="vb_flaky_folder (default: BIN/../tests/vb_flaky_folder)")
    parser.add_argument("--makers", default=",".join(m for m in FORMATS if m not in NAMED_ONLY),
                        help="comma-separated, of: %s (default: all but %s)" % (", ".join(FORMATS), ", ".join(NAMED_ONLY)))
    parser.add_argument("--faults", default=",".join(FAULTS), help="comma-separated, of: " + ", ".join(FAULTS))
    parser.add_argument("--per-class", type=int, default=2, help="damaged inputs of each class per (seed, maker)")
    parser.add_argument("--profile", choices=sorted(sweep_tree.PROFILES), default="small")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--outputs", default="", help="comma-separated conversion outputs of every maker, of: %s; "
                        "or all (default: every one for %s, else one)" % (", ".join(OUTPUTS), "the makers of zip and 7z "
                                                                         "archives of other makers"))
    parser.add_argument("--work", help="work folder (default: a new temporary one)")
    parser.add_argument("--lines", type=int, default=12, help="problems shown per damaged input")
    parser.add_argument("seeds", nargs="+")
    args = parser.parse_args()
    if os.environ.get("VB_DAMAGE_SEEDS"):
        args.seeds = os.environ["VB_DAMAGE_SEEDS"].split()
    if os.environ.get("VB_DAMAGE_MAKERS"):
        args.makers = os.environ["VB_DAMAGE_MAKERS"]
    if os.environ.get("VB_SWEEP_PROFILE") in sweep_tree.PROFILES:
        args.profile = os.environ["VB_SWEEP_PROFILE"]
    known = os.environ.get("VB_DAMAGE_KNOWN_FAILING")
    args.known_failing = set(KNOWN_FAILING if known is None else known.replace(",", " ").split())
    args.mount = os.environ.get("VB_DAMAGE_MOUNT", "1") != "0"
    args.outputs = os.environ.get("VB_DAMAGE_OUTPUTS", args.outputs)
    for output in args.outputs.split(",") if args.outputs not in ("", "all") else []:
        if output not in OUTPUTS:
            parser.error("unknown output " + output)
    args.faults = [f for f in args.faults.split(",") if f]
    for fault in args.faults:
        if fault not in FAULTS:
            parser.error("unknown fault " + fault)
    makers = [m for m in args.makers.split(",") if m]
    for maker in makers:
        if maker not in FORMATS:
            parser.error("unknown maker " + maker)
    print("damage classes known to fail, left out (VB_DAMAGE_KNOWN_FAILING replaces the list): %s" %
          ("" if args.known_failing else "none"))
    for damage_class in sorted(args.known_failing):
        print("    %-26s %s" % (damage_class, KNOWN_FAILING.get(damage_class, "named by VB_DAMAGE_KNOWN_FAILING")))
    sys.stdout.flush()
    damage = DamageSweep(args)
    jobs = [(seed, maker) for seed in sweep.parse_seeds(args.seeds) for maker in makers]
    failing = total = left_out = 0
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            futures = {pool.submit(damage.check, seed, maker): (seed, maker) for seed, maker in jobs}
            for future in concurrent.futures.as_completed(futures):
                seed, maker = futures[future]
                try:
                    variant, results = future.result()
                except Exception as failure:  # noqa: BLE001 - one broken check must not hide the others
                    variant, results = "the sweep failed", [("-", "-", [repr(failure)])]
                with damage.lock:
                    print("seed %-5d %-16s %s" % (seed, maker, variant))
                    for damage_class, what, problems in results:
                        total += 1
                        if problems is None:
                            left_out += 1
                            print("    %-26s known to fail, left out: %s" % (damage_class, what))
                            continue
                        failing += bool(problems)
                        print("    %-26s %-5s %s" % (damage_class, "FALSE" if problems else "ok", what))
                        for line in problems[:args.lines]:
                            print("        " + line)
                        if len(problems) > args.lines:
                            print("        ... %d more" % (len(problems) - args.lines))
                    sys.stdout.flush()
    finally:
        damage.stop()
    print("%d of %d damaged inputs judged false, %d left out as known to fail; work folder %s" % (
        failing, total, left_out, damage.work))
    if failing == 0:
        shutil.rmtree(damage.work, ignore_errors=True)
    return 1 if failing else 0


if __name__ == "__main__":
    sys.exit(main())

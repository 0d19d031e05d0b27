#!/usr/bin/env python3
"""Differential sweep: outside makers pack seeded trees, ztcmd extracts and lists them.

For every seed, scripts/sweep_tree.py writes a tree (names from the whole Unicode range, hard
links, sparse and zero-byte files, deep and long paths). Every maker packs it the way its own
users do (7z, zip, tar, xorriso, genisoimage -udf, mkntfs with ntfs-3g, mke2fs -d, mkfs.fat with
mcopy, wimlib-imagex); the seed also picks the maker's variant (method, format, block or
cluster size), which the verdict names. Then the real programs run as a user runs them, standard
input at its end so that any question fails the run:

    ztcmd extract IMAGE / -od OUT
    ztcmd list IMAGE / -r

and the result is judged against the tree, or, where the format or the maker cannot hold every
name, against the maker's own reading of what it wrote:
  - 7z, zip, tar: the tree with "\\" taken as a separator of item paths, as the archive
    library's bridge takes it (archives made on Windows use it); where a file and a folder come
    to share a path that way, the extraction must name what it left out there and exit
    non-zero, and the rest is compared (see ArchiveView);
  - ISO 9660/Joliet by xorriso: xorriso's extraction of the Joliet tree (`-read_fs norock`):
    Joliet names are at most 64 or 103 UCS-2 units, without characters beyond the BMP and
    without * / : ; ? \\;
  - UDF by genisoimage: 7z's extraction of the UDF volume, made from the tree with the names
    genisoimage cannot write (characters beyond the BMP) replaced (see for_genisoimage);
  - FAT by mcopy: mcopy's extraction of the volume, made from the tree with the names mtools
    cannot write replaced (see for_mtools);
  - tar as its makers' options write it (bsdtar's default pax, GNU tar --sparse with
    --format=gnu or posix in each sparse layout, `tar --delete` of a file that other names link
    to): the tree, less what ztcmd cannot give and must name instead (sparse files of the older
    pax layouts, links whose target is gone: see ArchiveView's left_out), the listing and the
    extraction then exiting non-zero; where --delete damaged the archive (GNU tar's own reading
    warns of a lone zero block), both must say that what follows is missing and exit non-zero;
  - NTFS by ntfs-3g, WIM by wimlib-imagex: the tree;
  - ext2/ext3 by mke2fs -d: the tree plus the volume's empty "lost+found";
  - what Linux tools store, from the tree with files of mode 0755 and symbolic links
    (sweep_tree.py --unix), each variant picked by the seed: `zip -ry` and `7z a -snl` (the
    tree); GNU tar with files changed and stored again by `-u` or `-r`, incremental by `-g`
    (level 0 or 1) or `-G`, and in `--format` gnu, oldgnu, ustar and posix (`tar -x`'s reading:
    of a path stored twice the copy it leaves, without the names ustar could not hold); in
    both, a symbolic link extracted as a plain file holding its target, which is what the
    archive library gives as the item's data; ISO images of Rock Ridge by `xorriso -as mkisofs
    -R` and `genisoimage -R`, alone or with `-J` (the tree the window shows: xorriso's reading of
    the Joliet tree, which holds no link of xorriso's and an empty file for each of
    genisoimage's, or, without Joliet, the ISO 9660 tree as isoinfo lists and extracts it, less
    a one-digit version, its links empty files).
    Their images are also converted (`ztcmd convert IMAGE -o out.zip` and `-o out.7z`): from an
    archive every item on a plain path keeps its mode and type as `unzip -Z` and `7z l -slt`
    list them, and its bytes, or its link target, as `unzip` and `7z x -snl` write them; from
    an image the conversion asks about the Rock Ridge records it cannot carry, writes nothing
    when nobody answers, and answered "y" writes the tree the window shows.
The extraction must exit 0 and be `diff -r`-equal to that reference; the listing must show
every folder of the reference with its entries, sizes and names (control characters escaped as
the listing escapes them), and nothing else.

The disk maker puts the FAT, NTFS and ext2/ext3 makers' volumes in an MBR disk (sfdisk),
primary or logical partitions in a seeded order, raw or converted by qemu-img to VHD (dynamic
or fixed), VMDK or VDI (dynamic or static); ztcmd, its input at an end, opens the first one,
and that maker's reference is the disk's.

Every image is then also packed (--packings: xz, gzip, bzip2, and alone in a tar) and must
extract and list as the plain image did: the same exit status, a `diff -r`-equal folder and the
same listing. VB_SWEEP_SEEDS and VB_SWEEP_PROFILE in the environment replace the seeds and the
profile (the test suite's runs made longer).

Each (seed, maker) gets one verdict line, "ok", "DIFFERENT" with the differences under it, or
"skipped" with the reason (a maker that cannot run here, such as ntfs-3g without FUSE). The exit
status is non-zero when any verdict is DIFFERENT. The files of the first differing verdicts
(--kept) stay in the work folder named at the end.

Usage: sweep.py [--bin DIR] [--makers a,b|plain|unix] [--packings a,b] [--profile small|full] [--jobs N] [--keep] SEEDS...
SEEDS are numbers or ranges (1-20). scripts/sweep.sh runs it on the build's programs.
"""

import argparse
import concurrent.futures
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sweep_tree  # noqa: E402

TOOL_TIMEOUT = 300
ENV_BASE = dict(os.environ, LC_ALL="C.UTF-8", TZ="UTC", MTOOLS_SKIP_CHECK="1")


class Unavailable(Exception):
    """The maker cannot run on this machine; the reason is shown as the verdict."""


class MakerFailed(Exception):
    """The maker itself refused the tree: a fault of the sweep, not of the reader."""


class MakerDamaged(Exception):
    """The maker wrote an archive its own reader finds damaged (GNU tar's --delete now and then
    leaves a zero block amid the members): ztcmd must not pass it for whole. Arguments: the
    image, the maker's complaint, the variant."""


def run(argv, cwd=None, check=True, env=None, input_bytes=b"", timeout=TOOL_TIMEOUT):
    done = subprocess.run(argv, cwd=cwd, input=input_bytes, capture_output=True, env=env or ENV_BASE,
                          timeout=timeout)
    if check and done.returncode != 0:
        raise MakerFailed("%s exited %d: %s" % (" ".join(argv[:3]), done.returncode,
                                                 text_of(done.stderr or done.stdout)[-800:]))
    return done


def text_of(data):
    return data.decode("utf-8", "backslashreplace")


def need(*tools):
    for tool in tools:
        if shutil.which(tool) is None:
            raise Unavailable("%s is not installed" % tool)


def tree_bytes(root):
    total = 0
    for folder, dirs, files in os.walk(root):
        total += 4096 * (len(dirs) + len(files))
        for name in files:
            total += os.lstat(os.path.join(folder, name)).st_size
    return total


# ---- trees as a maker can take them ----

def copy_tree(src, dest, rename):
    """Copies `src` to `dest` with every name passed through `rename` (hard links become copies);
    a name that the renaming makes equal to one already there (ignoring case) gets "_" added."""
    os.mkdir(dest)
    for name in sorted(os.listdir(src)):
        new = rename(name)
        taken = {sweep_tree.name_key(n) for n in os.listdir(dest)}
        while sweep_tree.name_key(new) in taken:
            new += "_"
        path = os.path.join(src, name)
        if os.path.isdir(path) and not os.path.islink(path):
            copy_tree(path, os.path.join(dest, new), rename)
        else:
            shutil.copyfile(path, os.path.join(dest, new))


def for_mtools(name):
    """mtools stores only the low 16 bits of a character beyond the BMP (an unpaired surrogate
    or another character); it takes U+3000 for a blank, storing "_\u30007" as the short name
    "_ 7" without a long name (which mcopy then reads back as "_"); and it stores a short mixed
    name such as "eÜ" as the short name "EÜ" flagged lower case, which reads back as "eü" on
    every system but mtools. The tree given to it holds none of these."""
    name = "".join("_" if ord(c) > 0xFFFF or c == "\u3000" else c for c in name)
    if len(name) <= 12 and any(ord(c) > 0x7F and c.lower() != c.upper() for c in name):
        name = "long name " + name  # too long for a short name: stored as a long name
    return name


class ArchiveView:
    """The tree as an archive document shows it: the archive library's bridge takes "\\" in an
    item path as a separator, as archives made on Windows use it, and drops empty, "." and ".."
    parts. So a file and a folder may come to share a path ("d\\" is a file "d" beside a folder
    "d"): the document lists both, and the extraction writes the one it meets first and names the
    other (or what lies in the folder) as not written, exiting non-zero (the README's "does not
    do"). A file whose own name is "." or ".." (after "\\" or "/"), or whose path holds no name
    at all, keeps its folders and is named after the archive's stem ("tree"), with "(2)", "(3)",
    ... past the names its folder holds. Which of several such files of one folder gets which of
    those names follows the archive's order, which the view does not know: where their contents
    differ, the extraction and the listing are judged on the names and the contents as a whole
    (see judge_unnamed)."""

    def __init__(self, src, stem="tree", left_out=(), absent=()):
        """`left_out`: files ztcmd cannot give and must name instead: the listing says "Not
        listed:", the extraction "Skipping", and both exit non-zero (see judge_left_out).
        `absent`: files that are not in the archive at all. Neither makes the folders its path
        names, when nothing else does."""
        self.left_out = set(left_out)
        absent = self.left_out | set(absent)
        self.folders = {()}
        self.files = {}  # path (tuple of names) -> the source file
        unnamed = {}  # folder path -> the source files named after the stem there
        for folder, dirs, files in os.walk(src):
            rel = os.path.relpath(folder, src)
            parts = [] if rel == "." else rel.split(os.sep)
            # A symbolic link is an item of its own, never the folder it may lead to.
            files = files + [d for d in dirs if os.path.islink(os.path.join(folder, d))]
            dirs = [d for d in dirs if not os.path.islink(os.path.join(folder, d))]
            for name in dirs + files:
                pieces = tuple(p for c in parts + [name] for p in c.split("\\") if p not in ("", ".", ".."))
                own = name.rstrip("\\").rsplit("\\", 1)[-1]
                if name in files and (not pieces or own in (".", "..")):
                    self.folders.update(pieces[:depth] for depth in range(1, len(pieces) + 1))
                    unnamed.setdefault(pieces, []).append(os.path.join(folder, name))
                    continue
                if not pieces:
                    continue  # a folder of dots and separators only is the archive's root
                if name in files and pieces in absent:
                    continue
                for depth in range(1, len(pieces)):
                    self.folders.add(pieces[:depth])
                if name in dirs:
                    self.folders.add(pieces)
                else:
                    self.files[pieces] = os.path.join(folder, name)
        self.unsure = {}  # folder path -> (the names, their source files) in no known order
        for folder, sources in sorted(unnamed.items()):
            held = {p[-1] for p in list(self.files) + list(self.folders) if p and p[:-1] == folder}
            names = []
            k = 1
            while len(names) < len(sources):
                name = stem if k == 1 else "%s(%d)" % (stem, k)
                if name not in held:
                    names.append(name)
                k += 1
            contents = {item_bytes(source) for source in sources}
            if len(contents) > 1:
                self.unsure[folder] = (names, sources)
            for name, source in zip(names, sorted(sources)):
                self.files[folder + (name,)] = source
        self.clashes = {path for path in self.files if path in self.folders}

    def unsure_paths(self):
        return {folder + (name,) for folder, (names, _) in self.unsure.items() for name in names}

    def judge_unnamed(self, out, shown):
        """The unnamed files of one folder whose order the view cannot tell: the extraction
        holds their names with their contents in some order, the listing their names with their
        sizes; both are then taken out of the comparison with the reference."""
        problems = []
        for folder, (names, sources) in self.unsure.items():
            written = []
            for name in names:
                target = os.path.join(out, *folder, name)
                written.append(file_bytes(target) if os.path.isfile(target) else None)
                if os.path.lexists(target) and not os.path.isdir(target):
                    os.unlink(target)
            if sorted(written, key=repr) != sorted((item_bytes(s) for s in sources), key=repr):
                problems.append("extract: the unnamed files of %r differ from their sources" % "/".join(folder))
            header = "\\" + "\\".join(escape_controls(p) for p in folder)
            rows = shown.get(header, set())
            listed = sorted(size for size, name in rows if name in names)
            if listed != sorted(str(os.lstat(s).st_size) for s in sources):
                problems.append("list %s: the unnamed files' sizes %s differ from their sources'" % (header, listed))
            shown[header] = {row for row in rows if row[1] not in names}
        return problems

    def write(self, dest):
        """The reference for the extraction; where a file and a folder clash, neither (see
        judge_clashes)."""
        os.mkdir(dest)
        unsure = self.unsure_paths()
        for path in sorted(self.folders):
            if path and not any(path[:depth] in self.clashes for depth in range(1, len(path) + 1)):
                os.makedirs(os.path.join(dest, *path), exist_ok=True)
        for path, source in self.files.items():
            if path not in unsure and not any(path[:depth] in self.clashes for depth in range(1, len(path) + 1)):
                write_item(source, os.path.join(dest, *path))

    def listing(self):
        """Folder header -> set of rows (size or <DIR>, name), as expected_listing gives them."""
        folders = {}
        for path in self.folders:
            if path:
                folders.setdefault(path[:-1], set()).add(("<DIR>", escape_controls(path[-1])))
        unsure = self.unsure_paths()
        for path, source in self.files.items():
            if path in unsure:
                continue  # judged by judge_unnamed
            folders.setdefault(path[:-1], set()).add((str(os.lstat(source).st_size), escape_controls(path[-1])))
        return {"\\" + "\\".join(escape_controls(p) for p in parts): rows for parts, rows in folders.items()}


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def item_bytes(path):
    """What extraction writes for a tree item: a file's bytes, or for a symbolic link of an
    archive its target as the bytes of a plain file (the README's "does not keep symbolic
    links")."""
    return os.fsencode(os.readlink(path)) if os.path.islink(path) else file_bytes(path)


def write_item(source, dest):
    with open(dest, "wb") as f:
        f.write(item_bytes(source))


SKIPPED = re.compile(r"^Skipping (.*) \.\.\.    .*$", re.M)


def judge_clashes(view, extract, out):
    """Where a file and a folder of the archive share a path: the extraction must name what it
    did not write there (nothing else) and exit non-zero; whatever it wrote there is removed
    before the comparison, which then holds for the rest."""
    problems = []
    output = text_of(extract.stdout + extract.stderr)
    named = SKIPPED.findall(output)
    clashes = {"/".join(escape_controls(p) for p in path) for path in view.clashes}
    left_out = {"/".join(escape_controls(p) for p in path) for path in view.left_out}
    for path in named:
        if path not in left_out and not any(path == c or path.startswith(c + "/") for c in clashes):
            problems.append("extract named %r, where no file and folder clash" % path)
    for clash in sorted(clashes):
        if not any(path == clash or path.startswith(clash + "/") for path in named):
            problems.append("extract did not name what it left out at the clash %r" % clash)
    if view.clashes and extract.returncode == 0:
        problems.append("extract exited 0 though a file and a folder clash")
    for path in sorted(left_out - set(named)):
        problems.append("extract did not name %r, which it cannot give" % path)
    if view.left_out and extract.returncode == 0:
        problems.append("extract exited 0 though it left out %d files" % len(view.left_out))
    for path in view.clashes:
        target = os.path.join(out, *path)
        if os.path.isdir(target) and not os.path.islink(target):
            shutil.rmtree(target)
        elif os.path.lexists(target):
            os.unlink(target)
    return problems


NOT_LISTED = re.compile(r"^Not listed: (.*) \.\.\.    .*$", re.M)


def judge_left_out(view, listed):
    """The listing names exactly the files the view leaves out, and exits non-zero."""
    problems = []
    named = set(NOT_LISTED.findall(text_of(listed.stdout)))
    left_out = {"/".join(escape_controls(p) for p in path) for path in view.left_out}
    for path in sorted(left_out - named):
        problems.append("list did not name %r, which it cannot give" % path)
    for path in sorted(named - left_out):
        problems.append("list named %r as not listed" % path)
    if listed.returncode == 0:
        problems.append("list exited 0 though it left out %d files" % len(view.left_out))
    return problems


# ---- the makers: each packs `src` into `work`/image and returns (image, reference, excluded,
# variant[, view]) ----
# `excluded` names root entries the volume adds by itself, left out of both comparisons; an
# archive maker adds the ArchiveView the reference was written from.

def make_7z(src, work, rng):
    need("7z")
    method = rng.choice(["LZMA2", "LZMA", "PPMd", "BZip2", "Deflate", "Copy"])
    solid = rng.choice(["on", "off"])
    image = os.path.join(work, "tree.7z")
    run(["7z", "a", "-bd", "-y", "-m0=" + method, "-ms=" + solid, image, "."], cwd=src)
    reference = os.path.join(work, "expected")
    view = ArchiveView(src)
    view.write(reference)
    return image, reference, (), "%s, solid %s" % (method, solid), view


def make_zip(src, work, rng):
    need("zip")
    level = rng.choice(["-0", "-1", "-6", "-9", "bzip2"])
    image = os.path.join(work, "tree.zip")
    options = ["-Z", "bzip2"] if level == "bzip2" else [level]
    run(["zip", "-r", "-q", "-y"] + options + [image, "."], cwd=src)
    reference = os.path.join(work, "expected")
    view = ArchiveView(src)
    view.write(reference)
    return image, reference, (), level, view


def make_tar(src, work, rng):
    need("tar")
    form = rng.choice(["gnu", "pax", "posix"])
    # Sparse entries of every format and layout are the tar-sparse maker's; here GNU tar's own.
    sparse = form == "gnu" and rng.choice([True, False])
    image = os.path.join(work, "tree.tar")
    run(["tar", "--format=" + form] + (["--sparse"] if sparse else []) + ["-cf", image, "-C", src, "."])
    reference = os.path.join(work, "expected")
    view = ArchiveView(src)
    view.write(reference)
    return image, reference, (), form + (", sparse" if sparse else ""), view


def make_xorriso(src, work, rng):
    need("xorriso")
    long_names = rng.choice([True, False])
    image = os.path.join(work, "tree.iso")
    run(["xorriso", "-as", "mkisofs", "-R", "-J"] + (["-joliet-long"] if long_names else []) +
        ["-o", image, src])
    reference = os.path.join(work, "joliet")
    run(["xorriso", "-read_fs", "norock", "-indev", image, "-osirrox", "on", "-extract", "/", reference])
    return image, reference, (), "Joliet names of %d units" % (103 if long_names else 64)


def for_genisoimage(name):
    """genisoimage cuts a UDF name at its first character beyond the BMP (leaving empty names)
    and writes control characters and * : ; ? \\ as "_" (so that two names may become one);
    7z, which reads the volume back, writes U+EF80..U+EFFF as single bytes and a blank name as
    "[]": the tree given to them holds none of these."""
    name = "".join("_" if ord(c) > 0xFFFF or 0xEF80 <= ord(c) <= 0xEFFF or ord(c) < 0x20 or c in "*:;?\\"
                   else c for c in name)
    return name + "_" if name.strip(" ") == "" else name


def make_genisoimage_udf(src, work, rng):
    need("genisoimage", "7z")
    given = os.path.join(work, "given")
    copy_tree(src, given, for_genisoimage)
    image = os.path.join(work, "tree.iso")
    # Without a Joliet tree beside it, 7z does not open the UDF volume.
    run(["genisoimage", "-quiet", "-udf", "-R", "-J", "-joliet-long", "-D", "-o", image, given])
    reference = os.path.join(work, "udf")
    os.mkdir(reference)
    run(["7z", "x", "-bd", "-y", "-tudf", "-o" + reference, image])
    return image, reference, (), "UDF, names within the BMP, read back by 7z"


def make_ntfs(src, work, rng):
    need("mkntfs", "ntfs-3g", "fusermount")
    if not os.path.exists("/dev/fuse"):
        raise Unavailable("ntfs-3g needs /dev/fuse")
    cluster = rng.choice([512, 1024, 4096, 8192])
    image = os.path.join(work, "tree.ntfs")
    with open(image, "wb") as f:
        f.truncate(max(16 << 20, 3 * tree_bytes(src)))
    run(["mkntfs", "-F", "-f", "-q", "-c", str(cluster), image])
    mount = os.path.join(work, "mnt")
    os.mkdir(mount)
    done = run(["ntfs-3g", image, mount], check=False)
    if done.returncode != 0:
        raise Unavailable("ntfs-3g could not mount: " + text_of(done.stderr).strip()[:200])
    try:
        run(["cp", "-a", src + "/.", mount])
    finally:
        run(["fusermount", "-u", mount], check=False)
    return image, src, (), "clusters of %d bytes" % cluster


def make_ext(src, work, rng):
    need("mke2fs")
    kind = rng.choice(["ext2", "ext3"])
    block = rng.choice([1024, 2048, 4096])
    inode = rng.choice([128, 256])
    image = os.path.join(work, "tree." + kind)
    size_kb = (2 * tree_bytes(src) + 4 * block * 1024) // 1024 + 2048
    run(["mke2fs", "-q", "-F", "-t", kind, "-b", str(block), "-I", str(inode), "-d", src, image, "%dk" % size_kb])
    return image, src, ("lost+found",), "%s, blocks of %d, inodes of %d" % (kind, block, inode)


def make_fat(src, work, rng):
    need("mkfs.fat", "mcopy")
    bits = rng.choice([12, 16, 32])
    need_kb = 2 * tree_bytes(src) // 1024 + 512
    size_kb = {12: max(need_kb, 1440), 16: max(need_kb, 20 * 1024), 32: max(need_kb, 40 * 1024)}[bits]
    if bits == 12 and size_kb > 16 * 1024:
        bits, size_kb = 16, max(need_kb, 20 * 1024)
    image = os.path.join(work, "tree.fat")
    run(["mkfs.fat", "-C", "-F", str(bits)] + (["-s", "1"] if bits == 32 else []) + [image, str(size_kb)])
    given = os.path.join(work, "given")
    copy_tree(src, given, for_mtools)
    # Short names in the code page ztcmd reads them in unless told otherwise.
    settings = os.path.join(work, "mtoolsrc")
    with open(settings, "w") as f:
        f.write("default_codepage=437\n")
    mtools = dict(ENV_BASE, MTOOLSRC=settings)
    # mcopy leaves out what it cannot name (and says so); the reference is what it kept. On a
    # few trees it never ends (spinning, deaf to SIGTERM).
    for name in sorted(os.listdir(given)):
        try:
            run(["mcopy", "-s", "-D", "o", "-i", image, os.path.join(given, name), "::"], check=False, env=mtools,
                timeout=60)
        except subprocess.TimeoutExpired:
            raise Unavailable("mcopy did not end within a minute on this tree (an mtools fault)")
    reference = os.path.join(work, "mcopy")
    os.mkdir(reference)
    run(["mcopy", "-s", "-n", "-i", image, "::*", reference], env=mtools)
    return image, reference, (), "FAT%d, names within the BMP, read back by mcopy" % bits


def make_wim(src, work, rng):
    need("wimlib-imagex")
    compress = rng.choice(["none", "XPRESS", "LZX"])
    image = os.path.join(work, "tree.wim")
    run(["wimlib-imagex", "capture", src, image, "--compress=" + compress])
    return image, src, (), "compression " + compress


# ---- tar as its makers' options write it: pax sparse files, hard links whose target is gone ----

def tar_item_path(name):
    """A tar member's name as the archive view keys it."""
    return tuple(p for c in name.split("/") for p in c.split("\\") if p not in ("", ".", ".."))


def pax_sparse_paths(image):
    """The members stored as sparse files of the older pax layouts (0.0, 0.1: the map in pax
    records), and the hard links to them: ztcmd names them and leaves them out (the README's
    "does not do"). Those of today's layout 1.0 (bsdtar's default for any file with holes, GNU
    tar's with --format=posix --sparse) it gives whole."""
    import tarfile
    sparse, links = set(), []
    with tarfile.open(image, "r:") as archive:
        for member in archive:
            headers = member.pax_headers
            if any(key.startswith("GNU.sparse.") for key in headers) and \
                    (headers.get("GNU.sparse.major"), headers.get("GNU.sparse.minor")) != ("1", "0"):
                # The real name; the stored one (and the pax path record, which tarfile lets
                # override it) is "GNUSparseFile.N/...", which GNU tar may cut short.
                sparse.add(tar_item_path(member.pax_headers.get("GNU.sparse.name", member.name)))
            elif member.islnk():
                links.append((tar_item_path(member.name), tar_item_path(member.linkname)))
    return sparse | {path for path, target in links if target in sparse}


def tar_view(src, image):
    return ArchiveView(src, left_out=pax_sparse_paths(image))


def make_bsdtar(src, work, rng):
    need("bsdtar")
    image = os.path.join(work, "tree.tar")
    run(["bsdtar", "-cf", image, "-C", src, "."])
    view = tar_view(src, image)
    reference = os.path.join(work, "expected")
    view.write(reference)
    return image, reference, (), "pax", view


def make_tar_sparse(src, work, rng):
    need("tar")
    form = rng.choice(["gnu", "posix", "posix 0.1", "posix 0.0"])
    image = os.path.join(work, "tree.tar")
    layout = ["--sparse-version=" + form.split()[1]] if " " in form else []
    run(["tar", "--format=" + form.split()[0], "--sparse"] + layout + ["-cf", image, "-C", src, "."])
    view = tar_view(src, image)
    reference = os.path.join(work, "expected")
    view.write(reference)
    return image, reference, (), "%s --sparse, %d files of an older layout named" % (form, len(view.left_out)), view


def make_tar_delete(src, work, rng):
    """GNU tar's --delete of a file that other names link to: those links have nothing to read
    and must be named and left out, not written empty."""
    import tarfile
    need("tar")
    form = rng.choice(["gnu", "pax", "posix"])
    image = os.path.join(work, "tree.tar")
    run(["tar", "--format=" + form, "-cf", image, "-C", src, "."])
    view = ArchiveView(src)
    linked = {}
    with tarfile.open(image, "r:") as archive:
        for member in archive:
            if member.islnk():
                linked.setdefault(member.linkname, []).append(tar_item_path(member.name))
    usable = sorted(name for name in linked if tar_item_path(name) in view.files and
                    tar_item_path(name) not in view.unsure_paths())
    if not usable:
        raise Unavailable("the tree holds no hard link whose target tar names plainly")
    target = rng.choice(usable)
    names = os.path.join(work, "delete.lst")
    with open(names, "wb") as f:
        f.write(os.fsencode(target) + b"\0")
    run(["tar", "--delete", "--no-wildcards", "--null", "-T", names, "-f", image])
    listed = run(["tar", "-tf", image], check=False)
    # GNU tar only warns of a lone zero block, with exit status 0.
    if listed.returncode != 0 or listed.stderr.strip():
        raise MakerDamaged(image, text_of(listed.stderr).strip()[-200:], form + ", --delete damaged the archive")
    view = ArchiveView(src, left_out=linked[target], absent=[tar_item_path(target)])
    reference = os.path.join(work, "expected")
    view.write(reference)
    return image, reference, (), "%s, %d links to a deleted file named" % (form, len(linked[target])), view


# ---- what Linux tools store: modes, symbolic links, Rock Ridge, tar's updates and formats ----
# These makers pack the tree with --unix (sweep_tree.py): files of mode 0755 and symbolic links.
# Each picks its variant by the seed, so that a few seeds reach every one.

def variant_of(rng, seed, variants):
    return variants[seed % len(variants)] if seed is not None else rng.choice(variants)


def make_zip_links(src, work, rng, seed=None):
    need("zip")
    image = os.path.join(work, "tree.zip")
    level = variant_of(rng, seed, ["-6", "-0"])
    run(["zip", "-ry", "-q", level, image, "."], cwd=src)
    return archive_of_tree(src, work, image, "zip -ry " + level)


def make_7z_links(src, work, rng, seed=None):
    need("7z")
    image = os.path.join(work, "tree.7z")
    method = variant_of(rng, seed, ["LZMA2", "Copy"])
    run(["7z", "a", "-bd", "-y", "-snl", "-m0=" + method, image, "."], cwd=src)
    return archive_of_tree(src, work, image, "7z a -snl, " + method)


def archive_of_tree(src, work, image, variant):
    view = ArchiveView(src)
    reference = os.path.join(work, "expected")
    view.write(reference)
    made = Made(image, reference, (), variant, view)
    made.modes_of = src
    return made


class Made(tuple):
    """A maker's (image, reference, excluded, variant[, view]), with what the conversion judge
    needs: `modes_of`, the folder whose items' modes, links and bytes every zip and 7z output must
    keep (the tree, or `tar -x`'s reading of a tar), and `rock_ridge`, set for an image whose
    Rock Ridge names and links a conversion cannot carry."""

    modes_of = None
    rock_ridge = False

    def __new__(cls, *fields):
        return super().__new__(cls, fields)


def iso_reference(image, work, joliet):
    """The tree as the window shows the image: its Joliet names where it has them (xorriso's
    reading of that tree alone), else its ISO 9660 names as isoinfo lists them less a one-digit
    version (a separator dot before it stays: "LINK.;1" is "LINK."). A symbolic link of the Rock
    Ridge records is there as what that tree holds: nothing in xorriso's Joliet tree, an empty
    file in genisoimage's and in every ISO 9660 tree; a folder Rock Ridge moved below
    RR_MOVED is there, and an empty file where it stood."""
    reference = os.path.join(work, "joliet" if joliet else "iso9660")
    if joliet:
        run(["xorriso", "-read_fs", "norock", "-indev", image, "-osirrox", "on", "-extract", "/", reference])
        return reference
    os.mkdir(reference)
    listing = run(["isoinfo", "-l", "-i", image])
    folder = None
    for line in text_of(listing.stdout).split("\n"):
        if line.startswith("Directory listing of /"):
            folder = line[len("Directory listing of /"):].rstrip("/")
            continue
        row = ISOINFO_ROW.match(line)
        if folder is None or not row or row.group(2) in (".", ".."):
            continue
        stored = row.group(2)
        name = re.sub(r";\d$", "", stored)
        target = os.path.join(reference, *folder.split("/"), name) if folder else os.path.join(reference, name)
        if row.group(1) == "d":
            os.makedirs(target, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(run(["isoinfo", "-i", image, "-x", "/" + (folder + "/" if folder else "") + stored]).stdout)
    return reference


ISOINFO_ROW = re.compile(r"^([-d])[-rwxsStT]{9}.*\] +(\S+) ?$")


def make_xorriso_rr(src, work, rng, seed=None):
    need("xorriso", "isoinfo")
    joliet = variant_of(rng, seed, [False, True])
    image = os.path.join(work, "tree.iso")
    run(["xorriso", "-as", "mkisofs", "-R"] + (["-J"] if joliet else []) + ["-o", image, src])
    made = Made(image, iso_reference(image, work, joliet), (), "xorriso -R" + (" -J" if joliet else ""))
    made.rock_ridge = True
    return made


def for_genisoimage_joliet(name):
    """genisoimage writes a Joliet name of a character beyond the BMP, or cut at 64 units into
    one another name's cut also gives, as it pleases (or fails: "Joliet tree sort failed"): the
    tree given to it holds names within the BMP whose first 64 units differ."""
    name = "".join("_" if ord(c) > 0xFFFF else c for c in name)
    return name + "_" if name.strip(" ") == "" else name


def copy_for_genisoimage(src, dest):
    """`src` with names genisoimage's Joliet tree keeps apart, its links and modes as they were."""
    os.mkdir(dest)
    taken = set()
    for name in sorted(os.listdir(src)):
        new = for_genisoimage_joliet(name)
        while new[:64].casefold() in taken:
            new = "_" + new
        taken.add(new[:64].casefold())
        path, target = os.path.join(src, name), os.path.join(dest, new)
        if os.path.islink(path):
            os.symlink(os.readlink(path), target)
        elif os.path.isdir(path):
            copy_for_genisoimage(path, target)
        else:
            shutil.copy2(path, target)


def make_genisoimage_rr(src, work, rng, seed=None):
    need("genisoimage", "xorriso", "isoinfo")
    joliet = variant_of(rng, seed, [False, True])
    given = os.path.join(work, "given")
    copy_for_genisoimage(src, given)
    image = os.path.join(work, "tree.iso")
    try:
        run(["genisoimage", "-quiet", "-R"] + (["-J"] if joliet else []) + ["-o", image, given], timeout=120)
    except subprocess.TimeoutExpired:
        # (It spins on some trees of the full profile, deep chains moved below RR_MOVED.)
        raise Unavailable("genisoimage did not end within two minutes on this tree (a genisoimage fault)")
    made = Made(image, iso_reference(image, work, joliet), (), "genisoimage -R" + (" -J" if joliet else ""))
    made.rock_ridge = True
    return made


def tar_c_quoted(text):
    """A name GNU tar printed with --quoting-style=c, as Python's tarfile decodes names."""
    raw, i = bytearray(), 0
    escapes = {"n": 10, "t": 9, "r": 13, "a": 7, "b": 8, "f": 12, "v": 11, "\\": 92, '"': 34, "?": 63}
    while i < len(text):
        if text[i] != "\\":
            raw += text[i].encode("utf-8", "surrogateescape")
            i += 1
        elif text[i + 1] in "01234567":
            raw.append(int(text[i + 1:i + 4], 8))
            i += 4
        else:
            raw.append(escapes[text[i + 1]])
            i += 2
    return raw.decode("utf-8", "surrogateescape")


def tar_listed_links(image):
    """Every member's path in order, each hard link with its target's, as GNU tar lists them:
    Python's tarfile misreads the old GNU headers of an incremental dump."""
    done = run(["tar", "-tvf", image, "--quoting-style=c"], check=False)
    members = []
    for line in done.stdout.decode("utf-8", "surrogateescape").splitlines():
        quoted = re.findall(r'"((?:[^"\\]|\\.)*)"', line)
        if not quoted:
            continue
        target = quoted[1] if line.startswith("h") and len(quoted) == 2 and ' link to "' in line else None
        members.append((tar_item_path(tar_c_quoted(quoted[0])), None if target is None else tar_item_path(tar_c_quoted(target))))
    return members


def tar_reading(image, work):
    """What `tar -x` leaves of `image` (as root, with the modes stored): the folder the
    extraction, the listing and every conversion are judged by, and the hard links it cannot
    make because their target is no member before them (ustar leaves out a name longer than it
    holds, and so the data of the names linked to it): ztcmd names them and writes nothing for
    them."""
    seen, orphans = set(), []
    for path, target in tar_listed_links(image):
        if target is not None and target not in seen:
            orphans.append(path)
        seen.add(path)
    out = os.path.join(work, "tar-x")
    os.mkdir(out)
    done = run(["tar", "-xf", image, "-C", out], check=False)
    if done.returncode != 0 and not (orphans and done.returncode == 2):
        raise MakerFailed("tar -x exited %d: %s" % (done.returncode, text_of(done.stderr)[-800:]))
    return out, orphans


def tar_of_reading(image, work, variant):
    reading, orphans = tar_reading(image, work)
    view = ArchiveView(reading, left_out=orphans)
    reference = os.path.join(work, "expected")
    view.write(reference)
    made = Made(image, reference, (), variant, view)
    made.modes_of = reading
    return made


def plain_files(src):
    """Files of the tree with one name (no hard link) and no backslash in their path."""
    found = []
    for folder, dirs, files in os.walk(src):
        for name in files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, src)
            if not os.path.islink(path) and os.lstat(path).st_nlink == 1 and "\\" not in rel:
                found.append(rel)
    return sorted(found)


def make_tar_update(src, work, rng, seed=None):
    """GNU tar -u or -r after a few files changed: one path twice in the archive, the newer copy
    (of another size and mode) last, which `tar -x` leaves."""
    need("tar")
    mode = variant_of(rng, seed, ["-u", "-r"])
    image = os.path.join(work, "tree.tar")
    run(["tar", "--format=gnu", "-cf", image, "-C", src, "."])
    changed = os.path.join(work, "changed")
    shutil.copytree(src, changed, symlinks=True)
    files = plain_files(changed)
    picked = rng.sample(files, min(len(files), 3))
    for rel in picked:
        path = os.path.join(changed, rel)
        with open(path, "ab") as f:
            f.write(b"a newer copy, appended by tar %s\n" % mode.encode())
        os.chmod(path, 0o755 if os.stat(path).st_mode & 0o111 == 0 else 0o600)
        later = os.stat(path).st_mtime + 100
        os.utime(path, (later, later))
    names = os.path.join(work, "update.lst")
    with open(names, "wb") as f:
        f.write(b"".join(b"./" + os.fsencode(rel) + b"\0" for rel in picked))
    run(["tar", mode, "-f", image, "-C", changed, "--no-wildcards", "--null", "-T", names])
    return tar_of_reading(image, work, "tar %s of %d changed files" % (mode, len(picked)))


def make_tar_incremental(src, work, rng, seed=None):
    """GNU tar -g (a snapshot file; now and then the level-1 dump after a change) or -G (the old
    incremental format): folders stored with the names they held, times in the old GNU header."""
    need("tar")
    mode = variant_of(rng, seed, ["-g level 1", "-G", "-g"])
    image = os.path.join(work, "tree.tar")
    if mode == "-G":
        run(["tar", "-G", "-cf", image, "-C", src, "."])
        return tar_of_reading(image, work, "tar -G")
    snapshot = os.path.join(work, "tree.snar")
    base = os.path.join(work, "level0.tar" if mode != "-g" else "tree.tar")
    run(["tar", "-g", snapshot, "-cf", base, "-C", src, "."])
    if mode == "-g":
        return tar_of_reading(image, work, "tar -g")
    changed = os.path.join(work, "changed")
    shutil.copytree(src, changed, symlinks=True)
    files = plain_files(changed)
    for rel in rng.sample(files, min(len(files), 2)):
        with open(os.path.join(changed, rel), "ab") as f:
            f.write(b"changed before the level-1 dump\n")
    with open(os.path.join(changed, "added after level 0.txt"), "w") as f:
        f.write("new in level 1\n")
    # tar decides by inode change times, which a copy has new: all of it is dumped again, but the
    # folders' records say what each held at level 1.
    run(["tar", "-g", snapshot, "-cf", image, "-C", changed, "."])
    return tar_of_reading(image, work, "tar -g, level 1")


def make_tar_format(src, work, rng, seed=None):
    """GNU tar in each --format: ustar leaves out names it cannot hold (tar says so and exits 2),
    `tar -x`'s reading is the reference."""
    need("tar")
    form = variant_of(rng, seed, ["gnu", "oldgnu", "ustar", "posix"])
    image = os.path.join(work, "tree.tar")
    done = run(["tar", "--format=" + form, "-cf", image, "-C", src, "."], check=False)
    if done.returncode not in (0, 2) or not os.path.exists(image):
        raise MakerFailed("tar --format=%s exited %d: %s" % (form, done.returncode, text_of(done.stderr)[-400:]))
    left = len([line for line in text_of(done.stderr).split("\n") if "not dumped" in line])
    return tar_of_reading(image, work, "tar --format=%s%s" % (form, ", %d names not dumped" % left if left else ""))


# ---- conversions of what Linux tools store, judged by the outside readers ----

def plain_path(parts):
    """A path every judge names alike: no control character, no backslash, no name of dots."""
    return all(p not in ("", ".", "..") and "\\" not in p and escape_controls(p) == p for p in parts)


def unix_items(root, view):
    """Path (tuple) -> (mode string as `ls -l` gives it, a link's target or a file's bytes, None
    for a folder) of every item of `root` on a plain path the archive view keeps as it is."""
    import stat
    items = {}
    skipped = view.clashes | view.unsure_paths() if view is not None else set()
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        parts = () if rel == "." else tuple(rel.split(os.sep))
        for name in dirs + files:
            path = parts + (name,)
            if not plain_path(path) or any(path[:depth] in skipped for depth in range(1, len(path) + 1)):
                continue
            full = os.path.join(folder, name)
            info = os.lstat(full)
            data = os.readlink(full) if stat.S_ISLNK(info.st_mode) else None if stat.S_ISDIR(info.st_mode) else file_bytes(full)
            items[path] = (stat.filemode(info.st_mode), data)
    return items


UNZIP_ROW = re.compile(r"^([-dl?][-rwxsStT]{9})\s+\S+\s+\S+\s+\d+\s+\S+\s+\S+\s+\S+\s+\S+ (.*)$")


def listed_modes(archive):
    """Path (tuple) -> mode string, as `unzip -Z` lists a zip and `7z l -slt` a 7z."""
    modes = {}
    if archive.endswith(".zip"):
        for line in text_of(run(["unzip", "-Z", archive], check=False).stdout).split("\n"):
            match = UNZIP_ROW.match(line)
            if match:
                modes[tuple(p for p in match.group(2).split("/") if p)] = match.group(1)
        return modes
    path = None
    for line in text_of(run(["7z", "l", "-slt", archive], check=False).stdout).split("\n"):
        if line.startswith("Path = "):
            path = tuple(p for p in line[len("Path = "):].split("/") if p)
        elif line.startswith("Attributes = ") and path is not None:
            words = line.split()
            modes[path] = words[-1] if len(words) > 3 or re.match(r"^[-dl][-rwxsStT]{9}$", words[-1]) else "(no mode) " + " ".join(words[2:])
    return modes


def unpack(archive, dest):
    """The outside reader's extraction of a zip or 7z output, links made as links (-snld20: also those that point out of
    the folder or through another link, which 7z otherwise refuses): a zip by unzip (-^ keeps the control characters of names), or by 7z where unzip's path buffer is too
    short for a path ("mapname: conversion of ... failed")."""
    os.mkdir(dest)
    if archive.endswith(".zip"):
        done = run(["unzip", "-qq", "-^", "-o", archive, "-d", dest], check=False)
        if done.returncode == 0 or b"mapname:" not in done.stdout + done.stderr:
            return done
        shutil.rmtree(dest)
        os.mkdir(dest)
    return run(["7z", "x", "-bd", "-y", "-snl", "-snld20", "-o" + dest, archive], check=False)


def judge_output(output, items):
    """Every item keeps its mode and type in the listing, and its bytes (a link its target) in
    the outside reader's extraction."""
    problems = []
    name = os.path.basename(output)
    modes = listed_modes(output)
    out = output + ".unpacked"
    done = unpack(output, out)
    if done.returncode != 0:
        problems.append("%s: the outside reader's extraction exited %d: %s" % (name, done.returncode, text_of(done.stdout + done.stderr)[-300:]))
    for path, (mode, data) in sorted(items.items()):
        shown = "/".join(path)
        if path not in modes:
            problems.append("%s: %r is not listed" % (name, shown))
            continue
        if modes[path] != mode:
            problems.append("%s: %r is listed %s, the source's %s" % (name, shown, modes[path], mode))
        target = os.path.join(out, *path)
        if data is None or not os.path.lexists(target):
            continue
        if mode.startswith("l"):
            # 7z roots an absolute target in the folder it extracts to
            made = data if not (output.endswith(".7z") and data.startswith("/")) else out + data
            if not os.path.islink(target) or os.readlink(target) != made:
                problems.append("%s: %r unpacks not as a link to %r" % (name, shown, data))
        elif os.path.islink(target) or not os.path.isfile(target) or file_bytes(target) != data:
            problems.append("%s: %r unpacks with other bytes than the source's" % (name, shown))
    shutil.rmtree(out, ignore_errors=True)
    return problems


ROCK_RIDGE_QUESTION = "Rock Ridge records"


def judge_conversions(ztcmd, made, view, work, env):
    """`ztcmd convert IMAGE -o out.zip` and `-o out.7z`. From an archive: every item on a plain
    path keeps its mode and type (`unzip -Z`, `7z l -slt`), a link stays a link to its target and
    a file keeps the bytes `tar -x` or the tree gives (`unzip`, `7z x -snl`). From an image whose
    Rock Ridge records hold links and names the output cannot carry: the conversion asks first;
    with its input at an end it writes nothing and exits non-zero, and answered "y" it writes the
    tree the window shows (the reference)."""
    problems = []
    for kind in (".zip", ".7z"):
        output = os.path.join(work, "converted" + kind)
        if made.rock_ridge:
            refused = run([ztcmd, "convert", made[0], "-o", output], check=False, env=env)
            said = text_of(refused.stdout + refused.stderr)
            if refused.returncode == 0 or os.path.exists(output) or ROCK_RIDGE_QUESTION not in said:
                problems.append("convert to %s with nobody to answer: exit %d, %s, %s" % (
                    kind, refused.returncode, "an output written" if os.path.exists(output) else "nothing written",
                    "asked about Rock Ridge" if ROCK_RIDGE_QUESTION in said else "no Rock Ridge question"))
            if os.path.exists(output):
                os.unlink(output)
            accepted = run([ztcmd, "convert", made[0], "-o", output], check=False, env=env, input_bytes=b"y\n")
            if accepted.returncode != 0 or not os.path.exists(output):
                problems.append("convert to %s answered y: exit %d: %s" % (kind, accepted.returncode, text_of(accepted.stdout)[-300:]))
                continue
            out = output + ".unpacked"
            unpack(output, out)
            diff = run(["diff", "-r", "--no-dereference", made[1], out], check=False)
            problems += ["%s: diff: %s" % (kind, line) for line in text_of(diff.stdout + diff.stderr).split("\n") if line]
            shutil.rmtree(out, ignore_errors=True)
            continue
        converted = run([ztcmd, "convert", made[0], "-o", output], check=False, env=env)
        if not os.path.exists(output):
            problems.append("convert to %s exited %d and wrote nothing: %s" % (kind, converted.returncode, text_of(converted.stdout)[-300:]))
            continue
        problems += judge_output(output, unix_items(made.modes_of, view))
    return problems


# ---- disks: MBR partitions holding the file systems above, in virtual-disk containers ----

# The MBR type byte of each partition maker's volume.
PARTITION_TYPES = {"fat": {12: 0x01, 16: 0x06, 32: 0x0C}, "ntfs": 0x07, "ext": 0x83}
DISK_CONTAINERS = {"raw": None, "vhd": ["-O", "vpc"], "vhd fixed": ["-O", "vpc", "-o", "subformat=fixed"],
                   "vmdk": ["-O", "vmdk"], "vdi": ["-O", "vdi"], "vdi static": ["-O", "vdi", "-o", "static=on"]}


def small_tree(work):
    """What the partitions after the first hold: they are listed, not read."""
    root = os.path.join(work, "small")
    os.makedirs(os.path.join(root, "d"))
    with open(os.path.join(root, "d", "f.txt"), "w") as f:
        f.write("other partition\n")
    return root


def make_disk(src, work, rng):
    """An MBR disk whose partitions hold FAT, NTFS and ext2/ext3 volumes, primary or logical (in
    an extended partition), in a seeded order, raw or converted by qemu-img to VHD, VMDK or VDI.
    ztcmd, with its standard input at its end, opens the first partition whose file system it
    reads: the first one, which holds the tree; its maker's reference is the disk's."""
    return partitioned_disk(src, work, rng, rng.sample(["fat", "ntfs", "ext"], 3), 0)[:4]


def partitioned_disk(src, work, rng, order, holder):
    """A disk of volumes made by the makers named in `order`, the one at `holder` holding the
    tree and the others a small one; (image, reference, excluded, variant, the holder's
    partition as sfdisk lists it, from 0)."""
    need("sfdisk", "qemu-img")
    logical = rng.choice([True, False])
    container = rng.choice(sorted(DISK_CONTAINERS))
    volumes = []  # (maker, image, type byte)
    held = None
    for number, name in enumerate(order):
        sub = os.path.join(work, "part%d" % number)
        os.makedirs(sub)
        try:
            made = MAKERS[name](src if number == holder else small_tree(sub), sub, rng)
        except Unavailable:
            if number == holder:
                raise
            continue
        kind = PARTITION_TYPES[name]
        if name == "fat":
            kind = kind[int(re.search(r"FAT(\d+)", made[3]).group(1))]
        if number == holder:
            held = (made, len(volumes))
        volumes.append((name, made[0], kind))
    # Each volume starts on a MiB; a logical one has its extended boot record a MiB before it.
    rows = []
    start = 4096 if logical else 2048
    for _, volume, kind in volumes:
        sectors = (os.path.getsize(volume) + 511) // 512
        rows.append("%d,%d,%x" % (start, sectors, kind))
        start += (sectors + 2047) // 2048 * 2048 + (2048 if logical else 0)
    script = ["label: dos"] + (["2048,%d,5" % (start - 2048)] if logical else []) + rows
    raw = os.path.join(work, "disk.img")
    with open(raw, "wb") as f:
        f.truncate((start + 2048) * 512)
    run(["sfdisk", "-q", raw], input_bytes=("\n".join(script) + "\n").encode())
    layout = run(["sfdisk", "-J", raw])
    parts = [p for p in json.loads(text_of(layout.stdout))["partitiontable"]["partitions"] if p["type"] not in ("5", "f")]
    for (_, volume, _), part in zip(volumes, parts):
        run(["dd", "if=" + volume, "of=" + raw, "bs=512", "seek=%d" % part["start"], "conv=notrunc", "status=none"])
        os.unlink(volume)
    image = raw
    if DISK_CONTAINERS[container]:
        image = os.path.join(work, "disk." + container.split()[0])
        run(["qemu-img", "convert"] + DISK_CONTAINERS[container] + [raw, image])
        os.unlink(raw)
    made, index = held
    variant = "%s disk, %s partitions %s; volume %d: %s" % (container, "logical" if logical else "primary",
                                                          "/".join(v[0] for v in volumes), index + 1, made[3])
    return image, made[1], made[2], variant, index


# ---- packings: each image also inside a compressed stream and alone in a tar ----

PACKINGS = {
    "xz": (".xz", ["xz", "-T1", "-1", "-k", "-f"]),
    "gz": (".gz", ["gzip", "-1", "-k", "-f"]),
    "bz2": (".bz2", ["bzip2", "-1", "-k", "-f"]),
    "tar": (".tar", None),
}


def pack_image(image, packing):
    suffix, command = PACKINGS[packing]
    if command is None:
        packed = os.path.join(os.path.dirname(image), "alone" + suffix)
        run(["tar", "-cf", packed, "-C", os.path.dirname(image), os.path.basename(image)])
        return packed
    run(command + [image])
    return image + suffix


def check_packings(sweep, packings, image, out, extract, work, env, excluded):
    """The image packed each way must list and extract as the plain image did: the same exit
    status, a `diff -r`-equal folder and the same listing."""
    problems = []
    listed = run([sweep.ztcmd, "list", image, "/", "-r"], check=False, env=env)
    plain_listing = parse_listing(text_of(listed.stdout), excluded)
    for packing in packings:
        try:
            packed = pack_image(image, packing)
        except (MakerFailed, subprocess.TimeoutExpired) as failure:
            problems.append("%s: packing failed: %s" % (packing, failure))
            continue
        target = os.path.join(work, "out-" + packing)
        got = run([sweep.ztcmd, "extract", packed, "/", "-od", target], check=False, env=env)
        if not os.path.isdir(target):
            os.mkdir(target)
        if got.returncode != extract.returncode:
            problems.append("%s: extract exited %d, the plain image's %d: %s" % (
                packing, got.returncode, extract.returncode, text_of(got.stdout + got.stderr)[-400:]))
        diff = run(["diff", "-r", "--no-dereference", out, target], check=False)
        if diff.returncode != 0:
            problems += ["%s: diff: %s" % (packing, line) for line in text_of(diff.stdout + diff.stderr).split("\n") if line]
        shown = run([sweep.ztcmd, "list", packed, "/", "-r"], check=False, env=env)
        if shown.returncode != listed.returncode:
            problems.append("%s: list exited %d, the plain image's %d: %s" % (
                packing, shown.returncode, listed.returncode, text_of(shown.stdout + shown.stderr)[-400:]))
        problems += ["%s: %s" % (packing, p) for p in
                     compare_listing(plain_listing, parse_listing(text_of(shown.stdout), excluded))]
        shutil.rmtree(target, ignore_errors=True)
        if packed != image:
            os.unlink(packed)
    return problems


MAKERS = {
    "7z": make_7z,
    "zip": make_zip,
    "tar": make_tar,
    "xorriso": make_xorriso,
    "genisoimage-udf": make_genisoimage_udf,
    "ntfs": make_ntfs,
    "ext": make_ext,
    "fat": make_fat,
    "wim": make_wim,
    "bsdtar": make_bsdtar,
    "tar-sparse": make_tar_sparse,
    "tar-delete": make_tar_delete,
    "disk": make_disk,
    "zip-links": make_zip_links,
    "7z-links": make_7z_links,
    "xorriso-rr": make_xorriso_rr,
    "genisoimage-rr": make_genisoimage_rr,
    "tar-update": make_tar_update,
    "tar-incremental": make_tar_incremental,
    "tar-format": make_tar_format,
}
# The makers of what Linux tools store: they pack the tree with its modes and symbolic links, take
# the seed (which picks their variant), and their images are also converted (judge_conversions).
UNIX_MAKERS = ("zip-links", "7z-links", "xorriso-rr", "genisoimage-rr", "tar-update", "tar-incremental", "tar-format")
# Names --makers also takes: the makers of the plain tree, and those of what Linux tools store.
MAKER_GROUPS = {"plain": [m for m in MAKERS if m not in UNIX_MAKERS], "unix": list(UNIX_MAKERS)}


# ---- what ztcmd must show ----

def escape_controls(name):
    return "".join("\\x%02x" % ord(c) if ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F else c for c in name)


def expected_listing(reference, excluded):
    """Folder header -> set of rows (size or <DIR>, name), for every folder with entries."""
    folders = {}
    for folder, dirs, files in os.walk(reference):
        rel = os.path.relpath(folder, reference)
        parts = [] if rel == "." else rel.split(os.sep)
        if parts and parts[0] in excluded:
            continue
        rows = set()
        for name in dirs:
            if not (not parts and name in excluded):
                rows.add(("<DIR>", escape_controls(name)))
        for name in files:
            rows.add((str(os.lstat(os.path.join(folder, name)).st_size), escape_controls(name)))
        if rows:
            folders["\\" + "\\".join(escape_controls(p) for p in parts)] = rows
    return folders


ROW = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d {2,}(<DIR>|\d[\d,.']*|unknown)  ")


def parse_listing(text, excluded):
    folders = {}
    rows = None
    for line in text.split("\r\n"):
        if line.startswith("Objects in ") and line.endswith(":"):
            header = line[len("Objects in "):-1]
            rows = folders.setdefault(header, set())
            continue
        match = ROW.match(line)
        if rows is None or not match:
            continue
        size = match.group(1)
        name = line[40:] if len(line) > 40 else line[match.end():].lstrip()
        if size != "<DIR>":
            size = re.sub(r"[,.' ]", "", size)
        rows.add((size, name))
    for name in excluded:
        folders.get("\\", set()).discard(("<DIR>", name))
        for header in [h for h in folders if h.startswith("\\" + name)]:
            del folders[header]
    return {h: r for h, r in folders.items() if r}


def compare_listing(expected, shown):
    problems = []
    for header in sorted(set(expected) | set(shown)):
        want, got = expected.get(header, set()), shown.get(header, set())
        for size, name in sorted(want - got):
            problems.append("list %s: missing %s %r" % (header, size, name))
        for size, name in sorted(got - want):
            problems.append("list %s: extra %s %r" % (header, size, name))
    return problems


def find_programs(bin_dir, who):
    """(ztcmd, the main program) in the build's bin folder; ends the run when one is missing."""
    found = tuple(os.path.join(os.path.abspath(bin_dir), name) for name in ("ztcmd", "velmorabinder"))
    for path in found:
        if not os.access(path, os.X_OK):
            sys.exit("%s: %s is missing: build the programs first" % (who, path))
    return found


def program_env(work, program, **extra):
    """The environment the programs run in for work in `work`: its own runtime and settings
    folders, so that runs side by side share no drive service and no settings."""
    runtime = os.path.join(work, "run")
    config = os.path.join(work, "config")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    os.makedirs(config, exist_ok=True)
    return dict(ENV_BASE, XDG_RUNTIME_DIR=runtime, VELMORABINDER_CONFIG_DIR=config,
                VELMORABINDER_PROGRAM=program, **extra)


class SeedTrees:
    """The seeded source trees of a run, each written once, when a maker first asks for it."""

    def __init__(self, work, profile):
        self.work = work
        self.profile = profile
        self.trees = {}
        self.lock = threading.Lock()

    def source(self, seed, unix=False):
        """The seed's tree; with `unix`, the tree with its modes and symbolic links."""
        with self.lock:
            if (seed, unix) not in self.trees:
                root = os.path.join(self.work, "seed%d" % seed, "src-unix" if unix else "src")
                sweep_tree.write_tree(seed, root, self.profile, unix)
                self.trees[seed, unix] = root
            return self.trees[seed, unix]


class Sweep:
    def __init__(self, args):
        self.ztcmd, self.program = find_programs(args.bin, "sweep")
        self.profile = args.profile
        self.packings = [p for p in args.packings.split(",") if p]
        self.keep = args.keep
        self.kept_limit = args.kept
        self.kept_differences = 0
        self.work = args.work or tempfile.mkdtemp(prefix="vb-sweep-")
        self.print_lock = threading.Lock()
        self.trees = SeedTrees(self.work, self.profile)

    def source(self, seed):
        return self.trees.source(seed)

    def keep_difference(self):
        """Whether the files of one more differing verdict are kept (the first --kept ones)."""
        with self.print_lock:
            self.kept_differences += 1
            return self.kept_differences <= self.kept_limit

    def ztcmd_env(self, work):
        return program_env(work, self.program)

    def check(self, seed, maker):
        work = os.path.join(self.work, "seed%d" % seed, maker)
        os.makedirs(work)
        rng = random.Random("%d/%s" % (seed, maker))
        unix = maker in UNIX_MAKERS
        src = self.trees.source(seed, unix)
        try:
            made = MAKERS[maker](src, work, rng, seed) if unix else MAKERS[maker](src, work, rng)
        except Unavailable as reason:
            return "skipped", str(reason), []
        except (MakerFailed, subprocess.TimeoutExpired) as failure:
            return "DIFFERENT", "the maker failed", [str(failure)]
        except MakerDamaged as damaged:
            return self.check_damaged(work, *damaged.args)
        image, reference, excluded, variant = made[:4]
        view = made[4] if len(made) > 4 else None
        env = self.ztcmd_env(work)
        out = os.path.join(work, "out")
        problems = []
        extract = run([self.ztcmd, "extract", image, "/", "-od", out], check=False, env=env)
        if not os.path.isdir(out):
            os.mkdir(out)
        # (The packings judge the stream around an image, which the makers above reach already.)
        if self.packings and not unix:  # before the judges below take what they judged out of `out`
            problems += check_packings(self, self.packings, image, out, extract, work, env, excluded)
        clashing = view is not None and (view.clashes or view.left_out)
        if clashing:
            problems += judge_clashes(view, extract, out)
        elif extract.returncode != 0:
            problems.append("extract exited %d: %s" % (extract.returncode, text_of(extract.stdout + extract.stderr)[-600:]))
        listed = run([self.ztcmd, "list", image, "/", "-r"], check=False, env=env)
        if view is not None and view.left_out:
            problems += judge_left_out(view, listed)
        elif listed.returncode != 0:
            problems.append("list exited %d: %s" % (listed.returncode, text_of(listed.stdout + listed.stderr)[-600:]))
        shown = parse_listing(text_of(listed.stdout), excluded)
        if view is not None:
            problems += view.judge_unnamed(out, shown)
        diff = run(["diff", "-r", "--no-dereference"] + ["--exclude=" + e for e in excluded] + [reference, out],
                   check=False)
        if diff.returncode != 0:
            problems += ["diff: " + line for line in text_of(diff.stdout + diff.stderr).split("\n") if line]
        expected = view.listing() if view is not None else expected_listing(reference, excluded)
        problems += compare_listing(expected, shown)
        if unix:
            problems += judge_conversions(self.ztcmd, made, view, work, env)
        if not self.keep and (not problems or not self.keep_difference()):
            shutil.rmtree(work)
        return ("DIFFERENT" if problems else "ok"), variant, problems

    def check_damaged(self, work, image, complaint, variant):
        """An archive its maker's own reader finds damaged: the listing and the extraction must
        say what is missing and exit non-zero."""
        env = self.ztcmd_env(work)
        problems = []
        listed = run([self.ztcmd, "list", image, "/", "-r"], check=False, env=env)
        extract = run([self.ztcmd, "extract", image, "/", "-od", os.path.join(work, "out")], check=False, env=env)
        for name, done, word in (("list", listed, "Not listed: "), ("extract", extract, "Skipping ")):
            if done.returncode == 0 or word not in text_of(done.stdout):
                problems.append("%s of an archive the maker's reader finds damaged (%s) exited %d naming nothing"
                                % (name, complaint, done.returncode))
        if not self.keep and (not problems or not self.keep_difference()):
            shutil.rmtree(work)
        return ("DIFFERENT" if problems else "ok"), variant, problems

    def report(self, seed, maker, verdict, detail, problems, limit):
        with self.print_lock:
            print("seed %-5d %-16s %-9s %s" % (seed, maker, verdict, detail))
            for line in problems[:limit]:
                print("    " + line)
            if len(problems) > limit:
                print("    ... %d more" % (len(problems) - limit))
            sys.stdout.flush()


def parse_seeds(words):
    seeds = []
    for word in words:
        low, _, high = word.partition("-")
        seeds += range(int(low), int(high or low) + 1)
    return seeds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bin"), help="folder of ztcmd")
    parser.add_argument("--makers", default=",".join(MAKERS),
                        help="comma-separated, of: %s; or plain (all but the makers of what Linux tools store) "
                             "or unix (those: %s)" % (", ".join(MAKERS), ", ".join(UNIX_MAKERS)))
    parser.add_argument("--packings", default=",".join(PACKINGS),
                        help="comma-separated, of: %s; each image also packed so, judged against the plain "
                             "image's reading (empty: none)" % ", ".join(PACKINGS))
    parser.add_argument("--profile", choices=sorted(sweep_tree.PROFILES), default="full")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--work", help="work folder (default: a new temporary one)")
    parser.add_argument("--keep", action="store_true", help="keep every output, not only those that differ")
    parser.add_argument("--kept", type=int, default=12, help="differing verdicts whose files are kept")
    parser.add_argument("--lines", type=int, default=30, help="differences shown per verdict")
    parser.add_argument("seeds", nargs="+")
    args = parser.parse_args()
    # A longer run of the test suite's sweeps: VB_SWEEP_SEEDS="1-200" VB_SWEEP_PROFILE=full ./test.sh
    if os.environ.get("VB_SWEEP_SEEDS"):
        args.seeds = os.environ["VB_SWEEP_SEEDS"].split()
    if os.environ.get("VB_SWEEP_PROFILE") in sweep_tree.PROFILES:
        args.profile = os.environ["VB_SWEEP_PROFILE"]
    for packing in filter(None, args.packings.split(",")):
        if packing not in PACKINGS:
            parser.error("unknown packing " + packing)
    makers = [m for word in args.makers.split(",") for m in MAKER_GROUPS.get(word, [word])]
    for maker in makers:
        if maker not in MAKERS:
            parser.error("unknown maker " + maker)
    sweep = Sweep(args)
    jobs = [(seed, maker) for seed in parse_seeds(args.seeds) for maker in makers]
    different = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = {pool.submit(sweep.check, seed, maker): (seed, maker) for seed, maker in jobs}
        for future in concurrent.futures.as_completed(futures):
            seed, maker = futures[future]
            try:
                verdict, detail, problems = future.result()
            except Exception as failure:  # noqa: BLE001 - one broken check must not hide the others
                verdict, detail, problems = "DIFFERENT", "the sweep failed", [repr(failure)]
            different += verdict == "DIFFERENT"
            sweep.report(seed, maker, verdict, detail, problems, args.lines)
    print("%d of %d differ; work folder %s" % (different, len(jobs), sweep.work))
    if different == 0 and not args.keep and not args.work:
        shutil.rmtree(sweep.work)
    return 1 if different else 0


if __name__ == "__main__":
    sys.exit(main())

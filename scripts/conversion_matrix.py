#!/usr/bin/env python3
"""Conversion matrix: every image kind ztcmd reads, converted into every output it writes.

One small tree (a file, a folder with a file of 70,000 bytes, a folder two deep, an empty folder)
is made into each source by the outside tool its users have (xorriso, genisoimage -udf, hfsutils,
xorriso -hfsplus, mkfs.fat with mcopy, mkntfs with ntfs-3g, mke2fs -d, wimlib-imagex, qemu-img
for VHD/VMDK/VDI around an MBR disk, vcdimager with ffmpeg, sox for a mixed-mode disc) or by the
generators under tests/ (make_xdvdfs.py, nrg_generator.py, make_isz.py, make_dmg.py,
make_uif.py; an MDS sheet and a Wii disc header written here); DAA, KVF, XDI and BIN/CUE sources
are written by ztcmd itself, gzip and xz pack an ISO image, and zip, 7z and tar archives hold
the tree. Each source is then converted, as a
user does, standard input at its end:

    ztcmd convert SOURCE -o OUT.EXT        for EXT in iso, bin, daa, xdi, kvf, zip, 7z

The verdict of a cell:
  - exit 0: the output reads back equal to the source. By tree: `ztcmd extract OUT / -od`
    equals `ztcmd extract SOURCE / -od`, and so does the outside tool's reading where one exists
    (7z x of an ISO, zip and 7z output; bchunk then 7z x of a BIN/CUE), or that tool's reading of
    the source where the tool reads both otherwise (Rock Ridge names). A source with no tree
    to compare (a Wii disc) is judged by its sectors: the ISO output, bchunk's track of the BIN,
    and the ISO that ztcmd converts a DAA or XDI output back into hold the source's bytes; an
    output of files (KVF, zip, 7z) cannot hold them and must refuse.
  - exit non-zero: a refusal. It must say why (a line of text), leave nothing in the output's
    folder (no output, no CUE sheet, no hidden file), and be one the table REFUSALS allows (a
    Video CD into an output of 2048-byte sectors, a mixed-mode disc into anything, a source into
    its own kind, a Wii disc into an output of files).

By default a subset runs (each source into one output, the outputs turning over the sources,
and a Wii disc into every output); VB_CONVERSION_MATRIX=all in the environment, or --all, runs
the whole matrix. Each cell gets one line, "ok", "refused" (with the reason) or "WRONG" with
what differed; a maker that cannot run here is "skipped". The exit status is non-zero when any
cell is WRONG.

Usage: conversion_matrix.py --bin DIR [--all] [--sources a,b] [--outputs a,b] [--jobs N] [--keep]
"""

import argparse
import concurrent.futures
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import sweep  # noqa: E402
from sweep import ENV_BASE, Unavailable, need  # noqa: E402

TESTS = os.path.join(os.path.dirname(HERE), "tests")
TIMEOUT = 600
OUTPUTS = ["iso", "bin", "daa", "xdi", "kvf", "zip", "7z"]
IMAGE_OUTPUTS = {"iso", "bin", "daa", "xdi"}


def run(argv, cwd=None, env=None, check=True, timeout=TIMEOUT):
    done = subprocess.run(argv, cwd=cwd, env=env or ENV_BASE, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout)
    if check and done.returncode != 0:
        raise RuntimeError("%s exited %d: %s" % (argv[0], done.returncode,
                                                 (done.stdout + done.stderr).decode("utf-8", "replace")[-400:]))
    return done


def contents(seed, size):
    out = bytearray()
    n = 0
    while len(out) < size:
        out += ("%s:%d\n" % (seed, n)).encode()
        n += 1
    return bytes(out[:size])


def write_tree(root):
    os.makedirs(os.path.join(root, "sub", "deep"))
    os.makedirs(os.path.join(root, "empty"))
    with open(os.path.join(root, "a.txt"), "wb") as f:
        f.write(b"alpha\n")
    with open(os.path.join(root, "sub", "b.bin"), "wb") as f:
        f.write(contents("b", 70000))
    with open(os.path.join(root, "sub", "deep", "c.txt"), "wb") as f:
        f.write(b"the deepest file\n")


def read_tree(root):
    """Relative path -> bytes, or None for a folder."""
    tree = {}
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        for d in dirs:
            tree[os.path.normpath(os.path.join(rel, d))] = None
        for name in files:
            with open(os.path.join(folder, name), "rb") as f:
                tree[os.path.normpath(os.path.join(rel, name))] = f.read()
    return tree


def tree_difference(got, want):
    lines = []
    for path in sorted(set(got) | set(want)):
        if path not in got:
            lines.append("missing " + path)
        elif path not in want:
            lines.append("extra " + path)
        elif got[path] != want[path]:
            lines.append("differs " + path)
    return lines


# Makers: (tree, work folder, ztcmd runner) -> (source path, "tree" or "sectors").

def make_iso(tree, work, z, joliet=False):
    need("xorriso")
    image = os.path.join(work, "source.iso")
    run(["xorriso", "-as", "mkisofs", "-quiet"] + (["-J"] if joliet else []) + ["-o", image, tree])
    return image, "tree"


def make_joliet(tree, work, z):
    return make_iso(tree, work, z, joliet=True)


def make_udf(tree, work, z):
    need("genisoimage")
    image = os.path.join(work, "source.iso")
    run(["genisoimage", "-quiet", "-udf", "-o", image, tree])
    # UDF alone: the bridge's ISO 9660 descriptor becomes the set's terminator.
    with open(image, "r+b") as f:
        f.seek(16 * 2048)
        assert f.read(6) == b"\x01CD001"
        f.seek(16 * 2048)
        f.write(b"\xff")
    return image, "tree"


def make_hfs(tree, work, z):
    need("hformat", "hcopy", "hmkdir", "humount")
    image = os.path.join(work, "source.hfs")
    with open(image, "wb") as f:
        f.truncate(4 << 20)
    env = dict(ENV_BASE, HOME=work)
    run(["hformat", "-l", "Files", image], env=env)
    for folder, dirs, files in os.walk(tree):
        rel = os.path.relpath(folder, tree)
        mac = ":" if rel == "." else ":" + rel.replace("/", ":") + ":"
        for d in dirs:
            run(["hmkdir", mac + d], env=env)
        for name in files:
            run(["hcopy", "-r", os.path.join(folder, name), mac + name], env=env)
    run(["humount"], env=env)
    return image, "tree"


def make_hfsplus(tree, work, z):
    need("xorriso")
    image = os.path.join(work, "source.iso")
    run(["xorriso", "-as", "mkisofs", "-quiet", "-hfsplus", "-o", image, tree])
    return image, "tree"


def make_xbox(tree, work, z):
    image = os.path.join(work, "source.xiso")
    run([sys.executable, os.path.join(TESTS, "filesystems", "make_xdvdfs.py"), tree, image])
    return image, "tree"


def make_wii(tree, work, z):
    # A disc header (game id, the Wii magic at 0x18, a title) and 1 MiB of data: no tree the
    # program reads, only sectors.
    disc = bytearray(contents("wii", 1 << 20))
    disc[0:6] = b"RVLP01"
    disc[0x18:0x1C] = bytes([0x5D, 0x1C, 0x9E, 0xA3])
    disc[0x20:0x60] = b"Matrix Disc".ljust(64, b"\0")
    image = os.path.join(work, "source.iso")
    with open(image, "wb") as f:
        f.write(disc)
    return image, "sectors"


def make_vcd(tree, work, z):
    need("ffmpeg", "vcdimager")
    clip = os.path.join(work, "clip.mpg")
    run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=duration=1:size=352x240:rate=29.97",
         "-f", "lavfi", "-i", "sine=duration=1", "-target", "ntsc-vcd", clip])
    cue = os.path.join(work, "source.cue")
    run(["vcdimager", "-t", "vcd2", "-c", cue, "-b", os.path.join(work, "source.bin"), clip], cwd=work)
    return cue, "tree"


def make_mixed(tree, work, z):
    need("xorriso", "sox")
    run(["xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", os.path.join(work, "data.iso"), tree])
    run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-t", "raw", os.path.join(work, "audio.bin"), "synth", "1",
         "sine", "440"])
    cue = os.path.join(work, "source.cue")
    with open(cue, "w") as f:
        f.write('FILE "data.iso" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n'
                'FILE "audio.bin" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n')
    return cue, "tree"


def joliet_image(tree, work):
    need("xorriso")
    image = os.path.join(work, "joliet.iso")
    run(["xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", image, tree])
    return image


def make_bincue(tree, work, z):
    image = joliet_image(tree, work)
    out = os.path.join(work, "source.bin")
    z(["convert", image, "-o", out], check=True)
    return os.path.join(work, "source.cue"), "tree"


def make_nrg(tree, work, z):
    image = joliet_image(tree, work)
    out = os.path.join(work, "source.nrg")
    run([sys.executable, os.path.join(TESTS, "containers", "nrg_generator.py"), out, "--iso", image, "--variant", "etnf"])
    return out, "tree"


def make_mdf(tree, work, z):
    image = joliet_image(tree, work)
    raw = os.path.join(work, "raw.bin")
    z(["convert", image, "-o", raw], check=True)
    mdf = os.path.join(work, "source.mdf")
    os.rename(raw, mdf)
    sectors = os.path.getsize(mdf) // 2352
    # A version 1 descriptor: header, one session, three lead-in blocks, one Mode 1 track of raw
    # sectors from the start of the MDF, its extra block, the file-name block and "*.mdf".
    block_at, blocks = 112, 4
    extra_at = block_at + blocks * 80
    name_block_at = extra_at + 8
    name_at = name_block_at + 16
    b = bytearray(name_at + 6)
    b[0:16] = b"MEDIA DESCRIPTOR"
    b[16], b[17] = 1, 3
    struct.pack_into("<H", b, 20, 1)
    struct.pack_into("<i", b, 88, -150)
    struct.pack_into("<H", b, 96, 1)
    b[98], b[99] = blocks, 3
    struct.pack_into("<HHI", b, 100, 1, 1, 0)
    struct.pack_into("<I", b, 108, block_at)
    for i in range(3):
        b[block_at + i * 80 + 4] = 0xA0 + i
    at = block_at + 3 * 80
    struct.pack_into("<H", b, at, 0xAA)
    b[at + 4] = 1
    b[at + 9], b[at + 10], b[at + 11] = 0, 2, 0
    struct.pack_into("<I", b, at + 12, extra_at)
    struct.pack_into("<H", b, at + 16, 2352)
    struct.pack_into("<IQII", b, at + 36, 0, 0, 1, name_block_at)
    struct.pack_into("<II", b, extra_at, 150, sectors)
    struct.pack_into("<I", b, name_block_at, name_at)
    b[name_at:name_at + 5] = b"*.mdf"
    os.remove(os.path.join(work, "raw.cue"))
    with open(os.path.join(work, "source.mds"), "wb") as f:
        f.write(b)
    return mdf, "tree"


def make_by_ztcmd(extension):
    def make(tree, work, z):
        image = joliet_image(tree, work)
        out = os.path.join(work, "source." + extension)
        z(["convert", image, "-o", out], check=True)
        return out, "tree"
    return make


def make_kvf(tree, work, z):
    out = os.path.join(work, "source.kvf")
    z(["create", "-o", out, "-add", tree, "/"], check=True)
    return out, "tree"


def make_isz(tree, work, z):
    image = joliet_image(tree, work)
    base = os.path.join(work, "source")
    run([sys.executable, os.path.join(TESTS, "containers", "make_isz.py"), image, base])
    return base + ".isz", "tree"


def make_dmg(tree, work, z):
    image = joliet_image(tree, work)
    out = os.path.join(work, "source.dmg")
    run([sys.executable, os.path.join(TESTS, "containers", "make_dmg.py"), image, out])
    return out, "tree"


def make_uif(tree, work, z):
    image = joliet_image(tree, work)
    out = os.path.join(work, "source.uif")
    run([sys.executable, os.path.join(TESTS, "containers", "make_uif.py"), image, out])
    return out, "tree"


def fat_volume(tree, work, name="fat.img"):
    need("mkfs.fat", "mcopy")
    image = os.path.join(work, name)
    run(["mkfs.fat", "-C", "-F", "16", image, str(20 * 1024)])
    for entry in sorted(os.listdir(tree)):
        run(["mcopy", "-s", "-i", image, os.path.join(tree, entry), "::"])
    return image


def ntfs_volume(tree, work, name="ntfs.img"):
    need("mkntfs", "ntfs-3g", "fusermount")
    if not os.path.exists("/dev/fuse"):
        raise Unavailable("ntfs-3g needs /dev/fuse")
    image = os.path.join(work, name)
    with open(image, "wb") as f:
        f.truncate(16 << 20)
    run(["mkntfs", "-F", "-f", "-q", image])
    mount = os.path.join(work, "mnt")
    os.mkdir(mount)
    if run(["ntfs-3g", image, mount], check=False).returncode != 0:
        raise Unavailable("ntfs-3g could not mount")
    try:
        run(["cp", "-r", tree + "/.", mount])
    finally:
        run(["fusermount", "-u", mount], check=False)
    return image


def ext2_volume(tree, work, name="ext2.img"):
    need("mke2fs")
    image = os.path.join(work, name)
    run(["mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-d", tree, image, "4M"])
    return image


def make_bare(volume):
    def make(tree, work, z):
        return volume(tree, work), "tree"
    return make


def wrap_in_disk(volume, disk, kind):
    """An MBR whose first slot holds `volume` from sector 2048 on."""
    size = os.path.getsize(volume)
    sectors = (size + 511) // 512
    mbr = bytearray(512)
    struct.pack_into("<B3sB3sII", mbr, 446, 0, b"\x00\x02\x00", kind, b"\xfe\xff\xff", 2048, sectors)
    mbr[510], mbr[511] = 0x55, 0xAA
    with open(disk, "wb") as out, open(volume, "rb") as f:
        out.write(mbr)
        out.write(bytes(2047 * 512))
        shutil.copyfileobj(f, out)
        out.truncate((2048 + sectors) * 512)


def make_disk(volume, kind, format_name):
    def make(tree, work, z):
        raw = os.path.join(work, "disk.img")
        wrap_in_disk(volume(tree, work), raw, kind)
        if format_name == "raw":
            return raw, "tree"
        need("qemu-img")
        extension = {"vpc": "vhd"}.get(format_name, format_name)
        out = os.path.join(work, "source." + extension)
        run(["qemu-img", "convert", "-f", "raw", "-O", format_name, raw, out])
        return out, "tree"
    return make


def make_wim(tree, work, z):
    need("wimlib-imagex")
    image = os.path.join(work, "source.wim")
    run(["wimlib-imagex", "capture", tree, image, "--compress=LZX"])
    return image, "tree"


def make_packed(tool, extension):
    def make(tree, work, z):
        need(tool)
        image = joliet_image(tree, work)
        run([tool, "-k", "-f", image])
        return image + extension, "tree"
    return make


def make_archive(argv_of):
    def make(tree, work, z):
        out, argv = argv_of(work)
        need(argv[0])
        run(argv + sorted(os.listdir(tree)), cwd=tree)
        return out, "tree"
    return make


def zip_argv(work):
    out = os.path.join(work, "source.zip")
    return out, ["zip", "-q", "-r", out]


def seven_zip_argv(work):
    out = os.path.join(work, "source.7z")
    return out, ["7z", "a", "-bd", out]


def tar_argv(work):
    out = os.path.join(work, "source.tar")
    return out, ["tar", "-cf", out]


SOURCES = {
    "iso": make_iso,
    "joliet": make_joliet,
    "udf": make_udf,
    "hfs": make_hfs,
    "hfsplus": make_hfsplus,
    "xbox": make_xbox,
    "wii": make_wii,
    "vcd": make_vcd,
    "mixed": make_mixed,
    "bincue": make_bincue,
    "nrg": make_nrg,
    "mdf": make_mdf,
    "daa": make_by_ztcmd("daa"),
    "kvf": make_kvf,
    "xdi": make_by_ztcmd("xdi"),
    "isz": make_isz,
    "dmg": make_dmg,
    "uif": make_uif,
    "disk-fat": make_disk(fat_volume, 0x06, "raw"),
    "vhd-ntfs": make_disk(ntfs_volume, 0x07, "vpc"),
    "vmdk-ext2": make_disk(ext2_volume, 0x83, "vmdk"),
    "vdi-fat": make_disk(fat_volume, 0x06, "vdi"),
    "fat": make_bare(fat_volume),
    "ntfs": make_bare(ntfs_volume),
    "ext2": make_bare(ext2_volume),
    "wim": make_wim,
    "iso.gz": make_packed("gzip", ".gz"),
    "iso.xz": make_packed("xz", ".xz"),
    "zip": make_archive(zip_argv),
    "7z": make_archive(seven_zip_argv),
    "tar": make_archive(tar_argv),
}

# The refusals a cell may end with: the words its message holds.
NO_CONVERSION_NEEDED = "No conversion is needed."
REFUSALS = {
    ("vcd", "iso"): "Video CD", ("vcd", "bin"): "Video CD", ("vcd", "daa"): "Video CD", ("vcd", "xdi"): "Video CD",
    ("iso", "iso"): NO_CONVERSION_NEEDED, ("joliet", "iso"): NO_CONVERSION_NEEDED,
    ("hfsplus", "iso"): NO_CONVERSION_NEEDED, ("bincue", "bin"): NO_CONVERSION_NEEDED,
    ("wii", "iso"): NO_CONVERSION_NEEDED,
}
for _output in OUTPUTS:
    REFUSALS[("mixed", _output)] = "can not be converted"
for _output in ("kvf", "zip", "7z"):
    REFUSALS[("wii", _output)] = "can not be converted"


def subset():
    cells = []
    names = list(SOURCES)
    for i, source in enumerate(names):
        if source == "wii":
            cells += [(source, output) for output in OUTPUTS]
            continue
        cells.append((source, OUTPUTS[i % len(OUTPUTS)]))
    return cells


class Matrix:
    def __init__(self, args):
        self.bin = os.path.abspath(args.bin)
        self.ztcmd, self.program = sweep.find_programs(self.bin, "conversion_matrix")
        self.work = tempfile.mkdtemp(prefix="vb-matrix-")
        self.keep = args.keep
        self.tree = os.path.join(self.work, "tree")
        write_tree(self.tree)
        self.sources = {}
        self.seven_zip = {}
        self.lock = threading.Lock()

    def env(self, work):
        return sweep.program_env(work, self.program, HOME=work)

    def ztcmd_in(self, work):
        env = self.env(work)

        def z(words, check=False):
            done = run([self.ztcmd] + words, env=env, check=False)
            if check and done.returncode != 0:
                raise RuntimeError("ztcmd %s exited %d: %s" % (" ".join(words), done.returncode,
                                                               (done.stdout + done.stderr).decode("utf-8", "replace")[-600:]))
            return done
        return z

    def make_source(self, name):
        work = os.path.join(self.work, "source-" + name)
        os.makedirs(work)
        z = self.ztcmd_in(work)
        try:
            path, judged = SOURCES[name](self.tree, work, z)
        except Unavailable as reason:
            return name, None, "skipped: " + str(reason)
        except (RuntimeError, subprocess.TimeoutExpired, AssertionError) as failure:
            return name, None, "WRONG: the source could not be made: " + str(failure)
        reference = os.path.join(work, "reference")
        done = z(["extract", path, "/", "-od", reference])
        if done.returncode != 0 and name != "mixed":
            return name, None, "WRONG: the source does not extract (%d): %s" % (
                done.returncode, (done.stdout + done.stderr).decode("utf-8", "replace")[-600:])
        return name, (path, judged, read_tree(reference) if os.path.isdir(reference) else {}), None

    def read_back(self, output, out, work, z):
        """The trees the output reads back as: ztcmd's, and the outside tool's where one exists."""
        trees = {}
        back = os.path.join(work, "back")
        done = z(["extract", out, "/", "-od", back])
        if done.returncode != 0:
            return None, "ztcmd extract of the output exited %d: %s" % (
                done.returncode, (done.stdout + done.stderr).decode("utf-8", "replace")[-600:])
        trees["ztcmd"] = read_tree(back)
        image = out
        if output == "bin":
            if shutil.which("bchunk") is None:
                return trees, None
            run(["bchunk", out, out[:-4] + ".cue", os.path.join(work, "track")])
            image = os.path.join(work, "track01.iso")
        if output in ("iso", "bin", "zip", "7z") and shutil.which("7z") is not None:
            seven = os.path.join(work, "7z")
            done = run(["7z", "x", "-bd", "-y", "-o" + seven, image], check=False)
            if done.returncode != 0:
                return None, "7z x of the output exited %d: %s" % (
                    done.returncode, (done.stdout + done.stderr).decode("utf-8", "replace")[-600:])
            trees["7z"] = read_tree(seven)
        return trees, None

    def sectors_of(self, output, out, work, z):
        """The 2048-byte sectors the output holds, as bytes; None with the reason otherwise."""
        if output == "iso":
            return open(out, "rb").read(), None
        if output == "bin":
            need("bchunk")
            run(["bchunk", out, out[:-4] + ".cue", os.path.join(work, "track")])
            return open(os.path.join(work, "track01.iso"), "rb").read(), None
        if output in ("daa", "xdi"):
            back = os.path.join(work, "back.iso")
            done = z(["convert", out, "-o", back])
            if done.returncode != 0:
                return None, "ztcmd convert of the output back into ISO exited %d" % done.returncode
            return open(back, "rb").read(), None
        return None, "an output of files cannot hold a disc's sectors, and was written"

    def seven_zip_reading(self, name, path):
        """7z's reading of the source, or None where 7z does not read it."""
        with self.lock:
            if name not in self.seven_zip:
                folder = os.path.join(self.work, "source-" + name, "7z")
                done = run(["7z", "x", "-bd", "-y", "-o" + folder, path], check=False)
                self.seven_zip[name] = read_tree(folder) if done.returncode == 0 else None
            return self.seven_zip[name]

    def cell(self, source, output):
        made = self.sources.get(source)
        if made is None:
            return "skipped", ["the source was not made"]
        path, judged, reference = made
        work = os.path.join(self.work, "cell-%s-%s" % (source, output))
        folder = os.path.join(work, "out")
        os.makedirs(folder)
        z = self.ztcmd_in(work)
        out = os.path.join(folder, "converted." + output)
        done = z(["convert", path, "-o", out])
        said = (done.stdout + done.stderr).decode("utf-8", "replace")
        if done.returncode != 0:
            problems = []
            left = os.listdir(folder)
            if left:
                problems.append("a refused conversion left files: " + ", ".join(sorted(left)))
            if not said.strip():
                problems.append("refused without a word")
            allowed = REFUSALS.get((source, output))
            if allowed is None or allowed not in said:
                problems.append("refused (%d) where the output should have been written: %s" % (done.returncode,
                                                                                                  said.strip()[-600:]))
            if problems:
                return "WRONG", problems
            return "refused", [said.strip().splitlines()[-1] if said.strip() else ""]
        if (source, output) in REFUSALS and REFUSALS[(source, output)] != NO_CONVERSION_NEEDED:
            extra = ["written (exit 0) where it must be refused"]
        else:
            extra = []
        if judged == "sectors":
            try:
                sectors, why = self.sectors_of(output, out, work, z)
            except Unavailable as reason:
                return "skipped", [str(reason)]
            if sectors is None:
                return "WRONG", extra + [why]
            original = open(path, "rb").read()
            padded = original + bytes(-len(original) % 2048)
            if sectors.rstrip(b"\0") != padded.rstrip(b"\0") or len(sectors) < len(original):
                return "WRONG", extra + ["the output's sectors differ from the source's (%d bytes read back, %d in the "
                                         "source)" % (len(sectors), len(original))]
            return ("WRONG", extra) if extra else ("ok", [])
        trees, why = self.read_back(output, out, work, z)
        if trees is None:
            return "WRONG", extra + [why]
        problems = list(extra)
        for reader, tree in trees.items():
            differences = tree_difference(tree, reference)
            # An outside reader may read the source otherwise (7z takes the Rock Ridge names of
            # an ISO image, which ztcmd does not read): a sector copy then reads as the source
            # does to that reader.
            if differences and reader == "7z" and self.seven_zip_reading(source, path) == tree:
                differences = []
            problems += ["%s: %s" % (reader, line) for line in differences]
        if not reference:
            problems.append("the source reads as an empty tree")
        return ("WRONG", problems) if problems else ("ok", [])

    def run(self, cells, jobs):
        wanted = sorted({source for source, _ in cells}, key=list(SOURCES).index)
        verdicts = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            for name, made, failure in pool.map(self.make_source, wanted):
                if made is not None:
                    self.sources[name] = made
                else:
                    verdicts[name] = failure
            results = list(pool.map(lambda c: self.cell(*c), cells))
        wrong = 0
        for name, failure in verdicts.items():
            print("%-10s %s" % (name, failure))
            if failure.startswith("WRONG"):
                wrong += 1
        for (source, output), (verdict, lines) in zip(cells, results):
            if source in verdicts:
                continue
            print("%-10s -> %-4s %s" % (source, output, verdict + (": " + lines[0] if verdict == "refused" else "")))
            if verdict == "WRONG":
                wrong += 1
                for line in lines[:12]:
                    print("      " + line)
        sys.stdout.flush()
        if self.keep or wrong:
            print("work folder: " + self.work)
        else:
            shutil.rmtree(self.work, ignore_errors=True)
        return wrong


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", required=True, help="folder of ztcmd and velmorabinder")
    parser.add_argument("--all", action="store_true", help="the whole matrix (also VB_CONVERSION_MATRIX=all)")
    parser.add_argument("--sources", default="", help="comma-separated, of: " + ", ".join(SOURCES))
    parser.add_argument("--outputs", default="", help="comma-separated, of: " + ", ".join(OUTPUTS))
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    whole = args.all or os.environ.get("VB_CONVERSION_MATRIX", "") == "all"
    sources = [s for s in args.sources.split(",") if s] or list(SOURCES)
    outputs = [o for o in args.outputs.split(",") if o] or OUTPUTS
    for name in sources:
        if name not in SOURCES:
            sys.exit("unknown source " + name)
    if whole or args.sources or args.outputs:
        cells = [(s, o) for s in sources for o in outputs]
    else:
        cells = subset()
    matrix = Matrix(args)
    wrong = matrix.run(cells, max(1, args.jobs))
    print("%d cell(s), %d WRONG" % (len(cells), wrong))
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())

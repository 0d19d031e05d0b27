#!/usr/bin/env python3
"""Drive read walk: zip and 7z archives of seeded trees, some with one byte of an item's packed
data flipped, mounted on several virtual drives of one drive service and read by several
readers at once, as programs read files: whole in a copier's steps, a few bytes from the start
(head), the last bytes, seeded offsets with jumps forward and back (the kernel's cached pages
dropped between them), the files of a solid archive out of order; meanwhile drives are given
another archive. Every read is judged against 7z:

  - a file that `7z x -so ARCHIVE NAME` extracts reads as 7z gives it, at every offset, and
    never fails;
  - a file 7z does not extract never reads whole, and its last byte is never served: a read that
    reaches its end fails with an input/output error; once a read of it has failed, every read
    begun afterwards fails at its first byte (no page the kernel cached answers for it);
  - the drive lists every file with 7z's size; every mount is accepted; every read ends (one
    held for READ_TIMEOUT seconds ends the walk with that verdict).

Archives: zip (deflate at the fastest and the best level, store, bzip2, deflate encrypted with
AES or the old zip cipher) and 7z (LZMA2 solid and not, LZMA, BZip2, PPMd, Copy, LZMA2 encrypted
with its names readable; the password given at the mount), of files empty, tiny, small and spanning several of the drive's
1 MiB blocks, random, text, or long runs. The time each small read of one drive took while a
reader went through a large file of another is printed, not judged: speed is the benchmark's
(bench/drive_first_bytes_bench.sh).

Usage: drive_read_walk.py [--bin DIR] [--drives N] [--readers N] [--steps N] [--scale MB] SEEDS...
       (SEEDS: numbers or ranges "3-9"; VB_DRIVE_WALK_SEEDS in the environment replaces them)
"""

import argparse
import errno
import os
import random
import re
import shutil
import socket
import statistics
import struct
import sys
import tempfile
import threading
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sweep  # noqa: E402

READ_TIMEOUT = 300
MiB = 1 << 20
KINDS = {
    "zip-deflate": ["-tzip", "-mm=Deflate", "-mx=1"],
    "zip-deflate-best": ["-tzip", "-mm=Deflate", "-mx=9"],
    "zip-store": ["-tzip", "-mm=Copy"],
    "zip-bzip2": ["-tzip", "-mm=BZip2", "-mx=1"],
    "7z-lzma2-solid": ["-t7z", "-m0=LZMA2", "-mx=1", "-ms=on"],
    "7z-lzma2": ["-t7z", "-m0=LZMA2", "-mx=1", "-ms=off"],
    "7z-lzma-solid": ["-t7z", "-m0=LZMA", "-mx=1", "-ms=on"],
    "7z-bzip2": ["-t7z", "-m0=BZip2", "-mx=1", "-ms=off"],
    "7z-ppmd-solid": ["-t7z", "-m0=PPMd", "-ms=on"],
    "7z-copy": ["-t7z", "-m0=Copy"],
    # Encrypted, their names readable: the password is given at the mount.
    "zip-aes": ["-tzip", "-mm=Deflate", "-mx=1", "-mem=AES256", "-p" + "walk-secret"],
    "zip-zipcrypto": ["-tzip", "-mm=Deflate", "-mx=1", "-mem=ZipCrypto", "-p" + "walk-secret"],
    "7z-lzma2-aes": ["-t7z", "-m0=LZMA2", "-mx=1", "-p" + "walk-secret"],
}
PASSWORD = "walk-secret"


# ---- the archives ----

def file_contents(rng, size):
    kind = rng.choice(["random", "text", "runs"])
    if kind == "random":
        return rng.randbytes(size)
    if kind == "text":
        words = ["".join(rng.choice("abcdefghijklmnop") for _ in range(rng.randrange(2, 9))).encode()
                 for _ in range(200)]
        out = bytearray()
        while len(out) < size:
            out += b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
        return bytes(out[:size])
    out = bytearray()
    while len(out) < size:
        out += bytes([rng.randrange(256)]) * rng.randrange(1, 5000) + rng.randbytes(rng.randrange(0, 64))
    return bytes(out[:size])


def file_size(rng, scale):
    kind = rng.choice(["empty", "tiny", "small", "small", "blocks", "blocks"])
    if kind == "empty":
        return 0
    if kind == "tiny":
        return rng.randrange(1, 4097)
    if kind == "small":
        return rng.randrange(4097, 300 * 1024)
    return rng.randrange(MiB + 1, max(scale, 2) * MiB)


def make_tree(rng, root, scale):
    """Writes 2 to 6 files (one in a folder) under root; {name inside the archive: bytes}."""
    files = {}
    for k in range(rng.randrange(2, 7)):
        name = ("d/" if k == 1 else "") + "f%d.%s" % (k, rng.choice(["bin", "txt", "dat"]))
        data = file_contents(rng, file_size(rng, scale))
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        files[name] = data
    return files


def packed_ranges_7z(path):
    """The packed streams of a 7z's files: from the end of its start header on, as long as 7z
    counts their packed sizes. What follows (the packed header 7z writes by default, the header)
    is not damaged: an archive whose listing is gone is refused as a whole, by 7z too."""
    listed = sweep.text_of(sweep.run(["7z", "l", "-slt", path]).stdout)
    entries = listed.split("----------", 1)[-1]
    packed = sum(int(size) for size in re.findall(r"^Packed Size = (\d+)$", entries, re.M))
    return [(32, 32 + packed)] if packed > 0 else []


def packed_ranges_zip(data, path):
    ranges = []
    with zipfile.ZipFile(path) as archive:
        for info in archive.infolist():
            at = info.header_offset
            if info.compress_size == 0 or data[at:at + 4] != b"PK\x03\x04":
                continue
            name_length, extra_length = struct.unpack_from("<HH", data, at + 26)
            start = at + 30 + name_length + extra_length
            ranges.append((start, start + info.compress_size))
    return ranges


class Archive:
    """One archive of the walk and what 7z makes of each of its files."""

    def __init__(self, path, kind, damaged_at):
        self.path = path
        self.kind = kind
        self.damaged_at = damaged_at  # the offset of the flipped byte, or None
        self.password = PASSWORD if "-p" + PASSWORD in KINDS[kind] else None
        self.files = {}  # name -> (bytes 7z gives, or None when 7z does not extract it)

    def describe(self):
        where = " (byte %d flipped)" % self.damaged_at if self.damaged_at is not None else ""
        return "%s %s%s" % (self.kind, os.path.basename(self.path), where)


def make_archive(rng, work, index, scale):
    kind = rng.choice(sorted(KINDS))
    root = os.path.join(work, "tree%d" % index)
    os.makedirs(root)
    files = make_tree(rng, root, scale)
    path = os.path.join(work, "a%d.%s" % (index, kind.split("-")[0]))
    sweep.run(["7z", "a", "-bd", "-bso0", "-bsp0"] + KINDS[kind] + [path, "."], cwd=root)
    shutil.rmtree(root)
    damaged_at = None
    if rng.random() < 0.5:
        with open(path, "rb") as f:
            data = bytearray(f.read())
        ranges = packed_ranges_7z(path) if kind.startswith("7z") else packed_ranges_zip(data, path)
        if ranges:
            start, end = rng.choice(ranges)
            damaged_at = rng.randrange(start, end)
            data[damaged_at] ^= 1 << rng.randrange(8)
            with open(path, "wb") as f:
                f.write(data)
    archive = Archive(path, kind, damaged_at)
    for name, data in files.items():
        archive.files[name] = data if damaged_at is None else extracted_by_7z(archive, name, data)
    return archive


def extracted_by_7z(archive, name, intact):
    """What 7z x -so gives of `name`, or None when it names it damaged or gives other bytes than
    the intact file's. Its exit status alone does not tell: extracting a file of a solid block
    also checks the files before it, and names those that fail."""
    password = ["-p" + archive.password] if archive.password else []
    done = sweep.run(["7z", "x", "-so"] + password + [archive.path, name], check=False)
    # "ERROR: CRC Failed : NAME", one after the other, not always a line each.
    named = [part.split(" : ", 1)[1].splitlines()[0].strip()
             for part in sweep.text_of(done.stderr).split("ERROR:")[1:] if " : " in part]
    if name in named:
        return None
    if done.returncode != 0 and not named:
        return None  # damaged where no file is named: nothing to judge the file by
    return done.stdout if done.stdout == intact else None


# ---- the drive service ----

class Service:
    def __init__(self, ztcmd, program, work, drives):
        self.ztcmd = ztcmd
        self.env = sweep.program_env(work, program, TMPDIR=os.path.join(work, "tmp"))
        os.makedirs(self.env["TMPDIR"], exist_ok=True)
        self.runtime = self.env["XDG_RUNTIME_DIR"]
        self.run("setvdnum", str(drives))
        listed = sweep.text_of(self.run("listvd").stdout)
        self.letters = re.findall(r"Drive \[([D-Z]):\]", listed)
        if len(self.letters) != drives:
            sys.exit("drive_read_walk: %d drives asked, listvd shows %r" % (drives, listed))

    def run(self, *words, check=True):
        return sweep.run([self.ztcmd] + list(words), env=self.env, check=check, timeout=READ_TIMEOUT)

    def folder(self, letter):
        return os.path.join(self.runtime, "velmorabinder", "drives", letter)

    def stop(self):
        self.run("unmount", "all", check=False)
        path = os.path.join(self.runtime, "velmorabinder", "drives.sock")
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.connect(path)
                pid = struct.unpack("3i", s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))[0]
        except OSError:
            return
        os.kill(pid, 15)
        for _ in range(500):
            if not os.path.exists(path):
                break
            time.sleep(0.02)


# ---- the walk ----

class Mounted:
    """An archive on a drive, for as long as it stays there."""

    def __init__(self, archive, folder):
        self.archive = archive
        self.folder = folder
        self.failed_at = {}  # name -> when a read of it first failed


class DriveSlot:
    """A drive: reads of it share it, a new mount takes it alone."""

    def __init__(self, letter):
        self.letter = letter
        self.mounted = None
        self.readers = 0
        self.remounting = False
        self.changed = threading.Condition()

    def enter(self):
        with self.changed:
            while self.remounting:
                self.changed.wait()
            self.readers += 1
            return self.mounted

    def leave(self):
        with self.changed:
            self.readers -= 1
            self.changed.notify_all()


class Walk:
    def __init__(self, seed, service, archives, readers, steps):
        self.seed = seed
        self.service = service
        self.archives = archives
        self.readers = readers
        self.steps = steps
        self.slots = [DriveSlot(letter) for letter in service.letters]
        self.lock = threading.Lock()
        self.problems = []
        self.decoding = 0  # readers going through a large file now
        self.small_reads = []  # seconds each small read took while another drive decoded
        self.operations = 0
        self.under_way = {}  # reader -> (when its read began, what it reads)

    def problem(self, mounted, name, op, text):
        with self.lock:
            self.problems.append("seed %d, %s, %s, %s: %s" % (self.seed, mounted.archive.describe(), name, op, text))

    def mount(self, slot, archive):
        password = ["-password", archive.password] if archive.password else []
        done = self.service.run("mount", archive.path, slot.letter + ":", *password, check=False)
        if done.returncode != 0:
            with self.lock:
                self.problems.append("seed %d: mount of %s on %s: exited %d: %s" % (
                    self.seed, archive.describe(), slot.letter, done.returncode, sweep.text_of(done.stdout)[-300:]))
            slot.mounted = None
            return
        slot.mounted = Mounted(archive, self.service.folder(slot.letter))
        self.check_listing(slot.mounted)

    def remount(self, rng):
        slot = rng.choice(self.slots)
        with slot.changed:
            if slot.remounting:
                return
            slot.remounting = True
            while slot.readers > 0:
                slot.changed.wait()
        try:
            self.mount(slot, rng.choice(self.archives))
        finally:
            with slot.changed:
                slot.remounting = False
                slot.changed.notify_all()

    def check_listing(self, mounted):
        for name, data in mounted.archive.files.items():
            path = os.path.join(mounted.folder, name)
            try:
                size = os.stat(path).st_size
            except OSError as error:
                self.problem(mounted, name, "stat", str(error))
                continue
            if data is not None and size != len(data):
                self.problem(mounted, name, "stat", "size %d, 7z gives %d" % (size, len(data)))

    # Each read: (offset, length) in, the bytes or the errno out, judged as it comes.
    def judge_read(self, mounted, name, op, began, offset, got, size):
        data = mounted.archive.files[name]
        failed_before = mounted.failed_at.get(name)
        if isinstance(got, int):
            if data is not None:
                self.problem(mounted, name, op, "read of %d at %d failed: %s (7z extracts it)" % (
                    size, offset, errno.errorcode.get(got, got)))
            elif got != errno.EIO:
                self.problem(mounted, name, op, "failed with %s, not EIO" % errno.errorcode.get(got, got))
            with self.lock:
                mounted.failed_at.setdefault(name, time.monotonic())
            return False
        if data is not None:
            if got != data[offset:offset + size]:
                self.problem(mounted, name, op, "%d bytes at %d differ from 7z's" % (len(got), offset))
            return True
        if failed_before is not None and failed_before < began:
            self.problem(mounted, name, op, "%d bytes at %d served after a read of it had failed" % (len(got), offset))
        full = os.stat(os.path.join(mounted.folder, name)).st_size
        if len(got) < min(size, max(full - offset, 0)) and not self.fails_from(mounted, name, offset + len(got)):
            # Short, as a read over a bad sector is, only when the next read there fails.
            self.problem(mounted, name, op, "%d bytes at %d where %d were asked: the file ends early" % (
                len(got), offset, size))
        if got and offset + len(got) >= full:
            self.problem(mounted, name, op, "its last byte was served: a damaged item read to its end")
        return True

    def fails_from(self, mounted, name, offset):
        fd = os.open(os.path.join(mounted.folder, name), os.O_RDONLY)
        try:
            failed = self.read_at(fd, offset, 1) == errno.EIO
        finally:
            os.close(fd)
        if failed:
            with self.lock:
                mounted.failed_at.setdefault(name, time.monotonic())
        return failed

    def read_at(self, fd, offset, size):
        try:
            return os.pread(fd, size, offset)
        except OSError as error:
            return error.errno

    def op_whole(self, rng, mounted, name, began):
        step = rng.choice([4096, 65536, 131072, MiB])
        fd = os.open(os.path.join(mounted.folder, name), os.O_RDONLY)
        try:
            offset = 0
            while True:
                got = self.read_at(fd, offset, step)
                if not self.judge_read(mounted, name, "whole in %d-byte steps" % step, began, offset, got, step):
                    return
                if not got:
                    break
                offset += len(got)
        finally:
            os.close(fd)
        if mounted.archive.files[name] is None:
            self.problem(mounted, name, "whole", "read whole without an error (7z finds it damaged)")

    def op_head(self, rng, mounted, name, began):
        size = rng.choice([1, 100, 4096, 65536])
        fd = os.open(os.path.join(mounted.folder, name), os.O_RDONLY)
        try:
            self.judge_read(mounted, name, "head %d" % size, began, 0, self.read_at(fd, 0, size), size)
        finally:
            os.close(fd)

    def op_tail(self, rng, mounted, name, began):
        path = os.path.join(mounted.folder, name)
        full = os.stat(path).st_size
        size = min(full, rng.choice([1, 4096, 200000]))
        fd = os.open(path, os.O_RDONLY)
        try:
            self.judge_read(mounted, name, "tail %d" % size, began, full - size, self.read_at(fd, full - size, size), size)
        finally:
            os.close(fd)

    def op_jumps(self, rng, mounted, name, began):
        path = os.path.join(mounted.folder, name)
        full = os.stat(path).st_size
        fd = os.open(path, os.O_RDONLY)
        try:
            for _ in range(rng.randrange(2, 8)):
                offset = rng.randrange(0, full + 1)
                size = rng.choice([1, 512, 4096, 70000, MiB])
                if rng.random() < 0.5:
                    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
                if not self.judge_read(mounted, name, "jumps", began, offset, self.read_at(fd, offset, size), size):
                    return
        finally:
            os.close(fd)

    def step(self, rng):
        if rng.random() < 0.06:
            self.remount(rng)
            return
        slot = rng.choice(self.slots)
        mounted = slot.enter()
        try:
            if mounted is None:
                return
            name = rng.choice(sorted(mounted.archive.files))
            data = mounted.archive.files[name]
            op = rng.choice([self.op_whole, self.op_whole, self.op_head, self.op_tail, self.op_jumps])
            size = os.stat(os.path.join(mounted.folder, name)).st_size
            large = size > MiB and op == self.op_whole
            with self.lock:
                self.operations += 1
                others_decoding = self.decoding > 0
                self.decoding += 1 if large else 0
            began = time.monotonic()
            with self.lock:
                self.under_way[threading.get_ident()] = (began, "%s of %s in %s" % (
                    op.__name__, name, mounted.archive.describe()))
            try:
                op(rng, mounted, name, began)
            except OSError as error:
                self.problem(mounted, name, op.__name__, "open or stat failed: %s" % error)
            took = time.monotonic() - began
            with self.lock:
                self.under_way.pop(threading.get_ident(), None)
                self.decoding -= 1 if large else 0
                if others_decoding and not large and op == self.op_head and data is not None:
                    self.small_reads.append(took)
        finally:
            slot.leave()

    def reader(self, seed_text):
        rng = random.Random(seed_text)
        for _ in range(self.steps):
            self.step(rng)

    def run(self, rng):
        for slot, archive in zip(self.slots, rng.sample(self.archives, min(len(self.slots), len(self.archives)))):
            self.mount(slot, archive)
        threads = [threading.Thread(target=self.reader, args=("%d/%d" % (self.seed, k),), daemon=True)
                   for k in range(self.readers)]
        for thread in threads:
            thread.start()
        while any(thread.is_alive() for thread in threads):
            time.sleep(0.5)
            with self.lock:
                hung = [what for began, what in self.under_way.values() if time.monotonic() - began > READ_TIMEOUT]
            if hung:
                self.problems.append("seed %d: a read held for more than %ds: %s" % (self.seed, READ_TIMEOUT, hung[0]))
                return False
        return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bin"))
    parser.add_argument("--drives", type=int, default=3)
    parser.add_argument("--readers", type=int, default=4)
    parser.add_argument("--steps", type=int, default=25, help="reads per reader and seed")
    parser.add_argument("--scale", type=int, default=4, help="the largest file, in MiB")
    parser.add_argument("seeds", nargs="*", default=["1"])
    args = parser.parse_args()
    sweep.need("7z")
    if not os.path.exists("/dev/fuse"):
        print("drive_read_walk: no /dev/fuse, nothing walked")
        return 0
    ztcmd, program = sweep.find_programs(args.bin, "drive_read_walk")
    seeds = sweep.parse_seeds(os.environ.get("VB_DRIVE_WALK_SEEDS", "").split() or args.seeds)
    problems = []
    small_reads = []
    operations = 0
    work = tempfile.mkdtemp(prefix="drive-walk-")
    service = Service(ztcmd, program, os.path.join(work, "service"), args.drives)
    try:
        for seed in seeds:
            rng = random.Random("drive-walk/%d" % seed)
            seed_work = os.path.join(work, "seed%d" % seed)
            os.makedirs(seed_work)
            archives = [make_archive(rng, seed_work, k, args.scale) for k in range(rng.randrange(3, 7))]
            walk = Walk(seed, service, archives, args.readers, args.steps)
            ended = walk.run(rng)
            problems += walk.problems
            small_reads += walk.small_reads
            operations += walk.operations
            damaged = sum(1 for a in archives for d in a.files.values() if d is None)
            print("seed %d: %s; %d files 7z does not extract; %d reads, %d problems" % (
                seed, ", ".join(a.kind + ("*" if a.damaged_at is not None else "") for a in archives), damaged,
                walk.operations, len(walk.problems)), flush=True)
            if not ended:
                break
            service.run("unmount", "all", check=False)
            if not walk.problems:
                shutil.rmtree(seed_work, ignore_errors=True)
    finally:
        service.stop()
        if not problems:
            shutil.rmtree(work, ignore_errors=True)
    if small_reads:
        print("small reads of one drive while another decoded a large file: %d, median %.3fs, worst %.3fs" % (
            len(small_reads), statistics.median(small_reads), max(small_reads)))
    for line in problems[:200]:
        print(line)
    print("%d seeds, %d reads, %d problems%s" % (len(seeds), operations, len(problems),
                                                ("; kept " + work) if problems else ""))
    if problems:
        # A reader that hangs cannot be joined: leave at once.
        sys.stdout.flush()
        os._exit(1)
    return 0


if __name__ == "__main__":
    sys.exit(main())

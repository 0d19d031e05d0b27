#!/usr/bin/env python3
"""Writes a seeded tree of files for the differential sweep (scripts/sweep.py).

The same seed always gives the same tree, byte for byte. The tree holds what readers and
extractors most often get wrong:
  - names drawn from the whole Unicode range: Latin, Greek, Cyrillic, Hebrew, Arabic, Indic,
    CJK and Hangul letters, characters beyond the Basic Multilingual Plane (emoji, CJK
    extension B, mathematical letters, private use of planes 15 and 16), combining marks after
    a base letter, blanks (leading, trailing, several in a row), ASCII punctuation including
    the characters other systems forbid or treat as separators (: * ? " < > | \\), dots at
    either end, zero-width and bidirectional marks, and now and then a control character;
  - zero-byte files, files one byte either side of 512, 2048 and 4096, sparse files whose data
    sit in islands between holes;
  - hard links (a file under several names, in the same folder and in others);
  - empty folders, a deep chain of folders and a path of long names;
  - with --unix (the makers that store what Linux tools store): files of mode 0755 (and one of
    0640), and symbolic links to a file, to a folder, to another link, into nowhere and to an
    absolute path, under names drawn as the others are and in a folder "unix links" of plain
    names, so that a judge of modes and links always has some it can name.
Names are unique in their folder and also when case is ignored, as a folder of FAT, NTFS
(through Windows), ISO 9660 and UDF must have them; every name fits 255 bytes of UTF-8 and
255 UTF-16 units.

Usage: sweep_tree.py SEED OUTDIR [--profile small|full] [--unix]
"""

import argparse
import os
import random
import sys
import unicodedata

# Code point ranges, by kind; a name's characters are drawn kind by kind with these weights.
ASCII_WORD = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"
PUNCTUATION = " !\"#$%&'()*+,-.:;<=>?@[\\]^_`{|}~"
LETTER_RANGES = [
    (0x00C0, 0x024F),  # Latin-1 and Latin Extended
    (0x0370, 0x03FF),  # Greek
    (0x0400, 0x04FF),  # Cyrillic
    (0x05D0, 0x05EA),  # Hebrew
    (0x0620, 0x064A),  # Arabic
    (0x0905, 0x0939),  # Devanagari
    (0x0E01, 0x0E30),  # Thai
    (0x3041, 0x3096),  # Hiragana
    (0x4E00, 0x9FFF),  # CJK unified ideographs
    (0xAC00, 0xD7A3),  # Hangul syllables
    (0xFF01, 0xFF5E),  # full-width forms (a full-width solidus among them)
]
COMBINING_RANGES = [(0x0300, 0x036F), (0x1AB0, 0x1ABE), (0x20D0, 0x20F0), (0xFE20, 0xFE2F)]
ASTRAL_RANGES = [
    (0x1F300, 0x1F5FF),  # pictographs
    (0x1F600, 0x1F64F),  # emoticons
    (0x1F900, 0x1F9FF),  # supplemental symbols
    (0x20000, 0x2A6DF),  # CJK extension B
    (0x1D400, 0x1D7FF),  # mathematical letters
    (0x10330, 0x1034A),  # Gothic
    (0x10000, 0x1005D),  # Linear B
    (0xF0000, 0xFFFFD),  # private use, plane 15
    (0x100000, 0x10FFFD),  # private use, plane 16
]
SPECIAL = [0x00A0, 0x00AD, 0x200B, 0x200D, 0x200E, 0x202E, 0x2028, 0x2215, 0x3000, 0xE000, 0xFEFF, 0xFFFC, 0xFFFD]
CONTROLS = list(range(0x01, 0x20)) + [0x7F] + list(range(0x80, 0xA0))

KINDS = [("ascii", 40), ("punctuation", 10), ("letter", 14), ("astral", 10), ("combining", 5),
         ("anywhere", 4), ("special", 3), ("control", 1)]


def is_name_character(cp):
    """Any Unicode scalar value a file name can hold: no surrogate, no noncharacter."""
    if 0xD800 <= cp <= 0xDFFF or cp == 0 or cp == 0x2F:
        return False
    if 0xFDD0 <= cp <= 0xFDEF or (cp & 0xFFFE) == 0xFFFE:
        return False
    return True


def pick_range(rng, ranges):
    low, high = rng.choice(ranges)
    return chr(rng.randint(low, high))


def pick_character(rng, kind, previous):
    if kind == "ascii":
        return rng.choice(ASCII_WORD)
    if kind == "punctuation":
        return rng.choice(PUNCTUATION)
    if kind == "letter":
        return pick_range(rng, LETTER_RANGES)
    if kind == "astral":
        return pick_range(rng, ASTRAL_RANGES)
    if kind == "combining":
        # A mark only after a letter it can sit on; else a letter first.
        base = previous if previous and unicodedata.category(previous[-1])[0] == "L" else "e"
        return ("" if base == previous else base) + pick_range(rng, COMBINING_RANGES)
    if kind == "special":
        return chr(rng.choice(SPECIAL))
    if kind == "control":
        return chr(rng.choice(CONTROLS))
    while True:  # anywhere in the code space
        cp = rng.randint(0xA0, 0x10FFFF)
        if is_name_character(cp):
            return chr(cp)


def fits(name):
    return len(name.encode("utf-8")) <= 255 and len(name.encode("utf-16-le")) // 2 <= 255


def random_name(rng, length, extension=True):
    kinds, weights = zip(*KINDS)
    text = ""
    while len(text) < length:
        kind = rng.choices(kinds, weights)[0]
        text += pick_character(rng, kind, text)
    shape = rng.random()
    if shape < 0.08:
        text = " " + text
    elif shape < 0.16:
        text = text + " "
    elif shape < 0.22:
        text = text + "."
    elif shape < 0.28:
        text = "." + text
    elif shape < 0.32:
        text = text.replace(text[len(text) // 2], "  ", 1) if len(text) > 2 else text
    if extension and rng.random() < 0.4:
        text += rng.choice([".txt", ".bin", ".tar.gz", ".DOC", ".jpeg", ".x"])
    while not fits(text):
        text = text[:-1]
    if text in ("", ".", "..", "-"):  # "-" is standard input to many tools (zip among them)
        text = "n" + text
    return text


def name_key(name):
    """Names that a case-insensitive file system would take for the same one."""
    return unicodedata.normalize("NFC", name).casefold()


class TreeWriter:
    def __init__(self, rng, root, profile):
        self.rng = rng
        self.root = root
        self.profile = profile
        self.used = {}  # folder -> set of name keys
        self.files = []  # relative paths of regular files, for hard links
        self.links = []  # relative paths of symbolic links
        self.counter = 0

    def new_name(self, folder, length=None, extension=True):
        taken = self.used.setdefault(folder, set())
        while True:
            n = length if length is not None else self.rng.choice([1, 2, 3, 5, 8, 12, 20, 40])
            name = random_name(self.rng, n, extension)
            if name_key(name) not in taken:
                taken.add(name_key(name))
                return name

    def contents(self, size):
        self.counter += 1
        if size == 0:
            return b""
        head = ("file %d of the sweep\n" % self.counter).encode()
        if self.rng.random() < 0.5:
            body = self.rng.randbytes(size)
        else:
            words = [b"alpha", b"bravo", b"charlie", b"delta", b"echo", b"\n"]
            body = b" ".join(self.rng.choice(words) for _ in range(size // 3 + 1))
        return (head + body)[:size]

    def file_size(self):
        choice = self.rng.random()
        if choice < 0.25:
            return 0
        if choice < 0.45:
            return self.rng.choice([1, 511, 512, 513, 2047, 2048, 2049, 4095, 4096, 4097])
        if choice < 0.9:
            return self.rng.randint(2, 3000)
        return self.rng.randint(3000, self.profile["large"])

    def write_file(self, folder, name, size):
        rel = os.path.join(folder, name)
        with open(os.path.join(self.root, rel), "wb") as f:
            f.write(self.contents(size))
        self.files.append(rel)
        return rel

    def write_sparse(self, folder):
        name = self.new_name(folder)
        rel = os.path.join(folder, name)
        length = self.profile["sparse"]
        with open(os.path.join(self.root, rel), "wb") as f:
            # Islands of data between holes, one at the very end so the size is the length.
            for _ in range(self.rng.randint(1, 4)):
                f.seek(self.rng.randrange(0, length - 8192))
                f.write(self.contents(self.rng.randint(1, 8192)))
            f.seek(length - 5)
            f.write(b"tail\n")
        self.files.append(rel)

    def make_folder(self, folder, name):
        rel = os.path.join(folder, name)
        os.mkdir(os.path.join(self.root, rel))
        return rel

    def fill(self, folder, depth):
        entries = self.rng.randint(1, self.profile["width"])
        for _ in range(entries):
            if depth < self.profile["depth"] and self.rng.random() < 0.3:
                sub = self.make_folder(folder, self.new_name(folder, extension=False))
                if self.rng.random() < 0.85:
                    self.fill(sub, depth + 1)
            else:
                self.write_file(folder, self.new_name(folder), self.file_size())

    def deep_chain(self):
        folder = ""
        for _ in range(self.profile["chain"]):
            folder = self.make_folder(folder, self.new_name(folder, self.rng.randint(1, 3), extension=False))
        self.write_file(folder, self.new_name(folder), self.rng.randint(0, 100))

    def long_path(self):
        folder = ""
        budget = self.profile["path"]
        while True:
            name = self.new_name(folder, self.rng.randint(40, 120), extension=False)
            if len(os.path.join(folder, name).encode()) > budget - 260:
                break
            folder = self.make_folder(folder, name)
        name = self.new_name(folder, self.rng.randint(40, 250))
        while len(os.path.join(folder, name).encode()) > budget:
            name = name[:-1]
        self.used[folder].add(name_key(name))
        self.write_file(folder, name, self.rng.randint(0, 100))

    def hard_links(self):
        candidates = [f for f in self.files if os.path.getsize(os.path.join(self.root, f)) > 0]
        for _ in range(min(len(candidates), self.rng.randint(1, self.profile["links"]))):
            target = self.rng.choice(candidates)
            folders = sorted({os.path.dirname(f) for f in self.files} | {""})
            folder = self.rng.choice(folders + [os.path.dirname(target)])
            os.link(os.path.join(self.root, target), os.path.join(self.root, folder, self.new_name(folder)))

    def write(self):
        self.fill("", 1)
        self.make_folder("", self.new_name("", extension=False))  # an empty folder
        self.deep_chain()
        self.long_path()
        for _ in range(self.profile["sparse_files"]):
            self.write_sparse(self.rng.choice(sorted({os.path.dirname(f) for f in self.files})))
        self.hard_links()

    def unix_items(self, rng):
        """Modes and symbolic links, drawn from `rng` so that the tree without them stays the
        same for the seed."""
        self.rng = rng
        files = sorted(self.files)
        for rel in files:
            if rng.random() < 0.4:
                os.chmod(os.path.join(self.root, rel), 0o755)
        os.chmod(os.path.join(self.root, rng.choice(files)), 0o640)
        folders = sorted({os.path.dirname(f) for f in files} | {""})
        for _ in range(self.profile["symlinks"]):
            folder = rng.choice(folders)
            kind = rng.choice(["file", "folder", "link", "nowhere", "absolute"])
            self.symlink(folder, self.new_name(folder), self.link_target(folder, kind, folders))
        plain = self.make_folder("", self.plain_name("", "unix links"))
        self.used.setdefault(plain, set())
        script = self.write_file(plain, "exec.sh", 40)
        os.chmod(os.path.join(self.root, script), 0o755)
        self.make_folder(plain, "sub")
        self.write_file(os.path.join(plain, "sub"), "inner.txt", 30)
        for name, target in (("to-file", "exec.sh"), ("to-folder", "sub"), ("to-link", "to-file"),
                             ("dangling", "missing/target"), ("up", os.path.relpath(rng.choice(files), plain))):
            self.symlink(plain, name, target)

    def plain_name(self, folder, name):
        taken = self.used.setdefault(folder, set())
        while name_key(name) in taken:
            name += "_"
        taken.add(name_key(name))
        return name

    def link_target(self, folder, kind, folders):
        if kind == "file":
            return os.path.relpath(self.rng.choice(sorted(self.files)), folder or ".")
        if kind == "folder":
            return os.path.relpath(self.rng.choice(folders) or ".", folder or ".")
        if kind == "link" and self.links:
            return os.path.relpath(self.rng.choice(self.links), folder or ".")
        if kind == "absolute":
            return "/nonexistent/" + random_name(self.rng, 8)
        return random_name(self.rng, 6) + "/missing"

    def symlink(self, folder, name, target):
        os.symlink(target, os.path.join(self.root, folder, name))
        self.links.append(os.path.join(folder, name))


PROFILES = {
    # A few seconds per maker under the sanitizers: the test suite's sweep.
    "small": {"width": 6, "depth": 3, "large": 40000, "sparse": 300 * 1024, "sparse_files": 1,
              "chain": 10, "path": 600, "links": 2, "symlinks": 4},
    # The sweep a developer runs before closing an issue.
    "full": {"width": 10, "depth": 5, "large": 300000, "sparse": 3 * 1024 * 1024, "sparse_files": 2,
             "chain": 24, "path": 1000, "links": 4, "symlinks": 10},
}


def write_tree(seed, root, profile="small", unix=False):
    os.makedirs(root)
    writer = TreeWriter(random.Random(seed), root, PROFILES[profile])
    writer.write()
    if unix:
        writer.unix_items(random.Random("%d/unix" % seed))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("seed", type=int)
    parser.add_argument("outdir")
    parser.add_argument("--profile", choices=sorted(PROFILES), default="small")
    parser.add_argument("--unix", action="store_true", help="add 0755 files and symbolic links")
    args = parser.parse_args()
    write_tree(args.seed, args.outdir, args.profile, args.unix)
    return 0


if __name__ == "__main__":
    sys.exit(main())

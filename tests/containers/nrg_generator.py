#!/usr/bin/env python3
"""Builds NRG images for the tests: the data of an ISO image (or raw PCM tracks) followed by the
NRG chunk chain and footer, big-endian throughout.

  nrg_generator.py OUT --iso ISO --variant etnf|etn2|dao [--tracks N]
  nrg_generator.py OUT --audio PCM [PCM ...]

etnf  track-at-once: 150 zero sectors, the ISO, ETNF + SINF + MTYP + END!, "NERO" footer (u32)
mode2 the same with the ISO's sectors stored as 2336-byte Mode 2 Form 1 sectors (mode code 3)
etn2  the same as etnf with ETN2 (64-bit offsets) and a "NER5" footer (u64); --data-offset N
      puts the track N bytes into the file (a sparse hole before it: images over 4 GiB)
dao   disc-at-once: the same data, CUEX + DAOX + SINF + END!, "NER5" footer
audio disc-at-once audio CD: a 150-sector pause then each PCM file padded to 2352-byte
      sectors, CUEX + DAOX (mode 7), "NER5" footer; with --iso a data track (2048-byte
      sectors, mode 0) follows the audio tracks (a mixed-mode disc); --pregap N gives tracks 2
      and later an index 00 stretch of N sectors filled with the track number
--tracks N repeats the ETNF entry N times (a list too long for any disc).
"""
import argparse
import struct

PAUSE = 150


def chunk(tag, body):
    return tag + struct.pack(">I", len(body)) + body


def cuex_entry(track_bcd, index, lba, control=0x41):
    return struct.pack(">BBBBi", control, track_bcd, index, 0, lba)


def bcd(n):
    return (n // 10) * 16 + n % 10


def dao_chunk(tracks, disc_type, wide=True):
    """tracks: list of (sector size, mode code, index0 offset, index1 offset, end offset)."""
    header = struct.pack(">I", 0) + bytes(14) + struct.pack(">H", disc_type) + bytes([1, len(tracks)])
    body = header
    for size, mode, idx0, idx1, end in tracks:
        body += bytes(12) + struct.pack(">HB3x", size, mode)
        body += struct.pack(">QQQ" if wide else ">III", idx0, idx1, end)
    return chunk(b"DAOX" if wide else b"DAOI", body)


def footer(offset, wide):
    return b"NER5" + struct.pack(">Q", offset) if wide else b"NERO" + struct.pack(">I", offset)


def mode2_sectors(iso):
    out = bytearray()
    for s in range(len(iso) // 2048):
        out += bytes([0, 0, 8, 0, 0, 0, 8, 0]) + iso[s * 2048:(s + 1) * 2048] + bytes(280)
    return bytes(out)


def data_image(iso, variant, tracks, data_offset):
    """(file position of the data, the data, the chunks, whether the footer is 64-bit)."""
    sectors = len(iso) // 2048
    start = 0
    if variant == "mode2":
        stored = mode2_sectors(iso)
        data = bytes(PAUSE * 2336) + stored
        chunks = chunk(b"ETNF", struct.pack(">IIIII", PAUSE * 2336, len(stored), 3, 0, 0))
    elif variant == "etn2" and data_offset:
        start, data = data_offset, iso
        chunks = chunk(b"ETN2", struct.pack(">QQIIQ", data_offset, len(iso), 0, 0, 0))
    else:
        data = bytes(PAUSE * 2048) + iso
        offset = PAUSE * 2048
        if variant == "etnf":
            chunks = chunk(b"ETNF", struct.pack(">IIIII", offset, len(iso), 0, 0, 0) * tracks)
        elif variant == "etn2":
            chunks = chunk(b"ETN2", struct.pack(">QQIIQ", offset, len(iso), 0, 0, 0) * tracks)
        else:
            cues = cuex_entry(0, 0, -PAUSE) + cuex_entry(1, 0, -PAUSE) + cuex_entry(1, 1, 0)
            cues += cuex_entry(0xAA, 1, sectors)
            chunks = chunk(b"CUEX", cues)
            chunks += dao_chunk([(2048, 0, 0, offset, offset + len(iso))], 0x0001)
    chunks += chunk(b"SINF", struct.pack(">I", 1))
    if variant != "dao":
        chunks += chunk(b"MTYP", struct.pack(">I", 1))
    chunks += chunk(b"END!", b"")
    return start, data, chunks, variant not in ("etnf", "mode2")


def audio_image(pcms, iso=None, pregap=0):
    data = bytearray(PAUSE * 2352)
    cues = cuex_entry(0, 0, -PAUSE, 0x01)
    daos = []
    lba = 0
    for n, pcm in enumerate(pcms, start=1):
        padded = pcm + bytes(-len(pcm) % 2352)
        idx0 = len(data) - (PAUSE * 2352 if n == 1 else 0)
        cues += cuex_entry(bcd(n), 0, lba - PAUSE if n == 1 else lba, 0x01)
        if n > 1 and pregap:
            data += bytes([n]) * (pregap * 2352)  # the track's index 00 stretch
            lba += pregap
        cues += cuex_entry(bcd(n), 1, lba, 0x01)
        daos.append((2352, 7, idx0, len(data), len(data) + len(padded)))
        data += padded
        lba += len(padded) // 2352
    if iso:
        n = len(pcms) + 1
        cues += cuex_entry(bcd(n), 0, lba) + cuex_entry(bcd(n), 1, lba)
        daos.append((2048, 0, len(data), len(data), len(data) + len(iso)))
        data += iso
        lba += len(iso) // 2048
    cues += cuex_entry(0xAA, 1, lba, 0x01)
    # CUEX lists each track's index 00 and 01; the reader pairs index 01 with the next entry.
    chunks = chunk(b"CUEX", cues) + dao_chunk(daos, 0x0000) + chunk(b"SINF", struct.pack(">I", 1))
    chunks += chunk(b"END!", b"")
    return bytes(data) + chunks + footer(len(data), True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--iso")
    parser.add_argument("--variant", default="etnf", choices=["etnf", "mode2", "etn2", "dao"])
    parser.add_argument("--data-offset", type=int, default=0)
    parser.add_argument("--tracks", type=int, default=1)
    parser.add_argument("--audio", nargs="+")
    parser.add_argument("--pregap", type=int, default=0)
    args = parser.parse_args()
    with open(args.out, "wb") as out:
        if args.audio:
            iso = open(args.iso, "rb").read() if args.iso else None
            out.write(audio_image([open(p, "rb").read() for p in args.audio], iso, args.pregap))
            return
        start, data, chunks, wide = data_image(open(args.iso, "rb").read(), args.variant, args.tracks,
                                               args.data_offset)
        out.seek(start)  # a hole of zeros before the data when it starts late
        out.write(data)
        out.write(chunks + footer(start + len(data), wide))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Builds NRG images for the tests: the data of an ISO image (or raw PCM tracks) followed by the
NRG chunk chain and footer, big-endian throughout.

  nrg_generator.py OUT --iso ISO --variant etnf|etn2|dao [--tracks N]
  nrg_generator.py OUT --audio PCM [PCM ...]

etnf  track-at-once: 150 zero sectors, the ISO, ETNF + SINF + MTYP + END!, "NERO" footer (u32)
etn2  the same with ETN2 (64-bit offsets) and a "NER5" footer (u64)
dao   disc-at-once: the same data, CUEX + DAOX + SINF + END!, "NER5" footer
audio disc-at-once audio CD: a 150-sector pause then each PCM file padded to 2352-byte
      sectors, CUEX + DAOX (mode 7), "NER5" footer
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


def data_image(iso, variant, tracks):
    sectors = len(iso) // 2048
    data = bytes(PAUSE * 2048) + iso
    offset = PAUSE * 2048
    if variant == "etnf":
        entry = struct.pack(">IIIII", offset, len(iso), 0, 0, 0)
        chunks = chunk(b"ETNF", entry * tracks)
    elif variant == "etn2":
        entry = struct.pack(">QQIIQ", offset, len(iso), 0, 0, 0)
        chunks = chunk(b"ETN2", entry * tracks)
    else:
        cues = cuex_entry(0, 0, -PAUSE) + cuex_entry(1, 0, -PAUSE) + cuex_entry(1, 1, 0)
        cues += cuex_entry(0xAA, 1, sectors)
        chunks = chunk(b"CUEX", cues)
        chunks += dao_chunk([(2048, 0, 0, offset, offset + len(iso))], 0x0001)
    chunks += chunk(b"SINF", struct.pack(">I", 1))
    if variant != "dao":
        chunks += chunk(b"MTYP", struct.pack(">I", 1))
    chunks += chunk(b"END!", b"")
    return data + chunks + footer(len(data), variant != "etnf")


def audio_image(pcms):
    data = bytearray(PAUSE * 2352)
    cues = cuex_entry(0, 0, -PAUSE, 0x01)
    daos = []
    lba = 0
    for n, pcm in enumerate(pcms, start=1):
        padded = pcm + bytes(-len(pcm) % 2352)
        idx0 = len(data) - (PAUSE * 2352 if n == 1 else 0)
        cues += cuex_entry(bcd(n), 0, lba - PAUSE if n == 1 else lba, 0x01)
        cues += cuex_entry(bcd(n), 1, lba, 0x01)
        daos.append((2352, 7, idx0, len(data), len(data) + len(padded)))
        data += padded
        lba += len(padded) // 2352
    cues += cuex_entry(0xAA, 1, lba, 0x01)
    # CUEX lists each track's index 00 and 01; the reader pairs index 01 with the next entry.
    chunks = chunk(b"CUEX", cues) + dao_chunk(daos, 0x0000) + chunk(b"SINF", struct.pack(">I", 1))
    chunks += chunk(b"END!", b"")
    return bytes(data) + chunks + footer(len(data), True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--iso")
    parser.add_argument("--variant", default="etnf", choices=["etnf", "etn2", "dao"])
    parser.add_argument("--tracks", type=int, default=1)
    parser.add_argument("--audio", nargs="+")
    args = parser.parse_args()
    if args.audio:
        pcms = [open(p, "rb").read() for p in args.audio]
        image = audio_image(pcms)
    else:
        image = data_image(open(args.iso, "rb").read(), args.variant, args.tracks)
    with open(args.out, "wb") as out:
        out.write(image)


if __name__ == "__main__":
    main()

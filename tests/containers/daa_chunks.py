#!/usr/bin/env python3
"""Checks every chunk of a DAA image (single file, no password) with outside decoders:
deflate chunks with zlib (variant 0 only), LZMA chunks with the reference Lzma86 decoder
`lzma_alone d -f86`, stored chunks as they are, and each chunk's CRC trailer with zlib.crc32.
Usage: daa_chunks.py IMAGE.daa IMAGE.iso WORKDIR; prints "deflate=N lzma=N stored=N"."""
import os, struct, subprocess, sys, zlib

daa, iso, work = sys.argv[1:4]
data = open(daa, 'rb').read()
ref = open(iso, 'rb').read()
h = data[:76]
assert h[:4] == b'DAA\0', 'magic'
assert zlib.crc32(h[:72]) == struct.unpack_from('<I', h, 72)[0], 'header crc'
area, fmt, word24, one, _, bits = struct.unpack_from('<IIIIII', h, 16)
size = struct.unpack_from('<I', h, 40)[0] | h[44] << 32
if fmt == 0x100:
    chunk, lbits, mbits, variant, shared = 65536, 0, 0, 0, False
    count = -(-size // chunk)
    table = data[area:area + 3 * count]
    lengths = [((table[3*i] & 0x7f) << 16) | table[3*i+1] | table[3*i+2] << 8 for i in range(count)]
    methods = [1] * count
else:
    chunk = (bits & 0xfff) * 16384
    mbits = h[61] & 7
    lbits = (h[61] >> 3) + 10 if h[61] >> 3 else (chunk - 1).bit_length()
    if word24 & 0x10000000: mbits = 0
    variant = (bits >> 23) & 3
    shared = bool(bits & 0x100000)
    assert not (bits & (0x20000 | 0x8000000 | 0x4000)) and not (word24 & 0x80000000), 'plain table only'
    count = -(-size // chunk)
    w = lbits + mbits
    table = int.from_bytes(data[area:area + (count * w + 7) // 8], 'little')
    lengths, methods = [], []
    for i in range(count):
        v = (table >> (i * w)) & ((1 << w) - 1)
        lengths.append((v & ((1 << lbits) - 1)) + 5)
        methods.append(v >> lbits if mbits else 1)
pos = word24 & 0xffffff
counts = {'deflate': 0, 'lzma': 0, 'stored': 0}
for i in range(count):
    stored = data[pos:pos + lengths[i]]
    pos += lengths[i]
    payload, crc = stored[:-4], struct.unpack('<I', stored[-4:])[0]
    assert zlib.crc32(payload) == crc, f'crc of chunk {i}'
    expect = ref[i * chunk:(i + 1) * chunk]
    if fmt == 0x110 and len(payload) == len(expect):
        assert payload == expect, f'stored chunk {i}'
        counts['stored'] += 1
    elif methods[i] == 1:
        assert variant == 0, 'only variant 0 is checked with zlib'
        assert zlib.decompress(payload, -15) == expect, f'deflate chunk {i}'
        counts['deflate'] += 1
    else:
        if shared:
            payload = h[62:68] + struct.pack('<Q', len(expect)) + payload
        src, out = os.path.join(work, 'c.lzma86'), os.path.join(work, 'c.out')
        open(src, 'wb').write(payload)
        subprocess.run(['lzma_alone', 'd', '-f86', src, out], check=True, capture_output=True)
        assert open(out, 'rb').read() == expect, f'lzma chunk {i}'
        counts['lzma'] += 1
print(' '.join(f'{k}={v}' for k, v in counts.items()))

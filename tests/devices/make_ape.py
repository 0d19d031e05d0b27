#!/usr/bin/env python3
"""Writes a Monkey's Audio (.ape) file from raw CD audio, for tests of APE decoding.

Debian ships no Monkey's Audio encoder, so the tests make their APE files here: raw 16-bit
little-endian stereo PCM at 44,100 Hz in, one file of format version 3.99 at the "fast"
compression level (1000) out, which FFmpeg's "ape" demuxer and decoder read back sample for
sample.

What the file holds (all numbers little-endian):
  descriptor (52 bytes)  "MAC ", version 3990, sizes of the parts below, a zero MD5
  header (24 bytes)      compression 1000, flag 32 (no stored WAV header), blocks per frame,
                         blocks of the final frame, frame count, 16 bits, 2 channels, 44,100 Hz
  seek table             one absolute file offset per frame
  frames                 each a 32-bit CRC (CRC-32 of the frame's PCM shifted right by one),
                         one ignored byte and the range-coded residuals. The frame is written
                         as 32-bit words whose bytes are stored in reverse order.
  optional APEv2 tag     the --tag items, as Monkey's Audio writes them at the end of the file

How a frame is made: every block (one left and one right sample) becomes the pair
Y = right - left, X = left + Y / 2 (truncated), each passed through the version-3.95
prediction filter run backwards: the residual is what makes the decoder's adaptive filter
reproduce the sample exactly, and the filter then adapts on that residual as the decoder's
does. The residuals, Y then X for each block, are coded with the version-3.99 adaptive
Rice/range code (fixed overflow model, pivot from a running sum). The fast level applies no
further filters.

The range coder keeps its low end as a Python integer of unbounded size, so no carry ever
needs propagating by hand; the code emitted is that low end at the last step.
"""

import argparse
import struct
import sys
import zlib

VERSION = 3990
COMPRESSION_FAST = 1000
FLAG_CREATE_WAV_HEADER = 32
BLOCKS_PER_FRAME = 73728 * 4
DESCRIPTOR_BYTES = 52
HEADER_BYTES = 24

# Overflow model of version 3.98 and later: cumulative counts of the 21 coded symbols.
COUNTS = [0, 19578, 36160, 48417, 56323, 60899, 63265, 64435, 64971, 65232, 65351, 65416, 65447, 65466, 65476,
          65482, 65485, 65488, 65490, 65491, 65492, 65493]
ESCAPE_SYMBOL = 63  # followed by the overflow as two raw 16-bit values
BOTTOM_VALUE = 1 << 23
EXTRA_BITS = 7

# Offsets into the predictor's history of the two filters (Y, then X).
Y_DELAY_A, Y_DELAY_B, Y_ADAPT_A, Y_ADAPT_B = 50, 42, 18, 10
X_DELAY_A, X_DELAY_B, X_ADAPT_A, X_ADAPT_B = 34, 26, 14, 5
INITIAL_COEFFS_A = [360, 317, -109, 98]


def int32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


def inverse_sign(value):
    value = int32(value)
    return (value < 0) - (value > 0)


def c_div2(value):
    """C's division by two, truncating toward zero."""
    return -((-value) // 2) if value < 0 else value // 2


class Predictor:
    """The decoder's stereo prediction filter, driven by the wanted output instead of the residual."""

    def __init__(self):
        self.history = {}
        self.base = 0
        self.last_a = [0, 0]
        self.filter_a = [0, 0]
        self.filter_b = [0, 0]
        self.coeffs_a = [list(INITIAL_COEFFS_A), list(INITIAL_COEFFS_A)]
        self.coeffs_b = [[0] * 5, [0] * 5]

    def get(self, offset):
        return self.history.get(self.base + offset, 0)

    def put(self, offset, value):
        self.history[self.base + offset] = value

    def residual(self, wanted, channel, delay_a, delay_b, adapt_a, adapt_b):
        """The residual that makes this filter output `wanted`; the state moves on as after it."""
        self.put(delay_a, self.last_a[channel])
        self.put(adapt_a, inverse_sign(self.get(delay_a)))
        self.put(delay_a - 1, self.get(delay_a) - self.get(delay_a - 1))
        self.put(adapt_a - 1, inverse_sign(self.get(delay_a - 1)))
        prediction_a = sum(self.get(delay_a - i) * self.coeffs_a[channel][i] for i in range(4))

        self.put(delay_b, self.filter_a[channel ^ 1] - ((self.filter_b[channel] * 31) >> 5))
        self.put(adapt_b, inverse_sign(self.get(delay_b)))
        self.put(delay_b - 1, self.get(delay_b) - self.get(delay_b - 1))
        self.put(adapt_b - 1, inverse_sign(self.get(delay_b - 1)))
        self.filter_b[channel] = self.filter_a[channel ^ 1]
        prediction_b = sum(self.get(delay_b - i) * self.coeffs_b[channel][i] for i in range(5))

        prediction = int32(int32(prediction_a) + (int32(prediction_b) >> 1)) >> 10
        smoothed = (self.filter_a[channel] * 31) >> 5
        self.last_a[channel] = wanted - smoothed
        decoded = self.last_a[channel] - prediction
        if int32(decoded) != decoded:
            sys.exit("make_ape.py: the signal changes too fast for this generator")
        self.filter_a[channel] = self.last_a[channel] + smoothed

        sign = inverse_sign(decoded)
        for i in range(4):
            self.coeffs_a[channel][i] += self.get(adapt_a - i) * sign
        for i in range(5):
            self.coeffs_b[channel][i] += self.get(adapt_b - i) * sign
        return decoded

    def block(self, y, x):
        ry = self.residual(y, 0, Y_DELAY_A, Y_DELAY_B, Y_ADAPT_A, Y_ADAPT_B)
        rx = self.residual(x, 1, X_DELAY_A, X_DELAY_B, X_ADAPT_A, X_ADAPT_B)
        self.base += 1
        return ry, rx


class RangeEncoder:
    """Mirror of the decoder's range coder: same range arithmetic, the low end kept exactly."""

    def __init__(self):
        self.low = 0
        self.range = 1 << EXTRA_BITS
        self.bits = EXTRA_BITS
        self.help = 0

    def normalize(self):
        while self.range <= BOTTOM_VALUE:
            self.low <<= 8
            self.range <<= 8
            self.bits += 8

    def encode_freq(self, total, cumulative, frequency):
        self.normalize()
        self.help = self.range // total
        self.low += self.help * cumulative
        self.range = self.help * frequency

    def encode_shift(self, shift, cumulative, frequency):
        self.normalize()
        self.help = self.range >> shift
        self.low += self.help * cumulative
        self.range = self.help * frequency

    def code_bytes(self):
        # The decoder takes 7 bits, then 8 at a time, from the byte after the ignored one;
        # one spare bit completes the last byte.
        count = (self.bits + 1) // 8
        return (self.low << 1).to_bytes(count, "big")


class Rice:
    def __init__(self):
        self.k = 10
        self.ksum = (1 << 10) * 16

    def update(self, x):
        limit = (1 << (self.k + 4)) if self.k else 0
        self.ksum += (x + 1) // 2 - ((self.ksum + 16) >> 5)
        if self.ksum < limit:
            self.k -= 1
        elif self.ksum >= (1 << (self.k + 5)) and self.k < 24:
            self.k += 1


def encode_value(coder, rice, value):
    x = 2 * value - 1 if value > 0 else -2 * value
    pivot = max(rice.ksum >> 5, 1)
    if pivot >= 0x10000:
        sys.exit("make_ape.py: the signal is too loud for this generator")
    overflow, base = divmod(x, pivot)
    if overflow < len(COUNTS) - 1:
        coder.encode_shift(16, COUNTS[overflow], COUNTS[overflow + 1] - COUNTS[overflow])
    elif overflow < ESCAPE_SYMBOL:
        coder.encode_shift(16, overflow + 65535 - ESCAPE_SYMBOL, 1)
    else:
        coder.encode_shift(16, 65535, 1)
        coder.encode_shift(16, overflow >> 16, 1)
        coder.encode_shift(16, overflow & 0xFFFF, 1)
    coder.encode_freq(pivot, base, 1)
    rice.update(x)


def encode_frame(pcm):
    samples = struct.unpack("<%dh" % (len(pcm) // 2), pcm)
    predictor = Predictor()
    coder = RangeEncoder()
    rice_y, rice_x = Rice(), Rice()
    for i in range(0, len(samples), 2):
        left, right = samples[i], samples[i + 1]
        y = right - left
        x = left + c_div2(y)
        ry, rx = predictor.block(y, x)
        encode_value(coder, rice_y, ry)
        encode_value(coder, rice_x, rx)
    crc = zlib.crc32(pcm) >> 1
    stream = struct.pack(">I", crc) + b"\0" + coder.code_bytes()
    # Spare words after the code, as the encoder leaves them; the decoder never reads past.
    stream += b"\0" * (8 - len(stream) % 4)
    return b"".join(stream[i:i + 4][::-1] for i in range(0, len(stream), 4))


def ape_tag(items):
    """An APEv2 tag with footer only."""
    body = b""
    for key, value in items:
        data = value.encode("utf-8")
        body += struct.pack("<II", len(data), 0) + key.encode("ascii") + b"\0" + data
    size = len(body) + 32
    footer = b"APETAGEX" + struct.pack("<IIII", 2000, size, len(items), 0) + b"\0" * 8
    return body + footer


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("pcm", help="raw 16-bit little-endian stereo samples at 44,100 Hz")
    parser.add_argument("ape", help="the Monkey's Audio file to write")
    parser.add_argument("--tag", action="append", default=[], metavar="KEY=VALUE", help="an APEv2 tag item")
    args = parser.parse_args()

    with open(args.pcm, "rb") as f:
        pcm = f.read()
    blocks = len(pcm) // 4
    if blocks == 0 or blocks > BLOCKS_PER_FRAME:
        sys.exit("make_ape.py: between 1 and %d blocks of 4 bytes are needed" % BLOCKS_PER_FRAME)
    pcm = pcm[:blocks * 4]
    frame = encode_frame(pcm)

    seek_table = struct.pack("<I", DESCRIPTOR_BYTES + HEADER_BYTES + 4)
    descriptor = b"MAC " + struct.pack("<HHIIIIIII", VERSION, 0, DESCRIPTOR_BYTES, HEADER_BYTES, len(seek_table), 0,
                                       len(frame), 0, 0) + b"\0" * 16
    header = struct.pack("<HHIIIHHI", COMPRESSION_FAST, FLAG_CREATE_WAV_HEADER, BLOCKS_PER_FRAME, blocks, 1, 16, 2,
                         44100)
    assert len(descriptor) == DESCRIPTOR_BYTES and len(header) == HEADER_BYTES
    tags = [tuple(item.split("=", 1)) for item in args.tag]
    if any(len(tag) != 2 or not tag[0] for tag in tags):
        sys.exit("make_ape.py: a tag is KEY=VALUE")
    with open(args.ape, "wb") as f:
        f.write(descriptor + header + seek_table + frame + (ape_tag(tags) if tags else b""))


if __name__ == "__main__":
    main()

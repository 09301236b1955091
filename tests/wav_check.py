#!/usr/bin/env python3
"""Reads a recorder's mono 24-bit WAV file (RIFF or RF64) with a parser of its own, not
JUCE's, and checks its header against the file and every frame against the test pattern
that tests/unit/LargeFileTest.cpp writes:

    frame i holds the 24-bit value ((i + (i >> 24) * 7919) mod 2^24) - 2^23

a full-scale ramp whose every 2^24-frame period starts elsewhere, so a lost, repeated or
misplaced block shows.

    wav_check.py FILE --frames N --format riff|rf64 [--rate 48000] [--header-only]

Prints one line about the file; the exit code is 0 when everything holds, 1 otherwise.
"""
import argparse
import os
import struct
import sys

PERIOD = 1 << 24
SHIFT = 7919
PCM_GUID = bytes.fromhex("0100000000001000800000aa00389b71")


class Bad(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Bad(message)


def read_header(f, file_size):
    """The format and where the audio lies: (kind, fmt fields, data start, data size)."""
    riff, riff_size, wave = struct.unpack("<4sI4s", f.read(12))
    expect(riff in (b"RIFF", b"RF64") and wave == b"WAVE", f"not a WAV file: {riff!r} {wave!r}")
    kind = riff.decode().lower()
    ds64 = None
    fmt = None
    pos = 12

    while pos + 8 <= file_size:
        f.seek(pos)
        chunk_id, size = struct.unpack("<4sI", f.read(8))
        payload = pos + 8

        if chunk_id == b"ds64":
            expect(kind == "rf64" and pos == 12, "a ds64 chunk that is not the first chunk of an RF64 file")
            expect(size >= 28, f"ds64 chunk of {size} bytes")
            ds64 = struct.unpack("<QQQI", f.read(28))
        elif chunk_id == b"fmt ":
            expect(size in (16, 18, 40), f"fmt chunk of {size} bytes")
            fmt = struct.unpack("<HHIIHH", f.read(16))
            if fmt[0] == 0xFFFE:
                expect(size == 40, "WAVE_FORMAT_EXTENSIBLE without its extension")
                cb, valid_bits, _mask = struct.unpack("<HHI", f.read(8))
                expect(cb == 22 and valid_bits == fmt[5], f"extension: cbSize {cb}, valid bits {valid_bits}")
                expect(f.read(16) == PCM_GUID, "extensible format that is not PCM")
            else:
                expect(fmt[0] == 1, f"format tag {fmt[0]}, not PCM")
        elif chunk_id == b"data":
            expect(fmt is not None, "data before fmt")
            if kind == "rf64":
                expect(ds64 is not None, "RF64 file without a ds64 chunk")
                expect(riff_size == 0xFFFFFFFF, f"RF64 RIFF size field {riff_size:#x}, not 0xffffffff")
                expect(size == 0xFFFFFFFF, f"RF64 data chunk size field {size:#x}, not 0xffffffff")
                riff_size, size = ds64[0], ds64[1]
            return kind, fmt, riff_size, payload, size

        expect(size != 0xFFFFFFFF or kind != "rf64", f"chunk {chunk_id!r} of unknown 64-bit size")
        pos = payload + size + (size & 1)

    raise Bad("no data chunk")


def ramp():
    """One period of 3-byte little-endian values 0 .. 2^24-1, twice over, so any rotation is a slice."""
    one = bytearray(3 * PERIOD)
    one[0::3] = bytes(range(256)) * (PERIOD >> 8)
    one[1::3] = b"".join(bytes([x]) * 256 for x in range(256)) * (PERIOD >> 16)
    one[2::3] = b"".join(bytes([x]) * 65536 for x in range(256))
    return bytes(one + one)


def check_frames(f, data_start, frames):
    """Compares every frame with the pattern; the value of the last frame when all match."""
    values = ramp()
    block = 1 << 20   # frames per read; divides the period, so no read spans two periods
    f.seek(data_start)
    done = 0
    data = b""

    while done < frames:
        count = min(block, frames - done)
        data = f.read(3 * count)
        expect(len(data) == 3 * count, f"file ends inside the audio, at frame {done + len(data) // 3}")
        # With the -2^23 offset the stored 24-bit value is the ramp shifted by half a period.
        start = (done % PERIOD + (done // PERIOD) * SHIFT + (PERIOD >> 1)) % PERIOD
        wanted = values[3 * start: 3 * (start + count)]

        if data != wanted:
            i = next(i for i in range(count) if data[3 * i: 3 * i + 3] != wanted[3 * i: 3 * i + 3])
            got = int.from_bytes(data[3 * i: 3 * i + 3], "little", signed=True)
            want = int.from_bytes(wanted[3 * i: 3 * i + 3], "little", signed=True)
            raise Bad(f"frame {done + i} holds {got}, not {want}")

        done += count

    last = int.from_bytes(data[-3:], "little", signed=True) if frames else None
    return last


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file")
    parser.add_argument("--frames", type=int, required=True)
    parser.add_argument("--format", choices=("riff", "rf64"), required=True)
    parser.add_argument("--rate", type=int, default=48000)
    parser.add_argument("--header-only", action="store_true", help="do not read the audio")
    args = parser.parse_args()

    try:
        file_size = os.path.getsize(args.file)

        with open(args.file, "rb", buffering=0) as f:
            kind, fmt, riff_size, data_start, data_size = read_header(f, file_size)
            tag, channels, rate, byte_rate, block_align, bits = fmt
            expect((channels, rate, bits, block_align, byte_rate) == (1, args.rate, 24, 3, 3 * args.rate),
                   f"format: {channels} channel(s), {rate} Hz, {bits} bit, block {block_align}, {byte_rate} bytes/s")
            expect(riff_size == file_size - 8, f"RIFF size {riff_size}, but the file holds {file_size - 8} after it")
            expect(kind == args.format, f"{kind.upper()} file, not {args.format.upper()}")
            expect(data_size == 3 * args.frames, f"data size {data_size}, not {3 * args.frames} ({args.frames} frames)")
            pad = data_size & 1
            expect(data_start + data_size + pad == file_size,
                   f"the data chunk ({data_start} + {data_size} + pad {pad}) does not end the file ({file_size})")

            if pad:
                f.seek(data_start + data_size)
                expect(f.read(1) == b"\0", "pad byte is not zero")

            last = None if args.header_only else check_frames(f, data_start, args.frames)
    except (Bad, OSError, struct.error) as e:
        print(f"{args.file}: {e}")
        return 1

    print(f"{args.file}: {kind.upper()}, {args.frames} frames, data {data_size} bytes, RIFF size {riff_size}, "
          + ("header only" if last is None else f"every frame as written, the last {last}"))
    return 0


if __name__ == "__main__":
    sys.exit(main())

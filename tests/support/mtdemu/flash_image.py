"""The emulation's backing images as flash contents.

An image stores each byte of flash inverted (XOR 0xFF), so erased flash is
zeros: a hole of a sparse file. A chip of any size costs nothing until it is
written, and an erase punches a hole. Everything that reads or writes an
image outside the emulation goes through these functions.
"""

import os

ERASED = 0xFF

# A byte of flash and its stored form map onto each other.
_INVERT = bytes(b ^ ERASED for b in range(256))

# Erased runs of this alignment and size are left as holes when an image
# is written (a file system block).
_HOLE = 4096


def _stored(data):
    return bytes(data).translate(_INVERT)


def read(path, offset=0, size=None):
    """`size` bytes of flash from `offset` (None: up to the image's end).
    Past the image's end, or without an image, flash reads as erased. Only
    what the file holds is read and converted: its holes are erased."""
    try:
        f = open(path, 'rb')
    except FileNotFoundError:
        return bytes([ERASED]) * (size or 0)
    with f:
        fd = f.fileno()
        length = os.fstat(fd).st_size
        end = length if size is None else min(offset + size, length)
        out = bytearray([ERASED]) * (max(0, end - offset) if size is None else size)
        at = offset
        while at < end:
            try:
                at = os.lseek(fd, at, os.SEEK_DATA)
            except OSError:  # nothing but a hole up to the end
                break
            if at >= end:
                break
            stop = min(os.lseek(fd, at, os.SEEK_HOLE), end)
            data = os.pread(fd, stop - at, at)
            out[at - offset:at - offset + len(data)] = data.translate(_INVERT)
            at += len(data)
            if not data:
                break
    return bytes(out)


def write(path, size, regions):
    """A new image of `size` bytes of erased flash but for `regions`
    ({offset: bytes of flash}); erased blocks inside them stay holes."""
    erased = bytes([ERASED]) * _HOLE
    with open(path, 'wb') as f:
        f.truncate(size)
        for offset, data in regions.items():
            at, end = offset, offset + len(data)
            while at < end:
                stop = min(end, (at // _HOLE + 1) * _HOLE)
                chunk = data[at - offset:stop - offset]
                if chunk != erased[:len(chunk)]:
                    f.seek(at)
                    f.write(_stored(chunk))
                at = stop


def copy(source, dest):
    """A copy of an image that keeps its holes (erased flash costs nothing)."""
    with open(source, 'rb') as src, open(dest, 'wb') as dst:
        size = os.fstat(src.fileno()).st_size
        dst.truncate(size)
        at = 0
        while at < size:
            try:
                at = os.lseek(src.fileno(), at, os.SEEK_DATA)
            except OSError:  # nothing but a hole up to the end
                break
            end = os.lseek(src.fileno(), at, os.SEEK_HOLE)
            os.lseek(src.fileno(), at, os.SEEK_SET)
            dst.seek(at)
            while at < end:
                block = src.read(min(1 << 20, end - at))
                dst.write(block)
                at += len(block)

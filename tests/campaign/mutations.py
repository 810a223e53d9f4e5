"""Mutations of valid packages the way careless builds and attackers make
them: counts, entry offsets and lengths, flash offsets, names without a
terminator, the version head, the board list, the checksum fixed up or not,
truncation at every boundary, payload bytes. Each mutation draws from the
case's own random generator and says what it did, so a case is known by its
seed and index alone.
"""

import struct

from campaign import pack

INTERESTING_POS = [pack.POS_UBOOT, pack.POS_CONFIG, pack.POS_KERNEL, pack.POS_PROGRAM,
                   pack.POS_ACTIVEX, pack.POS_TOOL, pack.POS_OEM]
# Sizes of the partitions the entries above go to (kernel, program, web).
PART_SIZES = [0xC0000, 0x800000, 0x6880000, 0x500000]
COUNTS = [0, 1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16, 28, 29, 30, 100, 1000, 0x10000,
          29826161, 29826162, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF]


def _entries(blob):
    n = pack.count(blob) or 0
    return [pack.entry(blob, p) for p in range(min(n, 14))]


def _pos(rng):
    return rng.choice(INTERESTING_POS) if rng.random() < 0.85 else rng.randrange(0, 16)


def _u32_values(rng, blob, e):
    size = len(blob)
    old_len = e.length if e else 0
    old_off = e.offset if e else 0
    others = [x for x in _entries(blob) if x is not None and x.length]
    other = rng.choice(others) if others else None
    values = [0, 1, 2, 0x7FF, 0x800, 0x801, 4095, 4096, 4097, size - 1, size, size + 1,
              size - old_off, size - old_off + 1, old_len + 1, old_len - 1, old_len * 2,
              0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFF - old_off + 1,
              (1 << 32) - old_len, 0xFFFFF000, rng.randrange(0, 1 << 32),
              rng.randrange(0, size + 1)]
    values += PART_SIZES + [s + 1 for s in PART_SIZES] + [s + 0x800 for s in PART_SIZES]
    if other is not None:
        values += [other.offset, other.length, other.offset + other.length,
                   other.offset + other.length // 2]
    return values


def count(rng, blob):
    n = rng.choice(COUNTS)
    pack.set_u32(blob, pack.COUNT_OFFSET, n)
    return 'count=%d' % n


def entry_field(rng, blob):
    pos = _pos(rng)
    field = rng.choice(['length', 'offset', 'offset', 'length', 'flash', 'reserved'])
    e = pack.entry(blob, pos)
    value = rng.choice(_u32_values(rng, blob, e)) & pack.U32
    pack.set_u32(blob, pack.entry_field_offset(pos, field), value)
    return 'entry[%d].%s=%d' % (pos, field, value)


def entry_wrap(rng, blob):
    """An offset and length whose sum wraps 32 bits onto a small number."""
    pos = _pos(rng)
    length = rng.choice([0x1000, 0x2000, 300000, 0x10000000, 0xFFFFFFFF])
    end = rng.choice([0, 1, 4096, 8192, len(blob) // 2])
    offset = ((1 << 32) + end - length) & pack.U32
    pack.set_u32(blob, pack.entry_field_offset(pos, 'offset'), offset)
    pack.set_u32(blob, pack.entry_field_offset(pos, 'length'), length)
    return 'entry[%d] offset=%d length=%d (wraps to %d)' % (pos, offset, length, end)


def entry_overlap(rng, blob):
    """One entry names (part of) another's bytes."""
    present = [x for x in _entries(blob) if x is not None and x.length]
    if not present:
        return entry_field(rng, blob)
    src = rng.choice(present)
    pos = _pos(rng)
    off = src.offset + rng.choice([0, 1, src.length // 3])
    length = rng.choice([src.length, src.length // 2 + 1, src.length + 4096])
    pack.set_u32(blob, pack.entry_field_offset(pos, 'offset'), off)
    pack.set_u32(blob, pack.entry_field_offset(pos, 'length'), length)
    return 'entry[%d] over entry[%d]: offset=%d length=%d' % (pos, src.pos, off, length)


def entry_swap(rng, blob):
    a, b = rng.sample(INTERESTING_POS, 2)
    ra, rb = (pack.entry_field_offset(p, 'name') for p in (a, b))
    if rb + pack.ENTRY_LEN > len(blob) or ra + pack.ENTRY_LEN > len(blob):
        return entry_field(rng, blob)
    ea, eb = bytes(blob[ra:ra + pack.ENTRY_LEN]), bytes(blob[rb:rb + pack.ENTRY_LEN])
    blob[ra:ra + pack.ENTRY_LEN], blob[rb:rb + pack.ENTRY_LEN] = eb, ea
    return 'entries %d and %d swapped' % (a, b)


def name(rng, blob):
    pos = _pos(rng)
    kind = rng.choice(['unterminated', 'empty', 'format', 'newlines', 'high'])
    text = {
        'unterminated': bytes(rng.choice(b'ABCDEFGHIJKLMNOPQRSTUVWXYZ') for _ in range(128)),
        'empty': b'',
        'format': b'%s%s%s%n%n%x%x%999999d',
        'newlines': b'uImage.bin\nfake log line\r\n',
        'high': bytes(rng.randrange(1, 256) for _ in range(rng.choice([20, 127, 128]))),
    }[kind]
    at = pack.entry_field_offset(pos, 'name')
    if at + pack.NAME_LEN <= len(blob):
        pack.set_text(blob, at, pack.NAME_LEN, text)
    return 'entry[%d].name %s' % (pos, kind)


def name_overrun(rng, blob):
    """A name without a terminator whose entry's numbers hold no zero byte
    either, in the last entry of the table: a reader that prints the name as
    a C string runs past the table."""
    pos = rng.choice([pack.POS_KERNEL, pack.POS_PROGRAM, pack.POS_ACTIVEX, pack.POS_UBOOT,
                      pack.POS_TOOL])
    pack.set_u32(blob, pack.COUNT_OFFSET, pos + 1)
    at = pack.entry_field_offset(pos, 'name')
    if at + pack.ENTRY_LEN > len(blob):
        return 'name overrun impossible (short file)'
    pack.set_text(blob, at, pack.NAME_LEN, b'N' * pack.NAME_LEN)
    for field in ('length', 'offset', 'flash', 'reserved'):
        value = 0
        for _ in range(4):
            value = value << 8 | rng.randrange(1, 256)
        pack.set_u32(blob, pack.entry_field_offset(pos, field), value)
    return 'entry[%d] name and numbers without a zero byte, last of the table' % pos


def head(rng, blob):
    fields = pack.head_fields(blob)
    inner, second, pub = (fields + [b'', b'', b''])[:3]
    crc = fields[3] if len(fields) > 3 else b'0'
    kind = rng.choice(['no crc', 'two fields', 'one field', 'empty', 'dollars', 'long crc',
                       'negative crc', 'plus crc', 'blank crc', 'hex crc', 'crc text',
                       'long pub', 'signed pub', 'short pub', 'odd pub', 'extra fields',
                       'unterminated', 'long inner', 'huge crc'])
    new = {
        'no crc': b'$'.join([inner, second, pub]),
        'two fields': b'$'.join([inner, second]),
        'one field': inner,
        'empty': b'',
        'dollars': b'$$$$$$',
        'long crc': b'$'.join([inner, second, pub, b'9' * 40]),
        'negative crc': b'$'.join([inner, second, pub, b'-' + crc]),
        'plus crc': b'$'.join([inner, second, pub, b'+' + crc]),
        'blank crc': b'$'.join([inner, second, pub, b'   ' + crc]),
        'hex crc': b'$'.join([inner, second, pub, b'0x%x' % (int(crc) if crc.isdigit() else 0)]),
        'crc text': b'$'.join([inner, second, pub, crc + b'abc']),
        'long pub': b'$'.join([inner, second, b'B1234P' + b'9' * 120, crc]),
        'signed pub': b'$'.join([inner, second, rng.choice([b'-B1234P06', b'+B1234P06',
                                                           b'B-1234P06', b'B1234P-6']), crc]),
        'short pub': b'$'.join([inner, second, rng.choice([b'', b'B', b'B1', b'B12', b'B1234',
                                                           b'B1234P']), crc]),
        'odd pub': b'$'.join([inner, second, rng.choice([b'X9999P99', b'B9999P99', b'b1234p06',
                                                         b'B1234Q06', b'\xffB1234P06',
                                                         b'B1234P06\t', b'99999999999']), crc]),
        'extra fields': b'$'.join([inner, second, pub, crc, b'x' * 50, b'y']),
        'unterminated': (b'$'.join([inner, second, pub, crc]) + b'$' + b'Z' * 256)[:256],
        'long inner': b'$'.join([b'1' * 200, second, pub, crc]),
        'huge crc': b'$'.join([inner, second, pub, b'18446744073709551617']),
    }[kind]
    pack.set_text(blob, 0, pack.HEAD_LEN, new[:pack.HEAD_LEN])
    return 'head %s' % kind


def board_list(rng, blob):
    kind = rng.choice(['empty', 'no dollar', 'leading dollar', 'only dollars', 'trailing dollar',
                       'full', 'full with board', '65th', '64th', 'long name', 'prefix',
                       'empty names'])
    new = {
        'empty': b'',
        'no dollar': b'NVR-X',
        'leading dollar': b'$NVR-X',
        'only dollars': b'$' * rng.choice([1, 2, 63, 64, 200]),
        'trailing dollar': b'NVR-Y$',
        'full': bytes(rng.choice(b'ABC$') for _ in range(1792)),
        'full with board': (b'NVR-X$' + b'Q' * 1792)[:1792],
        '65th': b'$'.join([b'N%d' % i for i in range(64)] + [b'NVR-X']),
        '64th': b'$'.join([b'N%d' % i for i in range(63)] + [b'NVR-X']),
        'long name': b'NVR-X' + b'-' * 30,
        'prefix': b'NVR-',
        'empty names': b'$$NVR-Y$$',
    }[kind]
    pack.set_text(blob, pack.COMPAT_OFFSET, pack.COMPAT_LEN, new)
    return 'board list %s' % kind


def payload_bytes(rng, blob, avoid=()):
    """Flips bytes of the payload (outside the ranges in avoid)."""
    flips = []
    for _ in range(rng.choice([1, 1, 2, 8])):
        for _attempt in range(20):
            at = rng.randrange(pack.PAYLOAD_OFFSET, len(blob)) if len(blob) > pack.PAYLOAD_OFFSET \
                else None
            if at is None or not any(a <= at < b for a, b in avoid):
                break
        if at is None:
            break
        blob[at] ^= rng.randrange(1, 256)
        flips.append(at)
    return 'payload bytes flipped at %s' % ','.join(map(str, flips))


def front_unused(rng, blob):
    n = pack.count(blob) or 0
    start = pack.TABLE_OFFSET + min(n, 14) * pack.ENTRY_LEN
    for at in range(start, min(pack.PAYLOAD_OFFSET, len(blob))):
        blob[at] = rng.randrange(256)
    return 'front region after the table filled'


def boundaries(blob):
    n = pack.count(blob) or 0
    cuts = [0, 1, 255, 256, 257, 2047, 2048, 2049, 2051, 2052, 2053, 4095, 4096, 4097]
    for p in range(min(n, 16)):
        at = pack.TABLE_OFFSET + p * pack.ENTRY_LEN
        cuts += [at, at + 128, at + 130, at + 132, at + 136, at + 143]
    for e in _entries(blob):
        if e is not None and e.length:
            cuts += [e.offset - 1, e.offset, e.offset + 1, e.offset + e.length - 1,
                     e.offset + e.length, e.offset + e.length // 2]
    return sorted({c for c in cuts if 0 <= c < len(blob)})


def truncate(rng, blob):
    # A package already cut to nothing stays empty.
    at = rng.choice(boundaries(blob) or [0])
    del blob[at:]
    return 'truncated at %d' % at


def grow(rng, blob):
    extra = rng.choice([1, 2047, 2048, 0x20000])
    blob += bytes(rng.randrange(256) for _ in range(min(extra, 4096))) + b'\xff' * max(0, extra - 4096)
    return 'grown by %d bytes' % extra


OPERATORS = [(count, 8), (entry_field, 20), (entry_wrap, 5), (entry_overlap, 6), (entry_swap, 3),
             (name, 6), (name_overrun, 3), (head, 12), (board_list, 8), (payload_bytes, 8), (front_unused, 2),
             (truncate, 14), (grow, 2)]


def mutate(rng, blob, avoid=()):
    """1 to 3 mutations, then the checksum fixed up or not; returns the list
    of what was done."""
    done = []
    ops, weights = zip(*OPERATORS)
    k = rng.choice([1, 1, 1, 2, 2, 3])
    chosen = rng.choices(ops, weights=weights, k=k)
    fix = rng.random() < 0.6
    # A truncation after the fix-up leaves a stated checksum that no longer
    # matches; before it, the checksum covers the shorter payload.
    late_cut = fix and rng.random() < 0.3 and truncate in chosen
    for op in chosen:
        if op is truncate and late_cut:
            continue
        if op is payload_bytes:
            done.append(op(rng, blob, avoid))
        else:
            done.append(op(rng, blob))
    if fix:
        done.append('crc fixed up' if pack.fix_crc(blob) else 'crc fix-up impossible')
    else:
        done.append('crc as it came')
    if late_cut:
        done.append(truncate(rng, blob))
    return done

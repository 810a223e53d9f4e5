"""The board the campaigns update and the invariants they hold it to.

Every partition starts with old contents the tool must not lose by accident:
the first page of every erase block carries a mark of its partition and
block (so an erase of any block shows), the two boot environment copies hold
a sealed variable list (the primary sealed over the large block, the backup
over the small one). After a run the partitions are compared with what the
request and the package allow: a partition outside the request is as it was;
one inside it is as it was, or holds exactly the entry the package names
(its bytes, then erased padding, bad blocks skipped as the writer skips
them); the config partition may also be erased, as its write is an erase.
"""

import os

from campaign import bootenv
from campaign import pack
from device.sandbox import CHIP_SIZE, ERASE_SIZE, PAGE_SIZE, PARTITIONS
from support.mtdemu import flash_image

BOARD = 'NVR-X'
# A device of the family whose boot environment an installation of the boot
# loader rewrites, with a boot loader revision that asks for it.
ENV_FAMILY_INNER = 'GRCDV412R205B17.1.2.3'
ENV_FAMILY_UBOOT_REV = 'UB57\n'

ENV = {b'bootcmd': b'nand read 0x82000000 0xa00000 0x800000; bootm 0x82000000',
       b'bootargs': b'console=ttyS0,115200 root=/dev/mtdblock5 rootfstype=yaffs2',
       b'ethaddr': b'00:11:22:33:44:55', b'serial': b'NVR0123456789'}

PART = {n: (name, offset, size) for n, name, offset, size in PARTITIONS}
ENV_PARTS = (2, 7)
UBOOT, CONFIG, KERNEL, PROGRAM, ACTIVEX = 1, 3, 4, 5, 6

# Request word -> (partitions the request may write, entry position of each).
REQUESTS = {
    'all': {KERNEL: pack.POS_KERNEL, PROGRAM: pack.POS_PROGRAM, ACTIVEX: pack.POS_ACTIVEX},
    'uImage': {KERNEL: pack.POS_KERNEL},
    'program': {PROGRAM: pack.POS_PROGRAM},
    'activex': {ACTIVEX: pack.POS_ACTIVEX},
    'uboot': {UBOOT: pack.POS_UBOOT},
    'config': {CONFIG: pack.POS_CONFIG},
}

# What the tool documents in /tmp: its copies, the package, status files,
# customization, the reboot double of the device, the link of a hand-over
# pass ("ln" + pass name), the files of the single-image path.
TMP_DOCUMENTED = {'memupdate', 'busybox', 'Program.bin', 'update_rate.log',
                  'download_stat.log', 'custom.zip', 'oem', 'cfginfo.txt', 'psResult',
                  'res_compress.tar.gz', 'bootlogo_non.gz', 'reboot', 'uImage',
                  'program.img', 'activex.img', 'u-boot.bin'}
PASS_NAMES = {'All.bin', 'uImage.bin', 'Program.bin', 'Uboot.bin', 'Config.bin', 'Bootlog.bin',
              'Activex.bin', 'Update.bin', 'Oem.bin', 'TvConfig.bin'}

# Exit statuses of the tool: 0, the failure results -1 to -5 mod 256, and 1,
# the status of a program that could not be started, passed on.
STATUSES = {0, 1, 255, 254, 253, 252, 251}


def mark(n, block):
    text = b'OLD mtd%d block %d|' % (n, block)
    return (text * (PAGE_SIZE // len(text) + 1))[:PAGE_SIZE]


def old_partition(n):
    name, offset, size = PART[n]
    if n == 2:
        return bootenv.make_block(ENV, size)
    if n == 7:
        return bootenv.make_block(ENV, 0x20000) + b'\xff' * (size - 0x20000)
    out = bytearray(b'\xff' * size)
    for block in range(size // ERASE_SIZE):
        at = block * ERASE_SIZE
        out[at:at + PAGE_SIZE] = mark(n, block)
    return bytes(out)


def write_template(path):
    """The chip image of a board before any update."""
    flash_image.write(path, CHIP_SIZE, {PART[n][1]: old_partition(n) for n in PART})


_OLD = {}


def old(n):
    if n not in _OLD:
        _OLD[n] = old_partition(n)
    return _OLD[n]


def install_template(dev, template):
    flash_image.copy(template, os.path.join(dev.flash_dir, 'chip.img'))


def written(n, data, bad=()):
    """A partition after an erase and a write of data: bad blocks keep what
    they held, every other block is erased; the data goes page by page from
    the start, a bad block met at a block boundary is skipped; the last page
    is padded with 0xFF. None when the data does not fit."""
    size = PART[n][2]
    out = bytearray(b'\xff' * size)
    was = old(n)
    for block in bad:
        at = block * ERASE_SIZE
        out[at:at + ERASE_SIZE] = was[at:at + ERASE_SIZE]
    pos = 0
    for done in range(0, len(data), PAGE_SIZE):
        while pos % ERASE_SIZE == 0 and pos < size and pos // ERASE_SIZE in bad:
            pos += ERASE_SIZE
        if pos + PAGE_SIZE > size:
            return None
        page = data[done:done + PAGE_SIZE]
        out[pos:pos + len(page)] = page
        pos += PAGE_SIZE
    return bytes(out)


def erased(n, bad=()):
    return written(n, b'', bad)


def env_ok(data_before, part):
    """An environment copy after a boot loader installation: its data area as
    it was (only the CRC word may change) and a valid copy by some block size."""
    return part[4:] == data_before[4:] and bootenv.read_copy(part) is not None


def check_flash(result, request_words, package, bad, env_rewrite_allowed, violations):
    """Appends to violations what the partitions show against the request."""
    allowed = {}
    for word in request_words:
        allowed.update(REQUESTS[word])
    for n in sorted(PART):
        now = result.flash('mtd%d' % n)
        before = old(n)
        if now == before:
            continue
        name = 'mtd%d' % n
        if n in ENV_PARTS and env_rewrite_allowed:
            if not env_ok(before, now):
                violations.append('%s: boot environment copy lost its data or its CRC' % name)
            elif result.flash('mtd%d' % UBOOT) == old(UBOOT):
                # The rewrite seals the environment for the package's boot
                # loader; the old one, still in place, reads it as before.
                violations.append('%s: boot environment resealed, yet the old boot loader '
                                  'stays' % name)
            continue
        if n not in allowed:
            violations.append('%s: touched although outside the request %s' % (
                name, ' '.join(request_words)))
            continue
        bad_here = bad.get(n, ())
        if n == CONFIG and now == erased(n, bad_here):
            continue
        e = pack.entry(package, allowed[n])
        data = pack.entry_data(package, e)
        want = written(n, data, bad_here) if data is not None else None
        if want is None:
            if e is None or e.length == 0:
                why = 'carries no such image'
            elif e.offset + e.length > len(package):
                why = 'cannot supply the entry (past its end)'
            else:
                why = 'holds an entry larger than the partition'
            violations.append('%s: changed, but the package %s (entry %r, package %d bytes)' % (
                name, why, e, len(package)))
        elif now != want:
            first = next(i for i in range(len(now)) if now[i] != want[i])
            violations.append('%s: changed, but does not hold exactly entry %r '
                              '(first difference at %#x)' % (name, e, first))


def check_tmp(result, violations):
    names = result.listdir('/tmp') or []
    for name in names:
        if name in TMP_DOCUMENTED:
            continue
        if name.startswith('ln') and name[2:] in PASS_NAMES:
            continue
        violations.append('/tmp/%s: not a file the tool documents' % name)

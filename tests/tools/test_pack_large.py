"""update-pack on a signed package of 4.5 GiB (sparse): the signature covers
the bytes past 4 GiB. Five bytes there changed by XOR with a multiple of the
checksum's generator polynomial leave the payload checksum as it was and the
head untouched: `verify --pubkey` still says the checksum holds and gives
the bad-signature status (one pass over the file computes both; a failed
checksum would give its own status). A plain `verify` of a package with a
bad signature is in test_update_pack.py. (The keyed tool's check of such a
package is tests/keyed/large_package_test.cpp, on the board build too.)"""
import os
import struct
import subprocess
import tempfile
import unittest

from test_update_pack import mpeg2, run

GIB = 1 << 30
SIZE = 4 * GIB + GIB // 2
PAYLOAD = 4096
CHANGE_AT = 4 * GIB + 12345
POLY_TIMES_X7 = 0x104C11DB7 << 7  # 40 bits: five bytes, a multiple of the generator
REGIONS = [(PAYLOAD, 64), (2 * GIB - 3, 64), (CHANGE_AT - 100, 300), (SIZE - 64, 64)]


def mulmod(a, b):
    product = 0
    for i in range(31, -1, -1):
        top = product & 0x80000000
        product = (product << 1) & 0xFFFFFFFF
        if top:
            product ^= 0x04C11DB7
        if b & (1 << i):
            product ^= a
    return product


def after_zeros(crc, count):
    """The checksum register after `count` zero bytes, without reading them."""
    power, base = 1, 0x100
    while count:
        if count & 1:
            power = mulmod(power, base)
        base = mulmod(base, base)
        count >>= 1
    return mulmod(crc, power)


def region_data(at, length):
    return bytes((at + 31 * i) & 0xFF for i in range(length))


class LargePackage(unittest.TestCase):
    def test_a_change_past_four_gib_that_the_checksum_cannot_see_breaks_the_signature(self):
        with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR")) as d:
            pkg = os.path.join(d, "Program.bin")
            crc, end = 0xFFFFFFFF, PAYLOAD
            with open(pkg, "wb") as f:
                f.truncate(SIZE)
                for at, length in REGIONS:
                    data = region_data(at, length)
                    f.seek(at)
                    f.write(data)
                    crc = mpeg2(data, after_zeros(crc, at - end))
                    end = at + length
                crc = after_zeros(crc, SIZE - end)
                front = bytearray(PAYLOAD)
                front[0:256] = ("1.2.4$x$B1234P06$%u" % crc).encode().ljust(256, b"\0")
                front[256:256 + 11] = b"NVR-X$NVR-Y"
                struct.pack_into("<I", front, 2048, 1)
                front[2052:2052 + 10] = b"uImage.bin"
                struct.pack_into("<III", front, 2052 + 128, 64, PAYLOAD, 0)
                f.seek(0)
                f.write(front)
            self.assertEqual(os.stat(pkg).st_size, SIZE)
            key = os.path.join(d, "release")
            self.assertEqual(run("keygen", key).returncode, 0)
            signed = run("sign", "--key", key + ".key", pkg)
            self.assertEqual(signed.returncode, 0, signed.stderr)
            self.assertEqual(run("verify", "--pubkey", key + ".pub", pkg).returncode, 0)

            with open(pkg, "r+b") as f:
                f.seek(CHANGE_AT)
                old = f.read(5)
                new = bytes(b ^ ((POLY_TIMES_X7 >> (8 * (4 - i))) & 0xFF)
                            for i, b in enumerate(old))
                f.seek(CHANGE_AT)
                f.write(new)
            keyed = run("verify", "--pubkey", key + ".pub", pkg)
            self.assertIn("stated crc %d, computed crc %d: ok" % (crc, crc), keyed.stdout)
            self.assertEqual(keyed.returncode, 4, keyed.stdout + keyed.stderr)


if __name__ == "__main__":
    unittest.main()

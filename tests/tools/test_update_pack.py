"""update-pack: create, info, verify and extract packages on the host; make
keys, sign packages and check their signatures."""
import os
import random
import struct
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("UPDATE_BUILD_DIR", "build")
TOOL = os.path.join(BUILD, "update-pack")


def mpeg2(data, crc=0xFFFFFFFF):
    """CRC-32/MPEG-2, bit at a time: the reference the tool must match."""
    for b in data:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else (crc << 1)
            crc &= 0xFFFFFFFF
    return crc


def run(*args):
    return subprocess.run([TOOL, *args], capture_output=True, text=True)


class UpdatePackTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR"))
        self.dir = self.tmp.name
        rng = random.Random(4)
        self.images = {}
        for pos, size in ((3, 5000), (4, 70001), (8, 1)):
            path = os.path.join(self.dir, "img%d" % pos)
            data = bytes(rng.getrandbits(8) for _ in range(size))
            with open(path, "wb") as f:
                f.write(data)
            self.images[pos] = (path, data)
        self.pkg = os.path.join(self.dir, "Program.bin")

    def tearDown(self):
        self.tmp.cleanup()

    def create(self, *extra, count="11"):
        args = ["create", "-o", self.pkg, "--inner", "V1.2.3 build 9", "--second", "x",
                "--pub", "4.0.1", "--compat", "A1$B2$C3", "--count", count]
        for pos, (path, _) in sorted(self.images.items()):
            args += ["--entry", "%d=%s" % (pos, path)]
        return run(*args, *extra)

    def test_round_trip(self):
        r = self.create()
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.pkg, "rb") as f:
            blob = f.read()
        payload = b"".join(self.images[p][1] for p in sorted(self.images))
        self.assertEqual(blob[4096:], payload)
        crc = mpeg2(payload)
        head = blob[:256].split(b"\0")[0].decode()
        self.assertEqual(head, "V1.2.3 build 9$x$4.0.1$%d" % crc)
        self.assertEqual(blob[256:256 + 9], b"A1$B2$C3\0")
        self.assertEqual(struct.unpack_from("<I", blob, 2048)[0], 11)
        names = {}
        offset = 4096
        for pos in range(11):
            name, length, off, _flash, _res = struct.unpack_from("<128sIIII", blob, 2052 + 144 * pos)
            names[pos] = name.split(b"\0")[0].decode()
            if pos in self.images:
                self.assertEqual((length, off), (len(self.images[pos][1]), offset))
                offset += length
            else:
                self.assertEqual(length, 0)
        self.assertEqual(names[0], "Uboot.bin")
        self.assertEqual(names[3], "uImage.bin")
        self.assertEqual(names[8], "Update.bin")
        self.assertEqual(names[10], "Oem.bin")
        self.assertEqual(names[9], "")

        info = run("info", self.pkg)
        self.assertEqual(info.returncode, 0, info.stderr)
        self.assertIn("stated crc: %d" % crc, info.stdout)
        self.assertIn("computed crc: %d" % crc, info.stdout)
        self.assertIn("[A1] [B2] [C3]", info.stdout)
        self.assertIn("4.0.1", info.stdout)

        self.assertEqual(run("verify", self.pkg).returncode, 0)
        for pos, (_, data) in self.images.items():
            out = os.path.join(self.dir, "out%d" % pos)
            self.assertEqual(run("extract", self.pkg, str(pos), out).returncode, 0)
            with open(out, "rb") as f:
                self.assertEqual(f.read(), data)
        out = os.path.join(self.dir, "absent")
        self.assertEqual(run("extract", self.pkg, "6", out).returncode, 0)
        self.assertEqual(os.path.getsize(out), 0)
        self.assertNotEqual(run("extract", self.pkg, "11", out).returncode, 0)

    def test_flash_offset_and_raw_crc(self):
        path = self.images[4][0]
        r = run("create", "-o", self.pkg, "--inner", "i", "--second", "s", "--pub", "p",
                "--compat", "X", "--count", "5", "--entry", "4=%s@0x200000" % path,
                "--raw-crc", "1234")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.pkg, "rb") as f:
            blob = f.read()
        self.assertEqual(struct.unpack_from("<I", blob, 2052 + 144 * 4 + 136)[0], 0x200000)
        self.assertTrue(blob[:256].startswith(b"i$s$p$1234\0"))
        self.assertEqual(run("verify", self.pkg).returncode, 1)

    def test_verify_catches_one_flipped_payload_byte(self):
        self.assertEqual(self.create().returncode, 0)
        with open(self.pkg, "r+b") as f:
            f.seek(4096 + 4000)
            b = f.read(1)
            f.seek(4096 + 4000)
            f.write(bytes([b[0] ^ 0x10]))
        r = run("verify", self.pkg)
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertIn("MISMATCH", r.stdout)

    def test_verify_front_region_changes_do_not_matter(self):
        self.assertEqual(self.create().returncode, 0)
        with open(self.pkg, "r+b") as f:
            f.seek(3000)
            f.write(b"\xff" * 1096)
        self.assertEqual(run("verify", self.pkg).returncode, 0)

    def test_verify_on_non_packages(self):
        garbage = os.path.join(self.dir, "garbage")
        with open(garbage, "wb") as f:
            f.write(b"not a package\n" * 1000)
        short = os.path.join(self.dir, "short")
        with open(short, "wb") as f:
            f.write(b"\0" * 3000)
        for path in (garbage, short, os.path.join(self.dir, "missing"), self.dir):
            self.assertEqual(run("verify", path).returncode, 2, path)

    def test_create_refusals(self):
        big = "x" * 129
        cases = [
            ("--count", "15"),          # table past the front region
            ("--count", "0"),
            ("--inner", big),           # head field over its size
            ("--compat", "B" * 1792),   # list over its size
            ("--entry", "2=%s" % os.path.join(self.dir, "nope")),  # missing input
            ("--entry", "11=%s" % self.images[3][0]),  # position outside the table
        ]
        for opt, value in cases:
            args = {"--count": "11", "--inner": "i", "--compat": "A"}
            entries = []
            if opt == "--entry":
                entries = ["--entry", value]
            else:
                args[opt] = value
            argv = ["create", "-o", self.pkg, "--second", "s", "--pub", "p"]
            for k, v in args.items():
                argv += [k, v]
            r = run(*argv, *entries)
            self.assertNotEqual(r.returncode, 0, (opt, value))
            self.assertTrue(r.stderr.startswith("update-pack: "), r.stderr)
            self.assertFalse(os.path.exists(self.pkg), (opt, value))


class SigningTest(unittest.TestCase):
    """keygen, sign, verify --pubkey and info; keys are made for each test."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR"))
        self.dir = self.tmp.name
        self.addCleanup(self.tmp.cleanup)
        image = os.path.join(self.dir, "image")
        with open(image, "wb") as f:
            f.write(bytes(random.Random(9).getrandbits(8) for _ in range(300000)))
        self.pkg = os.path.join(self.dir, "Program.bin")
        r = run("create", "-o", self.pkg, "--inner", "i", "--second", "s", "--pub", "p",
                "--compat", "A1$B2", "--count", "11", "--entry", "4=%s" % image)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.key = os.path.join(self.dir, "a")
        self.other = os.path.join(self.dir, "b")
        for name in (self.key, self.other):
            self.assertEqual(run("keygen", name).returncode, 0)

    def key_id(self, name):
        with open(name + ".pub") as f:
            return f.read().split()[1]

    def verify(self, key=None):
        return run("verify", *(["--pubkey", key + ".pub"] if key else []), self.pkg)

    def flip(self, offset):
        with open(self.pkg, "r+b") as f:
            f.seek(offset)
            b = f.read(1)
            f.seek(offset)
            f.write(bytes([b[0] ^ 1]))

    def test_keygen_writes_a_private_secret_and_refuses_to_overwrite(self):
        self.assertEqual(os.stat(self.key + ".key").st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(self.key + ".pub").st_mode & 0o777, 0o644)
        with open(self.key + ".key") as f:
            secret = f.read()
        with open(self.key + ".pub") as f:
            public = f.read()
        self.assertRegex(public, r"^nvr-update-public-key [0-9a-f]{8} [A-Za-z0-9+/]{43}=\n$")
        self.assertRegex(secret, r"^nvr-update-secret-key [0-9a-f]{8} [A-Za-z0-9+/]{86}==\n$")
        self.assertEqual(secret.split()[1], public.split()[1])
        self.assertNotEqual(self.key_id(self.key), self.key_id(self.other))
        r = run("keygen", self.key)
        self.assertNotEqual(r.returncode, 0)
        with open(self.key + ".key") as f:
            self.assertEqual(f.read(), secret)

    def test_sign_verify_and_info(self):
        self.assertEqual(self.verify(self.key).returncode, 3)
        self.assertIn("signature: none\n", run("info", self.pkg).stdout)
        with open(self.pkg, "rb") as f:
            before = f.read()
        r = run("sign", "--key", self.key + ".key", self.pkg)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.pkg, "rb") as f:
            after = f.read()
        # Only the block at 4024..4095 changed: magic, key id, signature.
        self.assertEqual(after[:4024], before[:4024])
        self.assertEqual(after[4096:], before[4096:])
        self.assertEqual(after[4024:4028], b"NVS1")
        self.assertEqual(after[4028:4032].hex(), self.key_id(self.key))
        self.assertIn("signature: key %s\n" % self.key_id(self.key), run("info", self.pkg).stdout)
        self.assertEqual(self.verify().returncode, 0)
        r = self.verify(self.key)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn("signature of key %s: ok" % self.key_id(self.key), r.stdout)
        self.assertEqual(self.verify(self.other).returncode, 5)

    def test_verify_statuses_of_altered_packages(self):
        self.assertEqual(run("sign", "--key", self.key + ".key", self.pkg).returncode, 0)
        # (what, offset to flip, status): the front region is signed but not
        # under the checksum; the payload is under both.
        for what, offset, status in (("board list", 256, 4), ("table", 2052 + 144 * 4 + 128, 4),
                                     ("signature", 4095, 4), ("payload", 5000, 1)):
            with self.subTest(what):
                self.flip(offset)
                r = self.verify(self.key)
                self.assertEqual(r.returncode, status, r.stdout)
                self.flip(offset)
                self.assertEqual(self.verify(self.key).returncode, 0)

    def test_sign_refusals(self):
        # A table of 14 entries reaches into the block.
        big = os.path.join(self.dir, "Big.bin")
        image = os.path.join(self.dir, "image")
        self.assertEqual(run("create", "-o", big, "--inner", "i", "--second", "s", "--pub", "p",
                             "--compat", "A", "--count", "14", "--entry", "4=%s" % image
                             ).returncode, 0)
        with open(big, "rb") as f:
            before = f.read()
        r = run("sign", "--key", self.key + ".key", big)
        self.assertEqual(r.returncode, 1)
        self.assertIn("cannot be signed", r.stderr)
        with open(big, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertIn("signature: none (a table of 14 entries", run("info", big).stdout)
        # A public key is no secret key; a damaged payload is not signed.
        self.assertEqual(run("sign", "--key", self.key + ".pub", self.pkg).returncode, 1)
        self.flip(5000)
        r = run("sign", "--key", self.key + ".key", self.pkg)
        self.assertEqual(r.returncode, 1)
        self.assertIn("does not match the checksum", r.stderr)
        self.assertEqual(self.verify(self.key).returncode, 1)
        # A key file whose id does not belong to its key.
        with open(self.key + ".pub") as f:
            word, _, key = f.read().split()
        forged = os.path.join(self.dir, "forged.pub")
        with open(forged, "w") as f:
            f.write("%s %s %s\n" % (word, self.key_id(self.other), key))
        r = run("verify", "--pubkey", forged, self.pkg)
        self.assertEqual(r.returncode, 2)
        self.assertIn("key id does not belong", r.stderr)


if __name__ == "__main__":
    unittest.main()

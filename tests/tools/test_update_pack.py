"""update-pack: create, info, verify and extract packages on the host; make
keys, sign packages and check their signatures."""
import json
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
        # An absent entry (length 0) and a position past the table: nothing
        # to extract, and no file made.
        out = os.path.join(self.dir, "absent")
        for pos in ("6", "11"):
            self.assertEqual(run("extract", self.pkg, pos, out).returncode, 1, pos)
            self.assertFalse(os.path.exists(out), pos)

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
                # Without a key only the checksum counts.
                r = self.verify()
                self.assertEqual(r.returncode, 1 if what == "payload" else 0, r.stdout)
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
        # A public key is no secret key (no key to sign with: status 2); a
        # damaged payload is not signed.
        self.assertEqual(run("sign", "--key", self.key + ".pub", self.pkg).returncode, 2)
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


def entry_field(blob, pos, field, value):
    """Sets field ('length', 'offset', 'flash') of the entry at pos."""
    at = 2052 + pos * 144 + {"length": 128, "offset": 132, "flash": 136}[field]
    blob[at:at + 4] = struct.pack("<I", value)


def fix_crc(blob):
    """Restates the head's checksum for the payload as it is now."""
    head = bytes(blob[:256]).split(b"\0")[0].split(b"$")
    head[3] = str(mpeg2(bytes(blob[4096:]))).encode()
    text = b"$".join(head)
    blob[:256] = text + bytes(256 - len(text))


class InspectTest(unittest.TestCase):
    """info names what each position holds on the board; --json gives the
    same facts as one object; the board's log lines never reach stdout."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR"))
        self.dir = self.tmp.name
        self.pkg = os.path.join(self.dir, "Program.bin")
        image = os.path.join(self.dir, "k")
        with open(image, "wb") as f:
            f.write(b"K" * 3000)
        r = run("create", "-o", self.pkg, "--inner", "1.2.4", "--second", "x", "--pub",
                "B1234P06", "--compat", "NVR-X$NVR-Y", "--count", "11", "--entry",
                "3=%s" % image)
        self.assertEqual(r.returncode, 0, r.stderr)

    def tearDown(self):
        self.tmp.cleanup()

    def test_info_names_slot_and_device_of_each_position(self):
        r = run("info", self.pkg)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = {int(l.split()[0]): l for l in r.stdout.splitlines()
                 if l.startswith("  ") and l.split()[0].isdigit()}
        want = {0: "uboot /dev/mtd1", 2: "config /dev/mtd3", 3: "kernel /dev/mtd4",
                4: "program /dev/mtd5", 5: "activex /dev/mtd6", 8: "update tool",
                10: "customization", 6: "-",
                1: "logo /dev/mtd2 (layout data, never written)"}
        for pos, text in want.items():
            self.assertTrue(lines[pos].endswith(text), (pos, lines[pos]))

    def test_no_log_line_on_stdout(self):
        out = os.path.join(self.dir, "out")
        for args in (("info", self.pkg), ("verify", self.pkg), ("extract", self.pkg, "3", out),
                     ("info", "--json", self.pkg), ("check", self.pkg)):
            r = run(*args)
            # check: the kernel alone, so the program and web rows stay unwritten.
            self.assertEqual(r.returncode, 3 if args[0] == "check" else 0, (args, r.stderr))
            self.assertNotIn("sub image count", r.stdout if args[0] != "check" else
                             r.stdout.replace('board: "sub image count 11"', ""), args)
            self.assertNotIn("sub image count", r.stderr, args)
        # A failure gives the tool's own reason on stderr, not the board's lines.
        with open(out, "wb") as f:
            f.write(bytes(4096))
        r = run("info", out)
        self.assertEqual(r.returncode, 2)
        self.assertIn("is not a package: its table has 0 entries", r.stderr)
        self.assertNotIn("Read image file failed", r.stderr)
        self.assertEqual(r.stdout, "")

    def test_json_of_info_and_verify(self):
        r = run("info", "--json", self.pkg)
        self.assertEqual(r.returncode, 0, r.stderr)
        info = json.loads(r.stdout)
        self.assertEqual(info["entries"], 11)
        self.assertEqual(info["compatibility"], ["NVR-X", "NVR-Y"])
        self.assertEqual([h["value"] for h in info["head"]][:3], ["1.2.4", "x", "B1234P06"])
        kernel = info["table"][3]
        self.assertEqual((kernel["length"], kernel["offset"]), (3000, 4096))
        self.assertEqual(kernel["board"],
                         [{"slot": "kernel", "partition": "kernel", "device": "/dev/mtd4",
                           "written": True}])
        self.assertEqual(info["table"][8]["board"],
                         [{"slot": "update tool", "partition": None, "device": None,
                           "written": False}])
        self.assertEqual(info["stated_crc"], info["computed_crc"])
        self.assertIsNone(info["signature_key"])
        r = run("verify", "--json", self.pkg)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout)["crc_ok"], True)
        with open(self.pkg, "r+b") as f:
            f.seek(5000)
            f.write(b"Z")
        r = run("verify", "--json", self.pkg)
        self.assertEqual(r.returncode, 1)
        v = json.loads(r.stdout)
        self.assertEqual((v["crc_ok"], v["status"]), (False, 1))


class CheckTest(unittest.TestCase):
    """check gives the verdict of the board's tool: the decision, the planned
    write of each requested row, and the exit status (0 all written, 1
    refused or failed, 2 no package, 3 a requested row left unwritten)."""

    SIZES = {0: 9000, 3: 30000, 4: 50000, 5: 10000}

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR"))
        self.dir = self.tmp.name
        self.pkg = os.path.join(self.dir, "Program.bin")
        self.mtd = os.path.join(self.dir, "mtd")
        with open(self.mtd, "w") as f:
            f.write('dev:    size   erasesize  name\n'
                    'mtd1: 000c0000 00020000 "uboot"\nmtd4: 00010000 00020000 "kernel"\n'
                    'mtd5: 06880000 00020000 "program"\nmtd6: 00500000 00020000 "ActiveX"\n')

    def tearDown(self):
        self.tmp.cleanup()

    def build(self, sizes=None, tool=None):
        args = ["create", "-o", self.pkg, "--inner", "1.2.4", "--second", "x", "--pub",
                "B1234P06", "--compat", "NVR-X$NVR-Y", "--count", "11"]
        for pos, size in sorted((sizes or self.SIZES).items()):
            path = os.path.join(self.dir, "img%d" % pos)
            with open(path, "wb") as f:
                f.write(bytes([pos + 1]) * size)
            args += ["--entry", "%d=%s" % (pos, path)]
        if tool:
            args += ["--entry", "8=%s" % tool]
        r = run(*args)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.pkg, "rb") as f:
            return bytearray(f.read())

    def write(self, blob):
        with open(self.pkg, "wb") as f:
            f.write(bytes(blob))

    def check(self, *extra, request="all"):
        args = ["check", "--json", "--board", "NVR-X", "--version", "B1234P05", "--request",
                request, *extra, self.pkg]
        r = run(*args)
        try:
            report = json.loads(r.stdout)
        except ValueError:
            self.fail("no JSON object: %r %r" % (r.stdout, r.stderr))
        self.assertEqual(report["status"], r.returncode)
        return report

    def row(self, report, image):
        rows = [x for x in report["rows"] if x["image"] == image]
        self.assertTrue(rows, (image, report["rows"]))
        return rows[-1]

    def step(self, report, name):
        return [s for s in report["steps"] if s["name"] == name][-1]

    def test_verdicts(self):
        base = self.build()
        kernel = 2052 + 3 * 144
        cases = [
            # (what, change of the package, request, extra options, status,
            #  rows written, (image, state, reason word) or None)
            ("good", None, "all", (), 0, ["uImage", "program", "activex"], None),
            ("not on the list", lambda b: b.__setitem__(slice(256, 267), b"OTHER\0\0\0\0\0\0"),
             "all", (), 1, [], None),
            ("payload changed", lambda b: b.__setitem__(5000, b[5000] ^ 1), "all", (), 1, [],
             None),
            ("payload changed, forced", lambda b: b.__setitem__(5000, b[5000] ^ 1), "all -f",
             (), 0, ["uImage", "program", "activex"], None),
            ("web image absent", lambda b: (entry_field(b, 5, "length", 0), fix_crc(b)), "all",
             (), 3, ["uImage", "program"], ("activex", "skipped", "absent")),
            ("kernel past the end", lambda b: (entry_field(b, 3, "offset", len(b) - 10),
                                               fix_crc(b)),
             "all", (), 1, [], ("uImage", "refused", "end of the file")),
            ("web image past the end", lambda b: (entry_field(b, 5, "length", 10 ** 6),
                                                  fix_crc(b)),
             "all", (), 1, ["uImage", "program"], ("activex", "refused", "end of the file")),
            ("kernel larger than its partition", None, "uImage", ("--mtd", self.mtd), 1, [],
             ("uImage", "refused", "larger than its partition")),
            ("check only", None, "all -check", (), 0, [], None),
            ("boot loader", None, "uboot", (), 0, ["u-boot"], None),
        ]
        self.assertEqual(base[kernel + 128:kernel + 132], struct.pack("<I", 30000))
        for what, change, request, extra, status, written, row in cases:
            with self.subTest(what):
                blob = bytearray(base)
                if change:
                    change(blob)
                self.write(blob)
                if what == "kernel larger than its partition":
                    self.write(self.build({3: 0x10001, 4: 10}))
                report = self.check(*extra, request=request)
                self.assertEqual(report["status"], status, report["steps"])
                self.assertEqual(report["written"], written)
                if row:
                    image, state, reason = row
                    r = self.row(report, image)
                    self.assertEqual(r["state"], state)
                    self.assertIn(reason, r["reason"])
        self.write(base)

    def test_board_messages_are_quoted(self):
        blob = self.build()
        entry_field(blob, 3, "offset", len(blob) - 10)
        fix_crc(blob)
        self.write(blob)
        report = self.check()
        kernel = self.row(report, "uImage")
        self.assertEqual(kernel["writer"],
                         "/usr/sbin/nandwrite -p /dev/mtd4 -g %d -l 30000 -m %s" % (
                             len(blob) - 10, self.pkg))
        self.assertTrue(any("are not in %s" % self.pkg in l for l in kernel["board_lines"]),
                        kernel)
        self.assertIn("update uImage failed.", kernel["board_lines"])
        self.assertEqual(self.row(report, "program")["state"], "not reached")
        blob[256:262] = b"OTHER\0"
        self.write(blob)
        report = self.check()
        self.assertIn("Board type is not compatible.", self.step(report, "board")["board_lines"])
        self.assertEqual(report["board_status"], 253)
        blob[256:262] = b"NVR-X$"
        self.write(blob)
        r = run("check", "--board", "NVR-X", "--version", "B1234P06", self.pkg)
        self.assertEqual(r.returncode, 1)
        self.assertIn("not need update!", r.stdout)

    def test_facts_not_given_are_reported(self):
        self.build()
        r = run("check", "--json", self.pkg)
        self.assertEqual(r.returncode, 0, r.stderr)
        facts = {f["name"]: f for f in json.loads(r.stdout)["facts"]}
        for name in ("board type", "public version", "partition sizes", "signature"):
            self.assertFalse(facts[name]["given"], name)
            self.assertRegex(facts[name]["value"], "assumed|not checked")
        report = self.check()
        self.assertTrue({f["name"]: f for f in report["facts"]}["board type"]["given"])

    def test_package_with_its_own_tool_is_handed_over(self):
        tool = os.path.join(self.dir, "tool")
        with open(tool, "wb") as f:
            f.write(b"\x7fELF" + bytes(100))
        self.build(tool=tool)
        report = self.check()
        self.assertEqual(self.step(report, "hand-over")["state"], "handed over")
        self.assertIn("-loop", self.step(report, "hand-over")["detail"])
        self.assertEqual({r["run"] for r in report["rows"]}, {"package tool"})
        self.assertEqual(report["written"], ["uImage", "program", "activex"])
        # The bytes of a tool the board cannot start.
        with open(tool, "wb") as f:
            f.write(b"not a program")
        self.build(tool=tool)
        report = self.check()
        self.assertEqual(report["status"], 1)
        self.assertEqual(self.step(report, "hand-over")["state"], "failed")
        # A check-only request keeps the package with the board's tool.
        self.assertEqual(self.check(request="all -check")["status"], 0)
        # An executable whose one loaded segment is bytes 0..1000, with 500
        # bytes that are not loaded after it: cut inside the segment it
        # cannot run, cut after it it runs.
        ehdr = (b"\x7fELF\x02\x01\x01" + bytes(9) +
                struct.pack("<HHIQQQIHHHHHH", 2, 62, 1, 0x400000, 64, 0, 0, 64, 56, 1, 64, 0, 0))
        phdr = struct.pack("<IIQQQQQQ", 1, 5, 0, 0x400000, 0x400000, 1000, 1000, 0x1000)
        program = ehdr + phdr + bytes(1000 - len(ehdr) - len(phdr)) + b"\xee" * 500
        for data, state in ((program, "handed over"), (program[:999], "failed"),
                            (program[:100], "failed"), (program[:1000], "handed over")):
            with open(tool, "wb") as f:
                f.write(data)
            self.build(tool=tool)
            report = self.check()
            self.assertEqual(self.step(report, "hand-over")["state"], state, len(data))
            self.assertEqual(report["status"], 0 if state == "handed over" else 1)

    def test_request_with_words_of_its_own_takes_the_hand_over_path(self):
        tool = os.path.join(self.dir, "tool")
        with open(tool, "wb") as f:
            f.write(b"\x7fELF" + bytes(100))
        key = os.path.join(self.dir, "k")
        self.assertEqual(run("keygen", key).returncode, 0)
        cases = [
            # (what, with a tool, extra options, request, status, board
            #  status, hand-over state, launch words, reboots)
            ("handed over", True, (), "all -web", 0, 0, "handed over",
             "update -local /mnt/usb/ all -web -loop", True),
            ("-w travels", True, (), "all -w -web", 0, 0, "handed over",
             "all -w -web -loop", False),
            ("-check travels", True, (), "all -check -web", 0, 0, "handed over",
             "all -check -web -loop", False),
            ("-f travels", True, (), "uImage -f extra", 0, 0, "handed over",
             "uImage -f extra -loop", True),
            ("no tool in the package", False, (), "all -web", 1, 255, "refused", None, False),
            ("keyed, unsigned", True, ("--pubkey", key + ".pub"), "all -web", 1, 252, None,
             None, False),
        ]
        for what, with_tool, extra, request, status, board, state, words, reboots in cases:
            with self.subTest(what):
                self.build(tool=tool if with_tool else None)
                args = ["check", "--json", "--board", "NVR-X", "--request", request, *extra,
                        self.pkg]
                r = run(*args)
                self.assertEqual(r.returncode, status, r.stderr)
                report = json.loads(r.stdout)
                self.assertEqual(report["board_status"], board)
                self.assertEqual(report["board_reboots"], reboots)
                first = [s for s in report["steps"] if s["run"] == "board"]
                names = [s["name"] for s in first]
                # The hand-over path asks no decision of its own.
                self.assertNotIn("board", names)
                if state:
                    self.assertEqual(self.step(report, "hand-over")["state"], state)
                else:
                    self.assertNotIn("hand-over", names)
                if words:
                    self.assertIn(words, self.step(report, "hand-over")["detail"])
                    end = self.step(report, "end")
                    self.assertEqual(end["run"], "package tool")
                if not with_tool:
                    self.assertIn("RelocateUpdate failed.",
                                  self.step(report, "hand-over")["board_lines"])

    def test_the_end_of_the_run_is_the_boards(self):
        cases = [
            # (request, change of the package, board status, reboots, end lines):
            # a first-level request names no image, a -loop run each one.
            ("all", None, 0, True, ["Update success. System reboot now..."]),
            ("all -w", None, 0, False, []),
            ("all -w -loop", None, 0, False, ["update all success!"]),
            ("uImage -check -loop", None, 0, False, ["update uImage success!"]),
            ("all", 5000, 252, True, ["Update failed. System reboot soon..."]),
            ("all -w", 5000, 252, True, ["Update failed. System reboot soon..."]),
            ("all -check", 5000, 252, False, ["load or update failed!err:-4"]),
        ]
        base = self.build()
        for request, flip, board, reboots, lines in cases:
            with self.subTest(request=request, flip=flip):
                blob = bytearray(base)
                if flip:
                    blob[flip] ^= 1
                self.write(blob)
                report = self.check(request=request)
                self.assertEqual(report["board_status"], board)
                self.assertEqual(report["board_reboots"], reboots)
                end = self.step(report, "end")
                self.assertEqual(end["board_lines"], lines)
                self.assertIn("exit status %d" % board, end["detail"])

    def test_no_package_or_key(self):
        self.assertEqual(run("check", os.path.join(self.dir, "none")).returncode, 2)
        self.build()
        self.assertEqual(run("check", "--pubkey", os.path.join(self.dir, "none.pub"),
                             self.pkg).returncode, 2)
        # A handed-over request whose words do not parse: the board prints
        # its usage text.
        r = run("check", "--request", "all -loop -u", self.pkg)
        self.assertEqual(r.returncode, 2)
        self.assertIn("usage", r.stderr)

    def test_signed_board_refuses_an_unsigned_package(self):
        self.build()
        key = os.path.join(self.dir, "k")
        self.assertEqual(run("keygen", key).returncode, 0)
        report = self.check("--pubkey", key + ".pub")
        self.assertEqual(report["status"], 1)
        self.assertEqual(self.step(report, "signature")["state"], "refused")
        # The signature is tested before anything of the package is parsed:
        # on a board off the list the refusal is still the signature's.
        r = run("check", "--json", "--board", "OTHER", "--pubkey", key + ".pub", self.pkg)
        self.assertEqual((r.returncode, json.loads(r.stdout)["board_status"]), (1, 252))
        self.assertEqual(run("sign", "--key", key + ".key", self.pkg).returncode, 0)
        self.assertEqual(self.check("--pubkey", key + ".pub")["status"], 0)

    def test_boot_environment_of_the_family(self):
        self.build()
        report = self.check("--inner", "GRCDV412R205B17.1", "--uboot-rev", "UB57",
                            request="uboot")
        env = self.step(report, "boot environment")
        self.assertEqual(env["state"], "assumed")
        # Group 34 of "B1234P06" is above 22: the small block, for a boot
        # loader older than revision 58.
        self.assertIn("0x20000", env["detail"])
        self.assertIn("Local need to update env", env["board_lines"])
        report = self.check("--inner", "GRCDV412R205B17.1", "--uboot-rev", "UB58",
                            request="uboot")
        self.assertEqual(self.step(report, "boot environment")["state"], "ok")
        report = self.check("--inner", "1.2.3", request="uboot")
        self.assertEqual(self.step(report, "boot environment")["state"], "ok")

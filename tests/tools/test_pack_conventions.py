"""update-pack as a Unix tool: every command answers --help on standard
output, names what it does not take with its usage on standard error and
status 2, reads options in any place, gives the system's reason for a file
it cannot read, never loses or half-writes a file, and fails when its
standard output cannot be written."""
import json
import os
import stat
import subprocess
import tempfile
import unittest

from test_update_pack import TOOL

COMMANDS = ("create", "info", "verify", "extract", "keygen", "sign", "check")


class Workspace(unittest.TestCase):
    """A directory with a good package (kernel and program) and a key pair."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR"))
        self.addCleanup(self.tmp.cleanup)
        self.dir = self.tmp.name
        self.kernel = self.path("kernel")
        self.program = self.path("program")
        self.write(self.kernel, bytes(range(256)) * 40)
        self.write(self.program, b"P" * 30000)
        self.pkg = self.path("Program.bin")
        r = self.create(self.pkg)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.key = self.path("k")
        self.assertEqual(self.tool("keygen", self.key).returncode, 0)

    def tool(self, *args):
        """The tool, run in the workspace: nothing it makes lands elsewhere."""
        return subprocess.run([os.path.abspath(TOOL), *args], capture_output=True, text=True,
                              cwd=self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    @staticmethod
    def write(path, data):
        with open(path, "wb") as f:
            f.write(data)

    @staticmethod
    def read(path):
        with open(path, "rb") as f:
            return f.read()

    def create(self, out, *entries):
        entries = entries or ("3=" + self.kernel, "4=" + self.program)
        argv = ["create", "-o", out, "--inner", "1.2.4", "--second", "x", "--pub", "B1234P06",
                "--compat", "NVR-X$NVR-Y", "--count", "11"]
        for e in entries:
            argv += ["--entry", e]
        return self.tool(*argv)

    def leftovers(self):
        """Hidden files beside the outputs: what a write left behind."""
        return [n for n in os.listdir(self.dir) if n.startswith(".")]


class ConventionTest(Workspace):
    def test_help_and_version_on_stdout(self):
        cases = [["--help"], ["-h"], ["help"], ["--version"]]
        cases += [[c, "--help"] for c in COMMANDS] + [[c, "-h"] for c in COMMANDS]
        cases += [["help", c] for c in COMMANDS]
        for argv in cases:
            with self.subTest(argv):
                r = self.tool(*argv)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                if argv == ["--version"]:
                    self.assertRegex(r.stdout, r"^update-pack v\d")
                else:
                    self.assertIn("usage: update-pack", r.stdout)
                    self.assertIn("exit status:", r.stdout)

    def test_every_command_names_what_it_does_not_take(self):
        cases = [
            # (command line, the words the message must hold)
            (["create", "--bogus"], "unknown option --bogus"),
            (["create", "--bogus=1"], "unknown option --bogus"),
            (["create", "-o"], "option -o needs a value"),
            (["info", "--bogus", self.pkg], "unknown option --bogus"),
            (["info", "--json=yes", self.pkg], "option --json takes no value"),
            (["info"], "0 operands given, it takes 1"),
            (["verify", "--pubkey"], "option --pubkey needs a value"),
            (["verify", "-x", self.pkg], "unknown option -x"),
            (["extract", self.pkg, "3"], "2 operands given, it takes 3"),
            (["extract", "--bogus", self.pkg, "3", "out"], "unknown option --bogus"),
            (["keygen", "--bogus", "k2"], "unknown option --bogus"),
            (["keygen"], "0 operands given, it takes 1"),
            (["sign", self.pkg], "the option --key is missing"),
            (["sign", "--bogus", "x", self.pkg], "unknown option --bogus"),
            (["check", "--bogus", self.pkg], "unknown option --bogus"),
            (["check", self.pkg, "--board"], "option --board needs a value"),
            (["check", "--request", "all -loop -u", self.pkg], "does not take the request"),
            (["frobnicate"], "no command frobnicate"),
        ]
        for argv, words in cases:
            with self.subTest(argv):
                r = self.tool(*argv)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(words, r.stderr)
                self.assertIn("usage: update-pack", r.stderr)
                self.assertEqual(r.stdout, "")

    def test_options_in_any_place_with_equals_and_double_dash(self):
        plain = self.tool("check", "--json", "--board", "NVR-X", self.pkg)
        self.assertEqual(plain.returncode, 3, plain.stderr)
        for argv in (["check", "--board=NVR-X", "--json", self.pkg],
                     ["check", self.pkg, "--json", "--board", "NVR-X"],
                     ["check", "--json", "--board=NVR-X", "--", self.pkg]):
            with self.subTest(argv):
                r = self.tool(*argv)
                self.assertEqual((r.returncode, r.stdout), (3, plain.stdout), r.stderr)
        # After "--" a word that looks like an option is a file name.
        named = self.path("--json")
        self.write(named, self.read(self.pkg))
        r = self.tool("info", "--", named)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("computed crc:", r.stdout)
        r = self.tool("info", self.pkg, "--json")
        self.assertEqual(json.loads(r.stdout)["entries"], 11)

    def test_an_input_that_cannot_be_read_gives_two_and_the_reason(self):
        empty, stub = self.path("empty"), self.path("stub")
        self.write(empty, b"")
        self.write(stub, b"NVR" * 100)
        cases = [(self.path("missing"), "No such file or directory"),
                 (self.dir, "Is a directory"),
                 ("/dev/null", "not a regular file"),
                 (empty, "0 bytes, shorter than the 4096-byte front region"),
                 (stub, "300 bytes, shorter than the 4096-byte front region")]
        if os.geteuid() != 0:  # root reads a mode-000 file
            locked = self.path("locked")
            self.write(locked, self.read(self.pkg))
            os.chmod(locked, 0)
            cases.append((locked, "Permission denied"))
        out = self.path("out")
        for pkg, reason in cases:
            for argv in (["info", pkg], ["verify", pkg], ["extract", pkg, "3", out],
                         ["sign", "--key", self.key + ".key", pkg], ["check", pkg]):
                if argv[0] == "check" and reason.endswith("front region"):
                    continue  # a short file is the board's to refuse (status 1)
                with self.subTest(argv):
                    r = self.tool(*argv)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertIn(pkg, r.stderr)
                    self.assertIn(reason, r.stderr)
                    self.assertFalse(os.path.exists(out))
        r = self.tool("check", empty)
        self.assertEqual(r.returncode, 1, r.stderr)

    def test_key_files_that_cannot_be_read(self):
        for argv in (["verify", "--pubkey", self.path("none.pub"), self.pkg],
                     ["check", "--pubkey", self.path("none.pub"), self.pkg],
                     ["sign", "--key", self.path("none.key"), self.pkg],
                     ["sign", "--key", self.dir, self.pkg]):
            with self.subTest(argv):
                r = self.tool(*argv)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("cannot read", r.stderr)

    def test_a_failed_write_to_standard_output_fails_the_command(self):
        out = self.path("out3")
        for argv in (["info", self.pkg], ["info", "--json", self.pkg], ["verify", self.pkg],
                     ["check", self.pkg], ["check", "--json", self.pkg],
                     ["extract", self.pkg, "3", "-"], ["--help"], ["help", "check"],
                     ["create", "-o", out, "--inner", "i", "--second", "s", "--pub", "p",
                      "--compat", "A", "--count", "5"]):
            with self.subTest(argv), open("/dev/full", "w") as full:
                r = subprocess.run([os.path.abspath(TOOL), *argv], stdout=full,
                                   stderr=subprocess.PIPE, text=True, cwd=self.dir)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("No space left on device", r.stderr)


class FileSafetyTest(Workspace):
    def test_an_output_that_is_an_input_is_refused_before_anything_is_written(self):
        link = self.path("link")
        os.symlink(self.kernel, link)
        hard = self.path("hard")
        os.link(self.kernel, hard)
        before = self.read(self.kernel)
        for out in (self.kernel, link, hard):
            with self.subTest(out):
                r = self.create(out, "3=" + self.kernel)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("is the input", r.stderr)
                self.assertEqual(self.read(self.kernel), before)
                self.assertEqual(self.leftovers(), [])
        # extract into the package itself, also by standard output
        pkg = self.read(self.pkg)
        r = self.tool("extract", self.pkg, "3", self.pkg)
        self.assertEqual(r.returncode, 2, r.stderr)
        with open(self.pkg, "ab") as f:
            r = subprocess.run([os.path.abspath(TOOL), "extract", self.pkg, "3", "-"],
                               stdout=f, stderr=subprocess.PIPE, text=True, cwd=self.dir)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertEqual(self.read(self.pkg), pkg)

    def test_a_failed_create_keeps_the_old_file(self):
        # /proc/self/mem opens as a regular file, and its first read fails.
        old = self.read(self.pkg)
        r = self.create(self.pkg, "3=" + self.kernel, "4=/proc/self/mem")
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("cannot read /proc/self/mem", r.stderr)
        self.assertEqual(self.read(self.pkg), old)
        self.assertEqual(self.leftovers(), [])
        # The directory of the output must exist: nothing is made elsewhere.
        r = self.create(self.path("no/such/Program.bin"))
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("No such file or directory", r.stderr)

    def test_extract_writes_whole_entries_only(self):
        blob = bytearray(self.read(self.pkg))
        cut = self.path("cut.bin")
        self.write(cut, bytes(blob[:4096 + 10240 + 6000]))  # the program entry runs past the end
        out = self.path("out")
        cases = [
            # (package, position, status, words, the entry's bytes or None)
            (self.pkg, "3", 0, None, blob[4096:4096 + 10240]),
            (self.pkg, "6", 1, "its length is 0", None),
            (self.pkg, "11", 1, "its table has 11", None),
            (cut, "4", 1, "is not whole in the file", None),
            (cut, "3", 0, None, blob[4096:4096 + 10240]),
            (self.pkg, "x", 2, "bad position x", None),
        ]
        for pkg, pos, status, words, data in cases:
            with self.subTest((pkg, pos)):
                r = self.tool("extract", pkg, pos, out)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertNotIn("sub image count", r.stderr)
                if words:
                    self.assertIn(words, r.stderr)
                if data is None:
                    self.assertFalse(os.path.exists(out))
                else:
                    self.assertEqual(self.read(out), bytes(data))
                    self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o644)
                    os.unlink(out)
                self.assertEqual(self.leftovers(), [])
        r = subprocess.run([os.path.abspath(TOOL), "extract", self.pkg, "3",
                            "-"], capture_output=True, cwd=self.dir)
        self.assertEqual((r.returncode, r.stdout), (0, bytes(blob[4096:4096 + 10240])))
        self.assertFalse(os.path.exists(self.path("-")))
        r = self.tool("extract", self.pkg, "3", self.path("no/such/file"))
        self.assertEqual(r.returncode, 2)
        self.assertIn("No such file or directory", r.stderr)
        self.assertNotIn("pszUnpackFileName", r.stderr)

    def test_info_marks_what_runs_past_the_end(self):
        blob = self.read(self.pkg)
        cases = [
            # (bytes, status, entries in the file, entries past the end)
            (blob, 0, 11, []),
            (blob[:4096 + 10240 + 6000], 1, 11, [4]),
            (blob[:4096 + 6000], 1, 11, [3, 4]),
            (blob[:2052 + 5 * 144 + 10], 2, None, None),  # shorter than the front region
        ]
        cut = self.path("cut.bin")
        for data, status, in_file, past in cases:
            with self.subTest(len(data)):
                self.write(cut, data)
                r = self.tool("info", "--json", cut)
                self.assertEqual(r.returncode, status, r.stderr)
                if in_file is None:
                    self.assertEqual(r.stdout, "")
                    continue
                info = json.loads(r.stdout)
                self.assertEqual((info["size"], info["entries_in_file"], info["entries_past_end"],
                                  info["whole"], info["status"]),
                                 (len(data), in_file, past, not past, status))
                self.assertEqual([e["position"] for e in info["table"] if not e["in_file"]], past)
                text = self.tool("info", cut)
                self.assertEqual(text.returncode, status)
                self.assertIn("size: %d bytes" % len(data), text.stdout)
                self.assertEqual(text.stdout.count("PAST THE END OF THE FILE"), len(past))
                if past:
                    self.assertIn("is not whole", text.stderr)

    def test_sign_replaces_the_package_whole(self):
        link = self.path("hard")
        os.link(self.pkg, link)
        os.chmod(self.pkg, 0o640)
        r = self.tool("sign", "--key", self.key + ".key", self.pkg)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(stat.S_IMODE(os.stat(self.pkg).st_mode), 0o640)
        self.assertEqual(self.tool("verify", "--pubkey", self.key + ".pub", self.pkg).returncode, 0)
        # The other name keeps the package as it was: nothing half-written.
        self.assertEqual(self.tool("verify", "--pubkey", self.key + ".pub", link).returncode, 3)
        self.assertEqual(self.leftovers(), [])
        # Signed through a symbolic link, the file it names is replaced.
        symlink = self.path("symlink")
        os.symlink(link, symlink)
        self.assertEqual(self.tool("sign", "--key", self.key + ".key", symlink).returncode, 0)
        self.assertTrue(os.path.islink(symlink))
        self.assertEqual(self.tool("verify", "--pubkey", self.key + ".pub", link).returncode, 0)

    def test_keygen_never_replaces_a_key(self):
        secret = self.read(self.key + ".key")
        r = self.tool("keygen", self.key)
        self.assertEqual(r.returncode, 2)
        self.assertIn("File exists", r.stderr)
        self.assertEqual(self.read(self.key + ".key"), secret)
        self.assertEqual(self.leftovers(), [])


class FactFileTest(Workspace):
    def test_board_file_copies_that_are_not_what_they_claim(self):
        good = {"mtd": 'dev:    size   erasesize  name\nmtd4: 00400000 00020000 "kernel"\n',
                "cmdline": "console=ttyS0 root=/dev/mtdblock5 rootfstype=yaffs2\n",
                "mounts": "rootfs / rootfs rw 0 0\ntmpfs /tmp tmpfs rw 0 0\n"}
        bad = {"mtd": ("garbage\n", "its first line is not"),
               "cmdline": ("one\ntwo\n", "more than one line"),
               "mounts": ("rootfs / rootfs\n", "line 1 is not")}
        paths = {}
        for name, text in good.items():
            paths[name] = self.path(name)
            self.write(paths[name], text.encode())
        r = self.tool("check", *sum((["--" + n, p] for n, p in paths.items()), []), self.pkg)
        self.assertEqual(r.returncode, 3, r.stderr)
        binary = self.path("binary")
        self.write(binary, b"\x00\x01\x02")
        for name in good:
            text, why = bad[name]
            wrong = self.path("wrong-" + name)
            self.write(wrong, text.encode())
            for given, reason in ((self.path("none"), "No such file or directory"),
                                  (self.dir, "Is a directory"),
                                  (binary, "bytes that are no text"), (wrong, why)):
                with self.subTest((name, given)):
                    r = self.tool("check", "--" + name, given, self.pkg)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertIn(given, r.stderr)
                    self.assertIn(reason, r.stderr)
                    self.assertEqual(r.stdout, "")


class SignatureReportTest(Workspace):
    def test_check_and_verify_name_the_signature(self):
        other = self.path("other")
        self.assertEqual(self.tool("keygen", other).returncode, 0)
        with open(self.key + ".pub") as f:
            key_id = f.read().split()[1]
        r = self.tool("check", "--pubkey", self.key + ".pub", self.pkg)
        self.assertEqual(r.returncode, 1)
        self.assertIn("not signed", r.stdout)
        r = self.tool("check", "--json", "--pubkey", self.key + ".pub", self.pkg)
        self.assertEqual(json.loads(r.stdout)["signature"], "unsigned")
        self.assertEqual(self.tool("sign", "--key", self.key + ".key", self.pkg).returncode, 0)
        r = self.tool("verify", "--json", "--pubkey", other + ".pub", self.pkg)
        self.assertEqual(r.returncode, 5)
        v = json.loads(r.stdout)
        with open(other + ".pub") as f:
            self.assertEqual((v["key"], v["given_key"], v["signature"]),
                             (key_id, f.read().split()[1], "other key"))
        v = json.loads(self.tool("verify", "--json", self.pkg).stdout)
        self.assertEqual((v["key"], v["given_key"], v["signature"]), (key_id, None, "not checked"))


class JsonTextTest(Workspace):
    def test_entry_names_keep_their_bytes(self):
        cases = [
            # (name bytes, name in JSON, the hex field)
            ("Ünïcödé-映像.bin".encode(), "Ünïcödé-映像.bin", None),
            (b"plain", "plain", None),
            (b"caf\xe9", "caf\ufffd", "636166e9"),
            (b"\xc0\xaf", None, "c0af"),  # an overlong form is no UTF-8
        ]
        for raw, text, hexed in cases:
            with self.subTest(raw):
                blob = bytearray(self.read(self.pkg))
                at = 2052 + 3 * 144
                blob[at:at + 128] = raw + bytes(128 - len(raw))
                self.write(self.pkg, bytes(blob))
                r = subprocess.run([os.path.abspath(TOOL), "info", "--json", self.pkg],
                                   capture_output=True, cwd=self.dir)
                self.assertEqual(r.returncode, 0, r.stderr)
                entry = json.loads(r.stdout.decode("utf-8"))["table"][3]
                if text is not None:
                    self.assertEqual(entry["name"], text)
                self.assertEqual(entry.get("name_hex"), hexed)
                if hexed:
                    self.assertIn("\ufffd", entry["name"])


if __name__ == "__main__":
    unittest.main()

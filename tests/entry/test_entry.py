"""The multi-call entry as a process: usage text, exit statuses, applet
dispatch by the first argument only. These runs touch no device path."""
import os
import shutil
import subprocess
import tempfile
import unittest

UPDATE = os.path.join(os.environ["UPDATE_BUILD_DIR"], "update")

USAGE = (
    "Update v2.01\n"
    "update software of device.\n"
    "\n"
    "Usage: update PROTOCOL [remote ip/local path] FILE [OPTION]\n"
    "\n"
    "Usage: update PROTOCOL [remote ip/local path/url] FILE [OPTION]\n"
    "\n"
    "PROTOCOL:\n"
    "        -tftp           load remote file with tftp protocol\n"
    "        -ftp            load remote file with  ftp protocol\n"
    "        -local          load file from local path\n"
    "        -cirrova        load file from cloud\n"
    "FILE:\n"
    "        all             update uImage, program and webctrl of device\n"
    "        uImage          update uImage  of device\n"
    "        program         update program of device\n"
    "        config          update config of device\n"
    "        u-boot          update u-boot  of device\n"
    "        activex         update activex and logo of device\n"
    "OPTION:\n"
    "        -username ftp username to be used\n"
    "        -password ftp password to be used\n"
    "        -reboot   reboot  device after update\n"
    "        -wait     not reboot device after update\n"
    "        -force    force update and ignore version\n"
    "        -path     path of files in tftp or ftp server\n"
    "        -help     print help\n"
)


def run(args, exe=UPDATE):
    return subprocess.run([exe] + args, capture_output=True, timeout=30)


class EntryTest(unittest.TestCase):
    def test_no_argument_prints_usage_and_exits_255(self):
        r = run([])
        self.assertEqual(r.stdout.decode(), USAGE)
        self.assertEqual(r.stderr, b"")
        self.assertEqual(r.returncode, 255)

    def test_flashcp_applet_runs_from_first_argument(self):
        r = run(["flashcp", "-v"])
        self.assertEqual(r.returncode, 1)
        self.assertEqual(
            r.stderr.decode(),
            "Usage: flashcp [-v] -g file_offset -l file_length -o flash_offset\n")
        self.assertEqual(r.stdout, b"")

    def test_update_word_reenters_the_entry(self):
        self.assertEqual(run(["update", "flashcp", "-v"]).stderr,
                         run(["flashcp", "-v"]).stderr)
        self.assertEqual(run(["update"]).stdout.decode(), USAGE)

    def test_other_program_name_changes_nothing(self):
        with tempfile.TemporaryDirectory() as d:
            copy = os.path.join(d, "memupdate")
            shutil.copy(UPDATE, copy)
            r = run(["flashcp", "-h"], exe=copy)
            self.assertEqual(r.returncode, 1)
            self.assertIn(b"Usage: flashcp [-v]", r.stderr)
            self.assertEqual(run([], exe=copy).stdout.decode(), USAGE)


if __name__ == "__main__":
    unittest.main()

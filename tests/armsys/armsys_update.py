"""Whole updates of the board build on a 32-bit ARM system: `update -local
/mnt/usb all`, `update -tftp 10.0.2.2 all` (from the emulator's own TFTP
server), `update -cirrova URL all` through Debian's armhf libcurl loaded at
run time (from BusyBox httpd on the guest's loopback), a package on a stick
that is not RAM (FAT on a loop device: copied to /tmp, then installed), a
keyed board tool (a signed package installs, an unsigned one is refused)
and a local update with the clock past January 2038, each run by process 1
of the guest as its child, with BusyBox as the device's shell, the
device's /proc files, the project's test-side writers as the device's flash
tools and nandsim as its NAND (a bad block inside the kernel partition). The
package's own update tool is the board build itself. One boot runs them
all; each test asserts on what the guest reported."""

import calendar
import gzip
import json
import os
import random
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

import armrig
import vmrig
from vmrig import ERASE_SIZE
from device import run_packages

UPDATE = armrig.arm_program("update")
CLOCKSET = armrig.arm_program("tests", "clockset")
RATEWATCH = armrig.arm_program("tests", "ratewatch")
KEYED = armrig.arm_program("keyed", "update")
KEY = armrig.arm_program("keyed", "test.key")
PACKER = ["/usr/bin/qemu-arm-static", armrig.arm_program("update-pack")]

BOARD = run_packages.BOARD
DEVICE_VERSION = run_packages.DEVICE_VERSION
SUCCESS = "Update success. System reboot now..."
LAUNCH = "Launch update cmd (/tmp/busybox update -local %s all -w -loop)\n"
# What the device's BusyBox says on the error stream of a whole update: each
# level stops the daemons, the installing one the jffs2 collectors of every
# MTD device the kernel lists (nandsim's nine partitions).
KILLALL = "killall: %s: no process killed"
BUSYBOX_ERR = ([KILLALL % "daemon", KILLALL % "core"] * 2 +
               [KILLALL % ("jffs2_gcd_mtd%d" % i) for i in range(len(vmrig.NAND_PARTS) + 1)])
# Partitions the "all" set writes, by package position.
PARTS = {3: 4, 4: 5, 5: 6}


def images(seed):
    """The kernel image runs across the bad block of mtd4; the others fit."""
    rnd = random.Random(seed)
    return {3: rnd.randbytes(0xb0000 + 1234), 4: rnd.randbytes(500000), 5: rnd.randbytes(100000)}


LOCAL_IMAGES = images(1)
TFTP_IMAGES = images(2)
Y2038_IMAGES = images(3)
CLOUD_IMAGES = images(5)
STICK_IMAGES = images(6)
SIGNED_IMAGES = images(7)
CLOUD_URL = "http://127.0.0.1:8080/Program.bin"
# The installation's milestones on the rate file, after the download's
# share (half its percent).
MILESTONES = {20, 60, 65, 70, 80, 85, 90, 95, 99, 100}
# What a board must hold besides the tool (docs/board-build.md): the
# loader, libc, Mini-XML, libsodium for a keyed tool, and for the cloud
# download libcurl.so.4 with the libraries it needs.
BOARD_LIBRARIES = {"ld-linux-armhf.so.3", "libc.so.6", "libmxml.so.1", "libsodium.so.23"}
# 2040-02-29 12:34:56 UTC: past 2^31 seconds, on a leap day.
Y2038 = calendar.timegm((2040, 2, 29, 12, 34, 56))


def package(imgs, tool=UPDATE):
    return run_packages.make_package(images=imgs, packer=PACKER, tool_path=tool)


def signed_package(imgs):
    """A package of the keyed tool, signed with its key by the board's
    update-pack."""
    with tempfile.TemporaryDirectory(dir=armrig.CACHE) as d:
        path = os.path.join(d, "Program.bin")
        with open(path, "wb") as f:
            f.write(package(imgs, KEYED))
        subprocess.run(PACKER + ["sign", "--key", KEY, path], check=True, capture_output=True)
        with open(path, "rb") as f:
            return f.read()


# A package table whose kernel entry lies near 4 GiB: offset 2^32 - 4096 and
# a length that takes its end past 2^32 (in 32 bits it would wrap to 4096).
TABLE_ENTRY = 2052 + 144 * 3
BIG_OFFSET = 0xfffff000
BIG_LENGTH = 0x2000


def package_with_entry_near_4g():
    blob = bytearray(package(images(4)))
    blob[TABLE_ENTRY + 128:TABLE_ENTRY + 136] = struct.pack("<II", BIG_LENGTH, BIG_OFFSET)
    return bytes(blob)


GUEST = r"""
sigterms=0
trap 'sigterms=$((sigterms + 1))' TERM
mkdir -p /vm/out

# whole NAME COMMAND...: runs the command as a child of process 1 (this
# shell), waiting with `wait` so that each SIGTERM to process 1 is counted
# while it runs; then reports its results and the device's files. A wait
# that the trap cut short returns 128 + 15 whether the child still runs or
# has just ended: the next wait returns the child's own status then. Only a
# wait during which no SIGTERM came gives the status.
whole() {
    __n=$1; shift
    sigterms=0
    "$@" >/vm/out/stdout 2>/vm/out/stderr </dev/null &
    __p=$!
    while :; do
        __t=$sigterms
        wait $__p
        __s=$?
        if [ $__s -gt 128 ] && [ $sigterms -ne $__t ]; then continue; fi
        break
    done
    echo "@@RESULT $__n $__s"
    echo "@@OUT $__n $(base64 -w 0 /vm/out/stdout)"
    echo "@@ERR $__n $(base64 -w 0 /vm/out/stderr)"
    value $__n.sigterms $sigterms
    value $__n.rmc "$(cat /proc/rmc/test)"
    value $__n.tmp "$(ls /tmp | tr '\n' ' ')"
    dump $__n.log /var/log/update.log 0 1000
    dump $__n.record /var/runtime/log/update_record.log 0 4
    dump $__n.journal /.sandbox/out/journal 0 100
    dump $__n.mtd4 /dev/mtd4 0 16 131072
    dump $__n.mtd5 /dev/mtd5 0 4 131072
    dump $__n.mtd6 /dev/mtd6 0 8 131072
    # The next run starts on a device as after its reboot. Past 2038 the
    # guest's BusyBox cannot remove what was written then: such files are
    # emptied instead (no test -e either: it is a stat).
    rm -rf /tmp/* 2>/dev/null
    for __f in /var/log/update.log /var/runtime/log/update_record.log /.sandbox/out/journal; do
        rm -f $__f 2>/dev/null || : >$__f
    done
    : >/proc/rmc/test
}

whole local update -local /mnt/usb all
rm -f /mnt/usb/Program.bin
whole tftp update -tftp 10.0.2.2 all
cp /vm/data/table4g.bin /mnt/usb/Program.bin
whole table4g update -local /mnt/usb all
rm -f /mnt/usb/Program.bin

# Every shared library of the guest's root.
value libraries "$(find / \( -path /proc -o -path /.proc -o -path /.pv -o -path /sys \) -prune \
    -o -name '*.so*' -print | sort | tr '\n' ' ')"

# The cloud: BusyBox httpd on the loopback serves the package; the tool
# loads libcurl for the download. Each closing of the rate file after a
# write is recorded with what it held.
httpd -p 127.0.0.1:8080 -h /vm/www
/vm/bin/ratewatch /tmp update_rate.log /vm/out/rates 2>/vm/out/ratewatch &
__w=$!
until grep -q watching /vm/out/ratewatch 2>/dev/null; do sleep 1; done
whole cloud update -cirrova @CLOUD_URL@ all
kill $__w
value cloud.rates "$(tr '\n' ' ' </vm/out/rates)"

# A stick that is not RAM: FAT on a loop device over /mnt/usb, as a USB
# stick comes. (The device's /proc has no filesystems file: the type is
# named.)
dd if=/dev/zero of=/vm/stick.img bs=1M count=8 2>/dev/null
mkdosfs /vm/stick.img >/dev/null
run stick.mount mount -t vfat -o loop /vm/stick.img /mnt/usb
value stick.fs "$(grep ' /mnt/usb ' /.proc/mounts)"
cp /vm/data/stick.bin /mnt/usb/Program.bin
whole stick update -local /mnt/usb all
value stick.left "$(ls /mnt/usb | tr '\n' ' ')"
umount /mnt/usb

# The keyed board tool as the device's tool: an unsigned package, then a
# signed one.
cp /usr/bin/update /vm/out/plain-update
cp /vm/bin/update_keyed /usr/bin/update
cp /vm/data/unsigned.bin /mnt/usb/Program.bin
whole unsigned update -local /mnt/usb all
cp /vm/data/signed.bin /mnt/usb/Program.bin
whole signed update -local /mnt/usb all
cp /vm/out/plain-update /usr/bin/update
rm -f /mnt/usb/Program.bin
# Past 2038. The device's own copy step (`cp`, relocation) runs before
# the clock is set: the guest's BusyBox has a 32-bit time_t, and its stat
# fails on any file touched after January 2038.
cp /vm/data/y2038.bin /mnt/usb/Program.bin
cp /usr/bin/update /tmp/memupdate
run clock clockset @Y2038@
whole y2038 /tmp/memupdate -local /mnt/usb all
value y2038.busybox_date "$(date -u '+%Y-%m-%d %H' 2>&1)"
whole y2038.relocate update -local /mnt/usb all
"""


class ArmUpdateTest(unittest.TestCase):
    report = None

    @classmethod
    def setUpClass(cls):
        for needed in (UPDATE, CLOCKSET, RATEWATCH, KEYED, KEY, PACKER[1]):
            if not os.path.isfile(needed):
                raise AssertionError("missing %s: run make cross" % needed)
        os.makedirs(armrig.CACHE, exist_ok=True)  # a fresh board build has none yet
        cls.tftp_dir = tempfile.mkdtemp(prefix="tftp-", dir=armrig.CACHE)
        try:
            with open(os.path.join(cls.tftp_dir, "Program.bin"), "wb") as f:
                f.write(package(TFTP_IMAGES))
            proc = run_packages_proc()
            vm = armrig.ArmVm(proc=proc, tftp_dir=cls.tftp_dir)
            # The stick: a FAT file system on a loop device.
            vm.modules = dict(vm.modules, loop="", vfat="", nls_cp437="", nls_ascii="")
            vm.add_program("update", UPDATE)
            vm.add_program("update_keyed", KEYED)
            vm.add_program("clockset", CLOCKSET)
            vm.add_program("ratewatch", RATEWATCH)
            cls.curl = armrig.ensure_curl()
            for guest, host in cls.curl.items():
                with open(host, "rb") as f:
                    vm.add_file(guest, f.read(), 0o644)
            vm.add_file("/vm/www/Program.bin", package(CLOUD_IMAGES))
            vm.add_file("/vm/data/stick.bin", package(STICK_IMAGES))
            vm.add_file("/vm/data/unsigned.bin", package(SIGNED_IMAGES, KEYED))
            vm.add_file("/vm/data/signed.bin", signed_package(SIGNED_IMAGES))
            with open(UPDATE, "rb") as f:
                vm.add_file("/usr/bin/update", f.read(), 0o755)
            vm.add_file("/program/.version", DEVICE_VERSION.encode())
            vm.add_file("/mnt/usb/Program.bin", package(LOCAL_IMAGES))
            vm.add_file("/vm/data/y2038.bin", package(Y2038_IMAGES))
            vm.add_file("/vm/data/table4g.bin", package_with_entry_near_4g())
            cls.report = vm.run(GUEST.replace("@Y2038@", str(Y2038)).replace(
                "@CLOUD_URL@", CLOUD_URL), timeout=700)
        finally:
            shutil.rmtree(cls.tftp_dir, ignore_errors=True)
        print("arm update run: %.1f s" % cls.report.seconds)

    def text(self, name):
        return self.report.data(name).decode("latin-1")

    def journal(self, name):
        return [json.loads(line) for line in self.text(name + ".journal").splitlines()]

    def assert_whole_update(self, name, imgs, local_dir, err_extra=()):
        r = self.report
        out = r.out(name)
        self.assertEqual(r.status(name), 0, out)
        err = [line for line in r.err(name).splitlines() if line not in err_extra]
        self.assertEqual(err, BUSYBOX_ERR, r.err(name))
        self.assertIn(LAUNCH % local_dir + "Start update process: update -local %s all -w -loop \n"
                      % local_dir, out)
        self.assertEqual(out.count("update all success!\n"), 1, out)
        self.assertTrue(out.endswith("done!\nupdate all success!\ndone!\n" + SUCCESS), out)
        # The reboot: three SIGTERMs to process 1, then the request file.
        self.assertEqual((r.value(name + ".sigterms"), r.value(name + ".rmc")), ("3", "r"))
        self.assertNotIn("Program.bin", r.value(name + ".tmp"))
        log = self.text(name + ".log")
        # The compatibility check read the board type from the device's /proc.
        self.assertNotIn("not compatible", log)
        writes = [c["argv"] for c in self.journal(name) if c["tool"] == "nandwrite"]
        self.assertEqual([w[2] for w in writes], ["/dev/mtd4", "/dev/mtd5", "/dev/mtd6"], writes)
        self.assertTrue(all(c["status"] == 0 for c in self.journal(name)))
        # Read back: each partition holds its entry, the writer stepping over
        # the bad block of mtd4 as the device's NAND writers do.
        bad = vmrig.bad_blocks_of(4)
        self.assertEqual(bad, [0xa0000])
        for pos, part in PARTS.items():
            flash = r.data("%s.mtd%d" % (name, part))
            data = imgs[pos]
            if part == 4:
                before = data[:bad[0]]
                after = data[bad[0]:]
                self.assertEqual(flash[:bad[0]], before)
                start = bad[0] + ERASE_SIZE
                self.assertEqual(flash[start:start + len(after)], after)
                end = start + len(after)
            else:
                self.assertEqual(flash[:len(data)], data, part)
                end = len(data)
            # The rest of the written block is padding, the rest erased.
            self.assertEqual(flash[end:], b"\xff" * (len(flash) - end), part)
        record = self.text(name + ".record").splitlines()
        self.assertEqual(record[:2], ["Previous Verion: 1.2.3", "Upgraded Verion: 1.2.4"])
        return log, record

    def test_local_update_installs_every_image_and_reboots(self):
        log, record = self.assert_whole_update("local", LOCAL_IMAGES, "/mnt/usb/")
        # /mnt/usb is the guest's RAM root: no copy, a hard link.
        self.assertIn("create hard link /mnt/usb//lnAll.bin success\n", log)
        self.assertRegex(record[2], r"^\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \w+ \d{4}$")

    def test_tftp_update_fetches_from_the_emulators_server_installs_and_reboots(self):
        log, _record = self.assert_whole_update("tftp", TFTP_IMAGES, "/tmp/")
        self.assertIn("loading cmd: /bin/busybox tftp -g -r Program.bin -l /tmp/Program.bin "
                      "10.0.2.2 -b 8192\n", log)

    def test_a_package_entry_near_4_gib_is_refused_before_any_erase(self):
        r = self.report
        name = "table4g"
        out = r.out(name)
        self.assertEqual(r.status(name), 255, out[-800:])
        self.assertTrue(out.endswith("Update failed. System reboot soon...\n"), out[-500:])
        # As in the device sandbox: the handed-over tool fails, each of the
        # two tools reports it and runs the reboot procedure once.
        self.assertIn(LAUNCH.rstrip("\n") % "/mnt/usb/" + " failed", out)
        self.assertEqual(out.count("Update failed. System reboot soon...\n"), 2, out[-800:])
        self.assertEqual((r.value(name + ".sigterms"), r.value(name + ".rmc")), ("6", "r"))
        # The log shows the fields as the device's readers know them (signed).
        self.assertIn("read FileName:uImage.bin, FileLength:8192, FileOffset: -4096, FlashOffset:0\n",
                      self.text(name + ".log"))
        # The end of the entry is reckoned past 32 bits (4294971392, not a
        # wrapped 4096): the write is refused before anything is erased, and
        # every partition keeps the run before.
        self.assertRegex(self.text(name + ".log"),
                         r"uImage\.bin: bytes 4294963200 to 4294971392 are not in \S+Program\.bin "
                         r"\(\d+ bytes\), not written\.\n")
        self.assertEqual([c for c in self.journal(name) if c["tool"] == "nandwrite"], [])
        for part in (4, 5, 6):
            self.assertEqual(r.data("%s.mtd%d" % (name, part)), r.data("tftp.mtd%d" % part))

    def test_dates_after_2038_in_the_log_prefix_and_the_update_record(self):
        r = self.report
        self.assertEqual(r.status("clock"), 0, r.err("clock"))
        # The instance count's result file (written past 2038) lies in the
        # run's private directory and the tool removes it itself: the guest's
        # BusyBox, whose stat fails on such a file, takes no part.
        log, record = self.assert_whole_update("y2038", Y2038_IMAGES, "/mnt/usb/")
        self.assertNotIn("rm: ", r.err("y2038"))
        # Every line of the run carries the date past 2038 (the clock was
        # set just before, and the run takes well under an hour); the lines
        # of both levels, in their order.
        stamps = re.findall(r"^(\d{4}-\d\d-\d\d) (\d\d):\d\d:\d\d\[(update|update_comm|ver_cmp) \d+\]",
                            log, re.M)
        self.assertGreater(len(stamps), 40)
        self.assertEqual({s[:2] for s in stamps}, {("2040-02-29", "12")}, log[:2000])
        self.assertEqual(len(stamps), len(re.findall(r"^\d{4}-", log, re.M)))
        self.assertIn("2040-02-29 12:34:5", log[:30])
        # The record's date line is the device's `date`: the guest's BusyBox,
        # with its 32-bit time_t, has no time past 2038 to print.
        self.assertEqual(record[2], "Thu Jan  1 00:00:00 UTC 1970")
        self.assertEqual(r.value("y2038.busybox_date"), "1970-01-01 00")

    def test_past_2038_the_tool_relocates_itself_without_the_devices_cp_and_installs(self):
        # The tool copies itself to /tmp/memupdate with its own reads and
        # writes, so the guest's BusyBox, whose stat fails on the tool once
        # it was read past 2038, takes no part: the run installs as the one
        # started from /tmp/memupdate does.
        r = self.report
        name = "y2038.relocate"
        self.assert_whole_update(name, Y2038_IMAGES, "/mnt/usb/")
        self.assertNotIn("cp: ", r.err(name))
        self.assertNotIn("failed to exec cmd", self.text(name + ".log"))
        self.assertIn("update -local /mnt/usb all", self.text(name + ".log"))

    def test_the_guest_holds_only_the_libraries_a_board_must_hold(self):
        held = self.report.value("libraries").split()
        self.assertEqual(len(held), len(set(map(os.path.basename, held))), held)
        want = BOARD_LIBRARIES | {os.path.basename(p) for p in self.curl}
        self.assertEqual(set(map(os.path.basename, held)), want, held)
        self.assertIn(armrig.GUEST_LIBDIR + "/" + armrig.CURL_SONAME, held)
        print("guest libraries: %s" % " ".join(held))

    def test_cloud_update_through_the_boards_libcurl_installs_with_the_rates_on_the_way(self):
        log, _record = self.assert_whole_update("cloud", CLOUD_IMAGES, "/tmp/")
        # Every closing of the rate file, with what it held right then (a
        # quick next write may already show): the download's share (half
        # its percent), then the milestones in order up to the first 100;
        # the packaged tool's level ends once more with 99 and 100, as on
        # the device.
        rates = [int(v) for v in self.report.value("cloud.rates").split()]
        self.assertIn(100, rates)
        first = rates.index(100)
        self.assertEqual(rates[:first + 1], sorted(rates[:first + 1]), rates)
        self.assertLessEqual(set(rates[first + 1:]), {99, 100}, rates)
        self.assertEqual(rates[-1], 100, rates)
        self.assertIn(60, rates)
        self.assertTrue(all(0 <= v <= 50 for v in rates[:rates.index(60)]), rates)
        self.assertLessEqual(set(rates[rates.index(60):]), MILESTONES, rates)
        self.assertNotIn("Program.bin", self.report.value("cloud.tmp"))
        print("cloud rate file, at each closing: %s" % " ".join(map(str, rates)))

    def test_a_package_on_a_stick_that_is_not_ram_is_copied_to_tmp_and_installed(self):
        r = self.report
        self.assertEqual(r.status("stick.mount"), 0, r.err("stick.mount"))
        self.assertRegex(r.value("stick.fs"), r"^/dev/loop\d+ /mnt/usb vfat ")
        log, _record = self.assert_whole_update("stick", STICK_IMAGES, "/tmp")
        first = log[:log.index("Start update process: update -local /tmp ")]
        self.assertIn("update file /mnt/usb/Program.bin in fs 0x4d44 (neither 0x1021994 nor "
                      "0x858458f6).\n", first)
        self.assertIn("update relocate /mnt/usb/Program.bin -> /tmp/Program.bin\n", first)
        # The stick keeps its package; the copy in /tmp is gone.
        self.assertIn("Program.bin", r.value("stick.left"))

    def test_the_keyed_board_tool_installs_a_signed_package_and_refuses_an_unsigned_one(self):
        r = self.report
        name = "unsigned"
        out = r.out(name)
        self.assertEqual(r.status(name), 252, out[-800:])
        self.assertIn("update package /mnt/usb/Program.bin is not signed.\n", out)
        self.assertTrue(out.endswith("Update failed. System reboot soon...\n"), out[-500:])
        self.assertEqual([c for c in self.journal(name) if c["tool"] == "nandwrite"], [])
        for part in (4, 5, 6):  # still what the stick's run wrote
            self.assertEqual(r.data("%s.mtd%d" % (name, part)), r.data("stick.mtd%d" % part))
        # The keyed tool hands over on its verified snapshot, a fresh
        # root-only directory under /tmp, never on the stick it read once.
        launch = re.search(r"Launch update cmd \(/tmp/busybox update -local "
                           r"(/tmp/update-work\.[A-Za-z0-9]{6}/) all -w -loop\)",
                           r.out("signed"))
        self.assertIsNotNone(launch, r.out("signed")[-800:])
        self.assert_whole_update("signed", SIGNED_IMAGES, launch.group(1))


def run_packages_proc():
    """The device's /proc files: those of the device sandbox, the board type
    of the packages; /proc/mtd is the kernel's own (a link)."""
    from device.sandbox import default_proc
    proc = default_proc()
    del proc["mtd"]
    del proc["rmc/test"]
    proc["board_type"] = BOARD + "\n"
    return proc


if __name__ == "__main__":
    unittest.main()

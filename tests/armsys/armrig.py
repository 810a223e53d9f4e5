"""A throw-away 32-bit ARM system that runs the board build of the tool on
an ARM kernel: `qemu-system-arm -M virt -cpu cortex-a15` with Debian's own
`linux-image-armmp` kernel and `busybox-static` of armhf, both fetched with
`apt-get download` into the armhf build tree and unpacked there, never
installed. Everything else is the x86-64 rig's (tests/vm/vmrig.py): the
initramfs, the module closure with its modules.dep, the guest helpers and
the report format. The report channel is a virtio console (hvc0): `virt`
has a single serial port, which stays the kernel's console.

The guest's root is laid out as the device's: /proc is a directory of plain
files (board type, boot loader revision, command line, mounts, the reboot
request file) with links into the kernel's procfs, mounted at /.proc, for
what the kernel itself knows (self, thread-self, mtd). The device's own
tools that write flash are the project's test-side writers
(tests/support/devsim, built for armhf), which write through the kernel's
MTD interfaces; BusyBox is the device's shell.

    vm = ArmVm(proc={'board_type': 'NVR-X\\n'})
    vm.add_program('update', path)        # with the armhf libraries it needs
    report = vm.run(script)
"""

import os
import re
import shutil

import vmrig
from vmrig import VmUnavailable  # noqa: F401  (raised by ArmVm())

SOURCE_DIR = vmrig.SOURCE_DIR
ARM_BUILD_DIR = os.environ.get("UPDATE_ARM_BUILD_DIR", os.path.join(SOURCE_DIR, "build-arm"))
QEMU = "qemu-system-arm"
TRIPLE = "arm-linux-gnueabihf"
READELF = TRIPLE + "-readelf"
LIBDIRS = ["/usr/lib/" + TRIPLE, "/lib/" + TRIPLE]
KERNEL_META = "linux-image-armmp:armhf"
BUSYBOX_PACKAGE = "busybox-static:armhf"
CACHE = os.path.join(ARM_BUILD_DIR, "armsys")
# The library the cloud download loads when it runs, and where the loader
# of the guest finds it and what it needs.
CURL_PACKAGE = "libcurl4:armhf"
CURL_SONAME = "libcurl.so.4"
GUEST_LIBDIR = "/usr/lib/" + TRIPLE
# The loader every armhf program names; the same file satisfies a NEEDED
# entry of its name.
LOADER = "/lib/ld-linux-armhf.so.3"
LOADER_NAME = os.path.basename(LOADER)
# The C library's own package: the guest's loader and libc are those the
# build linked against (LIBDIRS), never a second copy.
LIBC_PACKAGE = "libc6:armhf"

# The device's tools that the project's test-side writers stand for, and
# where the device has them.
DEVICE_TOOLS = {
    "nandwrite": "/usr/sbin/nandwrite",
    "nandwrite_mboot": "/usr/sbin/nandwrite_mboot",
    "ubiupdatevol": "/usr/sbin/ubiupdatevol",
    "loadtools": "/usr/bin/loadtools",
    "flash_tool": "/usr/bin/flash_tool",
}

# The tools' journal (one JSON line per call), as in the device sandbox.
JOURNAL = "/.sandbox/out/journal"

# Laid out by init before the guest script: the device's directories, the
# links of the device's /proc into the kernel's procfs, and a second view of
# the root with the kernel's procfs in its /proc, for `pidof` (which reads
# /proc/NUMBER): the tool counts its own instances with it.
SETUP = r"""
for d in /var/log /var/runtime/log /var/devcap /program /mnt/usb /usr/bin /usr/sbin \
         /sbin /etc /root /.sandbox/out /proc/rmc; do mkdir -p $d; done
for name in self thread-self mtd; do ln -s /.proc/$name /proc/$name; done
mkdir -p /.pv && mount --bind / /.pv && mount -t proc proc /.pv/proc
printf '#!/bin/sh\nexec chroot /.pv /bin/busybox pidof "$@"\n' >/usr/bin/pidof
chmod 755 /usr/bin/pidof
: >/dev/hal_nvram
echo 'root:x:0:0:root:/root:/bin/sh' >/etc/passwd
echo 'root:x:0:' >/etc/group
echo '127.0.0.1 localhost' >/etc/hosts
export PATH=/usr/sbin:/usr/bin:/sbin:/bin:/vm/bin
"""


def ensure_qemu():
    vmrig.require_programs([QEMU, READELF], "scripts/install-deps --arm-system")


def ensure_busybox():
    root = vmrig.ensure_package(BUSYBOX_PACKAGE, os.path.join(CACHE, "busybox"))
    return os.path.join(root, "bin", "busybox")


def curl_packages():
    """The armhf packages libcurl needs at run time, the library's own
    first: its Depends closure (no recommendations), without the C
    library's package."""
    text = vmrig._run(["apt-cache", "depends", "--recurse", "--no-recommends", "--no-suggests",
                       "--no-conflicts", "--no-breaks", "--no-replaces", "--no-enhances",
                       CURL_PACKAGE])
    names = [CURL_PACKAGE]
    for line in text.splitlines():
        name = line.strip()
        if line == name and name.endswith(":armhf") and name not in names + [LIBC_PACKAGE]:
            names.append(name)
    return names


def ensure_curl():
    """Debian's armhf libcurl and the libraries it needs, fetched with
    `apt-get download` into the build tree and unpacked there once, never
    installed; returns {guest path: host path} of libcurl.so.4 and of every
    shared library it needs besides the loader and libc (followed through
    the NEEDED entries). The guest gets these files only."""
    cache = os.path.join(CACHE, "curl")
    root = os.path.join(cache, "root")
    stamp = os.path.join(cache, "packages")
    if not os.path.isfile(stamp):
        shutil.rmtree(cache, ignore_errors=True)
        dl = os.path.join(cache, "dl")
        os.makedirs(dl)
        names = curl_packages()
        vmrig._run(["apt-get", "download", "-q"] + names, cwd=dl)
        for deb in sorted(os.listdir(dl)):
            vmrig._run(["dpkg-deb", "-x", os.path.join(dl, deb), root])
            os.remove(os.path.join(dl, deb))
        with open(stamp, "w") as f:
            f.write("".join(n + "\n" for n in names))
    unpacked = [root + d for d in LIBDIRS]
    found = {}
    todo = [CURL_SONAME]
    while todo:
        name = todo.pop()
        # The unpacked packages' own libraries go where the guest's loader
        # looks; those of the C library's package (libresolv, ...) are the
        # build's own, at their places.
        host = next((d + "/" + name for d in unpacked if os.path.exists(d + "/" + name)), None)
        guest = GUEST_LIBDIR + "/" + name
        if host is None:
            guest = next((d + "/" + name for d in LIBDIRS if os.path.exists(d + "/" + name)), None)
            host = guest
        if host is None:
            raise RuntimeError("%s (for %s) is neither in its packages nor in %s"
                               % (name, CURL_SONAME, LIBDIRS))
        found[guest] = os.path.realpath(host)
        text = vmrig._run([READELF, "-d", "-W", host])
        for needed in re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", text):
            if needed != LOADER_NAME and needed not in todo and \
                    not any(os.path.basename(g) == needed for g in found):
                todo.append(needed)
    return found


def arm_program(*parts):
    return os.path.join(ARM_BUILD_DIR, *parts)


class ArmVm(vmrig.Vm):
    report_device = "/dev/hvc0"
    proc_mount = "/.proc"
    setup = SETUP
    work_root = CACHE
    # virtio_mmio is the transport of the report console (and the network).
    modules = {"virtio_mmio": "", "virtio_console": "", "nandsim": vmrig.Vm.modules["nandsim"]}

    def __init__(self, proc=None, tftp_dir=None, memory_mib=512):
        ensure_qemu()
        self.kernel, self.moddir = vmrig.ensure_kernel(os.path.join(CACHE, "kernel"), KERNEL_META)
        self.busybox = ensure_busybox()
        self.memory = memory_mib
        self.files = {}
        self.tftp_dir = tftp_dir
        if tftp_dir:
            self.modules = dict(self.modules, virtio_net="")
            self.setup = SETUP + ("ip link set lo up\nip link set eth0 up\n"
                                  "ip addr add 10.0.2.15/24 dev eth0\n")
        for name, text in (proc or {}).items():
            self.add_file("/proc/" + name, text.encode())
        self.add_file("/proc/rmc/test", b"")
        tools = arm_program("tests", "support", "devsim", "devtool")
        self.add_program("devtool", tools)
        self.links = {path: "/vm/bin/devtool" for path in DEVICE_TOOLS.values()}

    @staticmethod
    def libraries(program):
        """What `program` needs; the loader once, at the place its
        programs name (a NEEDED entry of it is that same loader)."""
        found = vmrig.needed_libraries(program, READELF, LIBDIRS)
        return {g: h for g, h in found.items() if g == LOADER or os.path.basename(g) != LOADER_NAME}

    def command(self, initrd, results):
        cmd = [QEMU, "-M", "virt", "-cpu", "cortex-a15", "-accel", "tcg", "-m", str(self.memory),
               "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
               "-kernel", self.kernel, "-initrd", initrd,
               "-append", "console=ttyAMA0 panic=-1 loglevel=4",
               "-serial", "stdio",
               "-device", "virtio-serial-device",
               "-chardev", "file,id=report,path=" + results,
               "-device", "virtconsole,chardev=report"]
        if self.tftp_dir:
            # The guest reaches the emulator's own TFTP server and nothing
            # outside.
            cmd += ["-netdev", "user,id=net,restrict=on,tftp=" + self.tftp_dir,
                    "-device", "virtio-net-device,netdev=net"]
        else:
            cmd += ["-nic", "none"]
        return cmd


class AstVm(ArmVm):
    """`-M ast2600-evb` (Cortex-A7, two cores): real SPI NOR through the
    kernel's spi-aspeed-smc and spi-nor drivers, partitions from the board's
    device tree (ofpart). Its one used serial port carries both the kernel
    console and the report; the report lines are told apart by their mark.
    Without vmalloc=768M the flash windows cannot be mapped (error -12)."""
    report_device = "/dev/ttyS4"
    modules = {"ofpart": "", "spi_nor": "", "spi_aspeed_smc": ""}
    # The board has no power-off: the reset ends the emulator (-no-reboot).
    halt = "reboot -f"
    dtb = "aspeed-ast2600-evb.dtb"

    def __init__(self, proc=None, memory_mib=1024):
        super().__init__(proc=proc, memory_mib=memory_mib)
        root = os.path.dirname(os.path.dirname(self.kernel))
        found = [os.path.join(d, self.dtb) for d, _dirs, files in os.walk(os.path.join(root, "usr", "lib"))
                 if self.dtb in files]
        if len(found) != 1:
            raise RuntimeError("%s in the kernel package: %r" % (self.dtb, found))
        self.dtb_path = found[0]

    def command(self, initrd, results):
        return [QEMU, "-M", "ast2600-evb", "-smp", "2", "-accel", "tcg", "-m", str(self.memory),
                "-no-user-config", "-display", "none", "-no-reboot",
                "-kernel", self.kernel, "-dtb", self.dtb_path, "-initrd", initrd,
                "-append", "console=ttyS4,115200 vmalloc=768M panic=-1 loglevel=1",
                "-serial", "file:" + results, "-nic", "none"]

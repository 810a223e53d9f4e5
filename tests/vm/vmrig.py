"""A throw-away x86-64 virtual machine that runs the tool against the
kernel's own MTD drivers (nandsim, mtdram).

The kernel is Debian's own `linux-image-amd64`, fetched with
`apt-get download` into the build tree and unpacked there, never
installed. The guest boots from an initramfs made here (cpio "newc" with
the standard library): a static BusyBox, the tool and its shared
libraries, the test support programs, the MTD modules and the payload.
The guest runs one shell script and reports on its second serial port in
lines of the form

    @@RESULT name status
    @@OUT name base64-of-stdout
    @@ERR name base64-of-stderr
    @@DATA name base64-of-gzip-of-bytes

then powers off. Nothing of the host is touched besides the build tree.

    vm = Vm()                      # raises VmUnavailable when qemu is missing
    vm.add_file('/vm/data/a.bin', data)
    report = vm.run(script_text)
    report.status('case'), report.out('case'), report.data('dump')
"""

import base64
import gzip
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("UPDATE_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
BUILD_DIR = os.environ.get("UPDATE_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))
QEMU = "qemu-system-x86_64"
KERNEL_META = "linux-image-amd64"

# Modules the guest needs, loaded with their dependencies first.
MODULES = ["nandsim", "mtdram"]

ERASE_SIZE = 0x20000
PAGE_SIZE = 0x800
# nandsim: 128 MiB, 128 KiB erase blocks, 2 KiB pages (Samsung K9F1G08).
NAND_ID = "0xec,0xf1,0x00,0x15"
NAND_BLOCKS = 1024
# Partition sizes in erase blocks; the chip's rest becomes the last one.
# mtd2 and mtd7 are the two boot-environment copies.
NAND_PARTS = [8, 8, 8, 16, 16, 256, 8, 8]
# Bad blocks, as erase-block numbers of the whole chip.
NAND_BAD = [26, 30, 45]
MTDRAM_KIB = 4096
MTDRAM_ERASE_KIB = 64


class VmUnavailable(Exception):
    """qemu-system-x86 is missing and cannot be installed here."""


def part_offset(index, parts=NAND_PARTS):
    """Offset of nandsim partition `index` on the chip (partitions `parts`)."""
    return sum(parts[:index]) * ERASE_SIZE


def part_size(index, parts=NAND_PARTS):
    if index < len(parts):
        return parts[index] * ERASE_SIZE
    return (NAND_BLOCKS - sum(parts)) * ERASE_SIZE


def bad_blocks_of(index, parts=NAND_PARTS):
    """Offsets, within partition `index`, of its bad blocks."""
    start = sum(parts[:index])
    end = start + part_size(index, parts) // ERASE_SIZE
    return [(b - start) * ERASE_SIZE for b in NAND_BAD if start <= b < end]


MTDRAM_INDEX = len(NAND_PARTS) + 1  # after nandsim's partitions and its rest


def ensure_qemu():
    """Installs qemu-system-x86 through scripts/install-deps --vm when it is
    missing; raises VmUnavailable when that cannot be done."""
    if shutil.which(QEMU):
        return
    script = os.path.join(SOURCE_DIR, "scripts", "install-deps")
    why = "not root"
    if os.geteuid() == 0:
        r = subprocess.run([script, "--vm"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           stdin=subprocess.DEVNULL, text=True)
        why = "install-deps --vm exited %d: %s" % (r.returncode, r.stdout.strip()[-300:])
    if not shutil.which(QEMU):
        raise VmUnavailable("qemu-system-x86 is not installed and cannot be installed (%s)" % why)


def _run(cmd, cwd=None):
    r = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       stdin=subprocess.DEVNULL, text=True)
    if r.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(cmd), r.returncode, r.stderr.strip()))
    return r.stdout


def kernel_package():
    """The versioned kernel package the meta-package depends on."""
    text = _run(["apt-cache", "depends", KERNEL_META])
    m = re.search(r"Depends:\s*(linux-image-[0-9][^\s]*)", text)
    if not m:
        raise RuntimeError("no versioned dependency of %s in: %s" % (KERNEL_META, text))
    return m.group(1)


def ensure_kernel(cache=None):
    """Unpacks Debian's kernel into the build tree once; returns
    (bzImage path, module directory)."""
    cache = cache or os.path.join(BUILD_DIR, "vm", "kernel")
    root = os.path.join(cache, "root")
    stamp = os.path.join(cache, "package")
    if not os.path.isfile(stamp):
        package = kernel_package()
        dl = os.path.join(cache, "dl")
        shutil.rmtree(cache, ignore_errors=True)
        os.makedirs(dl)
        _run(["apt-get", "download", "-q", package], cwd=dl)
        debs = [f for f in os.listdir(dl) if f.endswith(".deb")]
        if len(debs) != 1:
            raise RuntimeError("apt-get download left %r" % debs)
        _run(["dpkg-deb", "-x", os.path.join(dl, debs[0]), root])
        os.remove(os.path.join(dl, debs[0]))
        with open(stamp, "w") as f:
            f.write(package + "\n")
    images = [f for f in os.listdir(os.path.join(root, "boot")) if f.startswith("vmlinuz-")]
    if len(images) != 1:
        raise RuntimeError("kernel images in %s: %r" % (root, images))
    release = images[0][len("vmlinuz-"):]
    return os.path.join(root, "boot", images[0]), os.path.join(root, "lib", "modules", release)


def _modinfo(data):
    """The .modinfo strings of a module file (ELF64 little-endian)."""
    if data[:4] != b"\x7fELF" or data[4] != 2:
        raise RuntimeError("not an ELF64 module")
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3a)

    def section(i):
        name, _type, _flags, _addr, off, size = struct.unpack_from("<IIQQQQ", data,
                                                                   shoff + i * shentsize)
        return name, off, size

    _n, stroff, _s = section(shstrndx)
    for i in range(shnum):
        name, off, size = section(i)
        end = data.index(b"\0", stroff + name)
        if data[stroff + name:end] == b".modinfo":
            return [s.decode() for s in data[off:off + size].split(b"\0") if s]
    return []


def _read_module(path):
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith(".xz"):
        import lzma
        data = lzma.decompress(data)
    return data


def module_closure(moddir, names):
    """[(name, bytes)] of the named modules and what they depend on, each
    after its dependencies; built-in ones are left out."""
    files = {}
    for dirpath, _dirs, fnames in os.walk(os.path.join(moddir, "kernel")):
        for fname in fnames:
            m = re.match(r"(.+)\.ko(\.xz)?$", fname)
            if m:
                files[m.group(1).replace("-", "_")] = os.path.join(dirpath, fname)
    builtin = set()
    with open(os.path.join(moddir, "modules.builtin")) as f:
        for line in f:
            builtin.add(os.path.basename(line.strip()).split(".ko")[0].replace("-", "_"))
    order, seen = [], set()

    def visit(name):
        name = name.replace("-", "_")
        if name in seen or name in builtin:
            return
        seen.add(name)
        if name not in files:
            raise RuntimeError("module %s neither built in nor in %s" % (name, moddir))
        data = _read_module(files[name])
        for entry in _modinfo(data):
            if entry.startswith("depends="):
                for dep in filter(None, entry[len("depends="):].split(",")):
                    visit(dep)
        order.append((name, data))

    for n in names:
        visit(n)
    return order


class Cpio:
    """An initramfs image in the "newc" format."""

    def __init__(self):
        self.parts = []
        self.ino = 1
        self.dirs = set()

    def _entry(self, name, mode, data=b""):
        name_b = name.lstrip("/").encode() + b"\0"
        head = "070701" + "".join("%08x" % v for v in (
            self.ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name_b), 0))
        self.ino += 1
        out = head.encode() + name_b
        out += b"\0" * (-len(out) % 4)
        out += data + b"\0" * (-len(data) % 4)
        self.parts.append(out)

    def mkdirs(self, path):
        parts = path.strip("/").split("/")
        for i in range(1, len(parts) + 1):
            d = "/".join(parts[:i])
            if d and d not in self.dirs:
                self.dirs.add(d)
                self._entry(d, 0o040755)

    def add(self, path, data, mode=0o755):
        self.mkdirs(os.path.dirname(path))
        self._entry(path, 0o100000 | mode, data)

    def symlink(self, path, target):
        self.mkdirs(os.path.dirname(path))
        self._entry(path, 0o120777, target.encode())

    def add_host_file(self, path, host=None):
        with open(host or path, "rb") as f:
            self.add(path, f.read(), os.stat(host or path).st_mode & 0o777)

    def bytes(self):
        self._entry("TRAILER!!!", 0)
        return b"".join(self.parts)


def shared_libraries(program):
    """Paths of the shared libraries and loader a dynamic program needs."""
    out = _run(["ldd", program])
    paths = []
    for line in out.splitlines():
        m = re.search(r"(/\S+) \(0x", line)
        if m:
            paths.append(m.group(1))
    return paths


INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin:/vm/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
dmesg -n 1
for m in $(cat /vm/modules); do
    case "$m" in
    nandsim) insmod /vm/modules.d/$m.ko id_bytes=@NAND_ID@ parts=@NAND_PARTS@ badblocks=@NAND_BAD@ ;;
    mtdram) insmod /vm/modules.d/$m.ko total_size=@MTDRAM_KIB@ erase_size=@MTDRAM_ERASE_KIB@ ;;
    *) insmod /vm/modules.d/$m.ko ;;
    esac || echo "@@RESULT insmod.$m $?" >/dev/ttyS1
done
stty -F /dev/ttyS1 raw -echo 2>/dev/null
cd /vm
sh /vm/guest.sh >/dev/ttyS1 2>&1
echo "@@RESULT guest.done $?" >/dev/ttyS1
sync
poweroff -f
"""

# Helpers every guest script may use.
GUEST_LIB = r"""
# run NAME COMMAND...: runs the command and reports its status and output.
run() {
    __n=$1; shift
    "$@" >/tmp/.out 2>/tmp/.err
    __s=$?
    echo "@@RESULT $__n $__s"
    echo "@@OUT $__n $(base64 -w 0 /tmp/.out)"
    echo "@@ERR $__n $(base64 -w 0 /tmp/.err)"
}
# dump NAME DEVICE SKIP COUNT [BS]: COUNT blocks of BS bytes from block SKIP.
dump() {
    echo "@@DATA $1 $(dd if=$2 bs=${5:-4096} skip=$3 count=$4 2>/dev/null | gzip -1 | base64 -w 0)"
}
# value NAME TEXT: a value computed in the guest.
value() { echo "@@VALUE $1 $2"; }
now() { cut -d' ' -f1 /proc/uptime; }
"""


class Report:
    def __init__(self, text, console, seconds):
        self.text = text
        self.console = console
        self.seconds = seconds
        self.results, self.outs, self.errs, self.blobs, self.values = {}, {}, {}, {}, {}
        for line in text.splitlines():
            line = line.strip("\r")
            parts = line.split(" ", 2)
            if len(parts) < 2 or not parts[0].startswith("@@"):
                continue
            kind, name = parts[0], parts[1]
            rest = parts[2] if len(parts) > 2 else ""
            if kind == "@@RESULT":
                self.results[name] = int(rest)
            elif kind == "@@OUT":
                self.outs[name] = base64.b64decode(rest)
            elif kind == "@@ERR":
                self.errs[name] = base64.b64decode(rest)
            elif kind == "@@DATA":
                self.blobs[name] = gzip.decompress(base64.b64decode(rest))
            elif kind == "@@VALUE":
                self.values[name] = rest

    def _get(self, table, name):
        if name not in table:
            raise AssertionError("guest reported nothing for %r; its report:\n%s\nconsole:\n%s"
                                 % (name, self.text[-3000:], self.console[-3000:]))
        return table[name]

    def status(self, name):
        return self._get(self.results, name)

    def out(self, name):
        return self._get(self.outs, name).decode("latin-1")

    def err(self, name):
        return self._get(self.errs, name).decode("latin-1")

    def data(self, name):
        return self._get(self.blobs, name)

    def value(self, name):
        return self._get(self.values, name)


class Vm:
    def __init__(self, memory_mib=768, nand_parts=NAND_PARTS):
        """`nand_parts`: other nandsim partition sizes in erase blocks (the
        benchmarks); the tests keep the default table."""
        ensure_qemu()
        self.nand_parts = list(nand_parts)
        self.kernel, self.moddir = ensure_kernel()
        self.memory = memory_mib
        self.files = {}

    def add_file(self, path, data, mode=0o644):
        self.files[path] = (data, mode)

    def add_program(self, guest_name, host_path):
        """A host program (and its libraries) under /vm/bin/guest_name."""
        with open(host_path, "rb") as f:
            self.files["/vm/bin/" + guest_name] = (f.read(), 0o755)
        for lib in shared_libraries(host_path):
            with open(lib, "rb") as f:
                self.files[lib] = (f.read(), 0o755)

    def initramfs(self, script):
        c = Cpio()
        c.add_host_file("/bin/busybox")
        for d in ("proc", "sys", "dev", "tmp"):
            c.mkdirs(d)
        mods = module_closure(self.moddir, MODULES)
        for name, data in mods:
            c.add("/vm/modules.d/%s.ko" % name, data, 0o644)
        c.add("/vm/modules", "".join(n + "\n" for n, _ in mods).encode(), 0o644)
        init = INIT
        for key, value in (("@NAND_ID@", NAND_ID),
                           ("@NAND_PARTS@", ",".join(map(str, self.nand_parts))),
                           ("@NAND_BAD@", ",".join(map(str, NAND_BAD))),
                           ("@MTDRAM_KIB@", str(MTDRAM_KIB)),
                           ("@MTDRAM_ERASE_KIB@", str(MTDRAM_ERASE_KIB))):
            init = init.replace(key, value)
        c.add("/init", init.encode())
        for path, (data, mode) in sorted(self.files.items()):
            c.add(path, data, mode)
        c.add("/vm/guest.sh", (GUEST_LIB + script).encode())
        return c.bytes()

    def run(self, script, timeout=240):
        """Boots the guest with `script`; returns its Report."""
        os.makedirs(os.path.join(BUILD_DIR, "vm"), exist_ok=True)
        work = tempfile.mkdtemp(prefix="vm-", dir=os.path.join(BUILD_DIR, "vm"))
        try:
            initrd = os.path.join(work, "initrd.cpio")
            with open(initrd, "wb") as f:
                f.write(self.initramfs(script))
            results = os.path.join(work, "results")
            cmd = [QEMU, "-accel", "tcg", "-m", str(self.memory), "-nodefaults",
                   "-no-user-config", "-display", "none", "-nic", "none", "-no-reboot",
                   "-kernel", self.kernel, "-initrd", initrd,
                   "-append", "console=ttyS0 panic=-1 loglevel=4",
                   "-serial", "stdio", "-serial", "file:" + results]
            start = time.monotonic()
            r = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=timeout)
            seconds = time.monotonic() - start
            console = r.stdout.decode("latin-1")
            text = ""
            if os.path.exists(results):
                with open(results, "rb") as f:
                    text = f.read().decode("latin-1")
            report = Report(text, console, seconds)
            if "guest.done" not in report.results:
                raise AssertionError("the guest did not finish (qemu status %d); report:\n%s\n"
                                     "console:\n%s" % (r.returncode, text[-3000:], console[-3000:]))
            return report
        finally:
            shutil.rmtree(work, ignore_errors=True)

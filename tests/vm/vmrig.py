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
    """A program the virtual machine needs is missing."""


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


def nandsim_args(parts):
    """nandsim's module parameters for partitions `parts` (erase blocks)."""
    return "id_bytes=%s parts=%s badblocks=%s" % (
        NAND_ID, ",".join(map(str, parts)), ",".join(map(str, NAND_BAD)))


MTDRAM_INDEX = len(NAND_PARTS) + 1  # after nandsim's partitions and its rest


def require_programs(programs, deps_command):
    """Raises VmUnavailable naming each of `programs` that is not on PATH
    and the command that installs it. The tests install nothing: the
    dependencies step (`deps_command`) does, before the first test runs."""
    missing = [p for p in programs if not shutil.which(p)]
    if missing:
        raise VmUnavailable("%s not installed: run %s as root first"
                            % (", ".join(missing), deps_command))


def ensure_qemu():
    require_programs([QEMU], "scripts/install-deps")


def _run(cmd, cwd=None):
    r = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       stdin=subprocess.DEVNULL, text=True)
    if r.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(cmd), r.returncode, r.stderr.strip()))
    return r.stdout


def kernel_package(meta=KERNEL_META):
    """The versioned kernel package the meta-package depends on."""
    text = _run(["apt-cache", "depends", meta])
    m = re.search(r"Depends:\s*(linux-image-[0-9][^\s]*)", text)
    if not m:
        raise RuntimeError("no versioned dependency of %s in: %s" % (meta, text))
    return m.group(1)


def ensure_package(package, cache):
    """Unpacks the Debian package `package` into cache/root once (fetched
    with `apt-get download`, never installed); returns that root."""
    root = os.path.join(cache, "root")
    stamp = os.path.join(cache, "package")
    if os.path.isfile(stamp):
        with open(stamp) as f:
            if f.read().strip() == package:
                return root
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
    return root


def ensure_kernel(cache=None, meta=KERNEL_META):
    """Unpacks Debian's kernel into the build tree once; returns
    (kernel image path, module directory). The versioned package is looked up
    only when nothing is cached yet."""
    cache = cache or os.path.join(BUILD_DIR, "vm", "kernel")
    stamp = os.path.join(cache, "package")
    if os.path.isfile(stamp):
        with open(stamp) as f:
            package = f.read().strip()
    else:
        package = kernel_package(meta)
    root = ensure_package(package, cache)
    images = [f for f in os.listdir(os.path.join(root, "boot")) if f.startswith("vmlinuz-")]
    if len(images) != 1:
        raise RuntimeError("kernel images in %s: %r" % (root, images))
    release = images[0][len("vmlinuz-"):]
    return os.path.join(root, "boot", images[0]), os.path.join(root, "lib", "modules", release)


def _modinfo(data):
    """The .modinfo strings of a module file (ELF32 or ELF64, little-endian)."""
    if data[:4] != b"\x7fELF" or data[4] not in (1, 2) or data[5] != 1:
        raise RuntimeError("not a little-endian ELF module")
    if data[4] == 2:
        shoff, = struct.unpack_from("<Q", data, 0x28)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3a)
        header = "<IIQQQQ"
    else:
        shoff, = struct.unpack_from("<I", data, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x2e)
        header = "<IIIIII"

    def section(i):
        name, _type, _flags, _addr, off, size = struct.unpack_from(header, data,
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
    """[(name, bytes, [direct dependency])] of the named modules and what
    they depend on, each after its dependencies; built-in ones are left out."""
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
        deps = []
        for entry in _modinfo(data):
            if entry.startswith("depends="):
                for dep in filter(None, entry[len("depends="):].split(",")):
                    visit(dep)
                    if dep.replace("-", "_") not in builtin:
                        deps.append(dep.replace("-", "_"))
        order.append((name, data, deps))

    for n in names:
        visit(n)
    return order


def modules_dep(modules):
    """modules.dep for the modules of module_closure, as depmod writes it:
    each module with every module it needs, the one to load first last. The
    kernel packages carry none, and BusyBox modprobe reads it."""
    direct = {name: deps for name, _data, deps in modules}
    position = {name: i for i, (name, _data, _deps) in enumerate(modules)}
    lines = []
    for name, _data, _deps in modules:
        needed, todo = set(), list(direct[name])
        while todo:
            dep = todo.pop()
            if dep not in needed:
                needed.add(dep)
                todo.extend(direct[dep])
        order = sorted(needed, key=lambda d: -position[d])
        lines.append("%s.ko:%s\n" % (name, "".join(" %s.ko" % d for d in order)))
    return "".join(lines)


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


def needed_libraries(program, readelf, libdirs):
    """{guest path: host path} of the loader and of every shared library a
    dynamic program of another architecture needs, followed through the
    NEEDED entries of each (the host's ldd cannot run such a program)."""
    found = {}

    def dynamic(path):
        return _run([readelf, "-d", "-l", "-W", path])

    todo = [program]
    interp = None
    while todo:
        text = dynamic(todo.pop())
        m = re.search(r"\[Requesting program interpreter: (\S+)\]", text)
        if m and interp is None:
            interp = m.group(1)
            found[interp] = os.path.realpath(interp)
        for name in re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", text):
            guest = next((os.path.join(d, name) for d in libdirs
                          if os.path.exists(os.path.join(d, name))), None)
            if guest is None:
                raise RuntimeError("%s (needed by %s) not in %s" % (name, program, libdirs))
            if guest not in found:
                found[guest] = os.path.realpath(guest)
                todo.append(guest)
    return found


INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin:/vm/bin
mount -t proc proc @PROC@
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
dmesg -n 1
for m in $(cat /vm/modules); do
    modprobe $m $(cat /vm/modules.args/$m) || echo "@@RESULT modprobe.$m $?" >@REPORT@
done
stty -F @REPORT@ raw -echo 2>/dev/null
@SETUP@
cd /vm
# Sourced: what the script starts is a child of process 1, as on the device.
. /vm/guest.sh >@REPORT@ 2>&1
echo "@@RESULT guest.done $?" >@REPORT@
sync
@HALT@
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
# hashes NAME DEVICE BLOCKSIZE COUNT: the SHA-256 of each of the first COUNT blocks.
hashes() {
    __h=""
    __i=0
    while [ $__i -lt $4 ]; do
        __h="$__h $(dd if=$2 bs=$3 skip=$__i count=1 2>/dev/null | sha256sum | cut -d' ' -f1)"
        __i=$((__i + 1))
    done
    value $1 "$__h"
}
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
    """The x86-64 guest; other machines override the class attributes and
    `command`."""
    report_device = "/dev/ttyS1"
    # Guest path -> host path of the guest's static BusyBox.
    busybox = "/bin/busybox"
    # Modules loaded at boot with modprobe (and so their dependencies), with
    # their parameters.
    modules = {
        "nandsim": nandsim_args(NAND_PARTS),
        "mtdram": "total_size=%d erase_size=%d" % (MTDRAM_KIB, MTDRAM_ERASE_KIB),
    }
    # Where init mounts the kernel's procfs, and what it runs before the
    # guest script.
    proc_mount = "/proc"
    setup = ""
    # How the guest ends (the emulator leaves when it powers off or resets).
    halt = "poweroff -f"
    # Where each run's initramfs and report file lie while it runs.
    work_root = os.path.join(BUILD_DIR, "vm")

    def __init__(self, memory_mib=768, nand_parts=None):
        """`nand_parts`: other nandsim partition sizes in erase blocks (the
        benchmarks); the tests keep the default table."""
        ensure_qemu()
        if nand_parts is not None:
            self.modules = dict(self.modules, nandsim=nandsim_args(nand_parts))
        self.kernel, self.moddir = ensure_kernel()
        self.memory = memory_mib
        self.files = {}
        self.links = {}

    def add_file(self, path, data, mode=0o644):
        self.files[path] = (data, mode)

    def add_link(self, path, target):
        self.links[path] = target

    def add_program(self, guest_name, host_path):
        """A host program (and its libraries) under /vm/bin/guest_name."""
        with open(host_path, "rb") as f:
            self.files["/vm/bin/" + guest_name] = (f.read(), 0o755)
        for guest, host in self.libraries(host_path).items():
            with open(host, "rb") as f:
                self.files[guest] = (f.read(), 0o755)

    @staticmethod
    def libraries(program):
        """{guest path: host path} of what `program` needs to run."""
        return {path: path for path in shared_libraries(program)}

    def initramfs(self, script):
        c = Cpio()
        c.add_host_file("/bin/busybox", self.busybox)
        for d in ("proc", "sys", "dev", "tmp", self.proc_mount):
            c.mkdirs(d)
        mods = module_closure(self.moddir, list(self.modules))
        moddir = "/lib/modules/" + os.path.basename(self.moddir)
        for name, data, _deps in mods:
            c.add("%s/%s.ko" % (moddir, name), data, 0o644)
        c.add(moddir + "/modules.dep", modules_dep(mods).encode(), 0o644)
        c.add("/vm/modules", "".join(n + "\n" for n in self.modules).encode(), 0o644)
        for name, args in self.modules.items():
            c.add("/vm/modules.args/" + name, args.encode(), 0o644)
        init = (INIT.replace("@PROC@", self.proc_mount).replace("@REPORT@", self.report_device)
                .replace("@SETUP@", self.setup).replace("@HALT@", self.halt))
        c.add("/init", init.encode())
        for path, (data, mode) in sorted(self.files.items()):
            c.add(path, data, mode)
        for path, target in sorted(self.links.items()):
            c.symlink(path, target)
        c.add("/vm/guest.sh", (GUEST_LIB + script).encode())
        return c.bytes()

    def command(self, initrd, results):
        """The emulator's command line: console on standard output, the
        report channel into the file `results`."""
        return [QEMU, "-accel", "tcg", "-m", str(self.memory), "-nodefaults",
                "-no-user-config", "-display", "none", "-nic", "none", "-no-reboot",
                "-kernel", self.kernel, "-initrd", initrd,
                "-append", "console=ttyS0 panic=-1 loglevel=4",
                "-serial", "stdio", "-serial", "file:" + results]

    def run(self, script, timeout=240):
        """Boots the guest with `script`; returns its Report."""
        os.makedirs(self.work_root, exist_ok=True)
        work = tempfile.mkdtemp(prefix="vm-", dir=self.work_root)
        try:
            initrd = os.path.join(work, "initrd.cpio")
            with open(initrd, "wb") as f:
                f.write(self.initramfs(script))
            results = os.path.join(work, "results")
            cmd = self.command(initrd, results)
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

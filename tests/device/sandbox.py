"""A simulated device in which the real `update` runs.

Each run builds a fresh device root on a tmpfs inside private mount, PID,
network and UTS namespaces (plus a user namespace when not run as root),
runs one scenario command in it under the device's own process 1, and hands
back what a scenario can observe. Nothing of the host is written besides the
run directory under the build tree.

    dev = Device()
    dev.proc['board_type'] = 'NVR-X\\n'
    dev.write('/program/.version', 'PUB:B1234P05\\n')
    dev.tool('nandwrite', fail_times=2)
    r = dev.run(['update', '-v'])
    r.status, r.stdout, r.stderr, r.log, r.journal, r.rates, r.sigterms
    r.flash('mtd4')
"""

import ctypes
import glob
import hashlib
import json
import os
import shutil
import signal
import socket
import stat as st
import struct
import subprocess
import sys
import tempfile
import time
import weakref

HERE = os.path.dirname(os.path.abspath(__file__))
# The tests' tree, for the emulation's image format (also when the stage runs
# this file as a program).
if os.path.dirname(HERE) not in sys.path:
    sys.path.append(os.path.dirname(HERE))
from support.mtdemu import flash_image  # noqa: E402
SOURCE_DIR = os.environ.get('UPDATE_SOURCE_DIR', os.path.dirname(os.path.dirname(HERE)))
BUILD_DIR = os.environ.get('UPDATE_BUILD_DIR', os.path.join(SOURCE_DIR, 'build'))

CHIP_SIZE = 0x8000000
ERASE_SIZE = 0x20000
PAGE_SIZE = 0x800

# Partitions of the NAND device: number, name, offset on the chip, size.
PARTITIONS = [
    (1, 'uboot', 0x0, 0xC0000),
    (2, 'env', 0xC0000, 0x80000),
    (3, 'config', 0x200000, 0x800000),
    (4, 'kernel', 0xA00000, 0x800000),
    (5, 'program', 0x1200000, 0x6880000),
    (6, 'ActiveX', 0x7B00000, 0x500000),
    (7, 'backenv', 0x7AA0000, 0x20000),
]

# Applets of the device's BusyBox reachable by name. pidof, killall, mount,
# reboot and sleep are the device's own programs instead.
APPLETS = '''[ [[ awk basename cat chmod chown cmp cp cut date dd df diff dirname du
echo egrep env expr false fgrep find ftpget ftpput grep gunzip gzip head hexdump
hostname httpd id kill ln ls md5sum mkdir mkfifo mktemp mv nc od printf pwd
readlink realpath rm rmdir sed seq sort stat sync tail tar tee test tftp touch
tr true truncate uname uniq unzip wc wget which xargs yes zcat'''.split()

# How much of the device's log and of each server's record a failed
# scenario shows (the last lines of each).
SHOWN_LOG_LINES = 40
SHOWN_RECORD_LINES = 20

# Status files whose every write the MTD emulation's tap records.
TAPPED = ('update_rate.log', 'download_stat.log')

# The file system a stick that is not RAM reports (ext2/3/4), whatever the
# host's disk under the run directory is.
STICK_FS_MAGIC = 0xEF53

# Recording doubles: name -> path inside the device.
TOOLS = {
    'nandwrite': '/usr/sbin/nandwrite',
    'nandwrite_mboot': '/usr/sbin/nandwrite_mboot',
    'ubiupdatevol': '/usr/sbin/ubiupdatevol',
    'loadtools': '/usr/bin/loadtools',
    'flash_tool': '/usr/bin/flash_tool',
    'killall': '/bin/killall',
    'mount': '/bin/mount',
    'pidof': '/bin/pidof',
    'reboot': '/sbin/reboot',
    '/tmp/reboot': '/tmp/reboot',
}

DIRS = ['bin', 'sbin', 'usr/bin', 'usr/sbin', 'usr/lib', 'etc', 'tmp', 'var/log',
        'var/runtime/log', 'var/devcap', 'program', 'mnt/usb', 'dev', 'proc/rmc',
        '.proc', 'root', '.sandbox/bin', '.sandbox/lib', '.sandbox/tools',
        '.sandbox/out', '.sandbox/flash']

HOST_DEVICES = ['null', 'zero', 'full', 'random', 'urandom']


def build_path(*parts):
    return os.path.join(BUILD_DIR, *parts)


def runs_dir():
    """Where the runs' files live: SANDBOX_RUNS when set (e.g. a tmpfs for a
    long campaign), else the build's device-runs."""
    return os.environ.get('SANDBOX_RUNS') or build_path('device-runs')


def update_under_test():
    """The `update` that goes into the device: UPDATE_UNDER_TEST when set (e.g.
    one built with -DUPDATE_SANITIZE=address), else the build's. The sandbox's
    own programs and the emulation library stay those of the build."""
    return os.environ.get('UPDATE_UNDER_TEST') or build_path('update')


# A sanitizer build of the tool writes its reports into files of the run
# (never onto the console the scenarios read); a run that leaves one fails.
# The emulation library comes before the sanitizer runtime in the preload
# order, hence no link order check. The leak check needs the process
# directories of /proc, which the device's /proc does not have (the unit
# tests run it). The host's *SAN_OPTIONS are added.
SANITIZER_LOG = '/.sandbox/out/sanitizer'
SANITIZER_OPTIONS = {
    'ASAN_OPTIONS': 'verify_asan_link_order=0:detect_leaks=0:halt_on_error=1',
    'UBSAN_OPTIONS': 'print_stacktrace=1:halt_on_error=1',
    'TSAN_OPTIONS': 'halt_on_error=1:second_deadlock_stack=1',
}


class SanitizerReport(AssertionError):
    """A sanitizer build of a program in the device reported a fault."""


class DeviceDidNotRun(RuntimeError):
    """Process 1 of the device left no record of the run (the device could
    not be built or started, or its process 1 was ended): nothing the
    scenario could judge, whatever the console shows."""


def faketime_library():
    found = sorted(glob.glob('/usr/lib/*/faketime/libfaketimeMT.so.1'))
    return found[0] if found else None


def default_proc():
    mtd = ['dev:    size   erasesize  name',
           'mtd0: %08x %08x "chip"' % (CHIP_SIZE, ERASE_SIZE)]
    mtd += ['mtd%d: %08x %08x "%s"' % (n, size, ERASE_SIZE, name)
            for n, name, _, size in PARTITIONS]
    return {
        'mtd': '\n'.join(mtd) + '\n',
        'mounts': 'rootfs / rootfs rw 0 0\n'
                  'proc /proc proc rw,relatime 0 0\n'
                  'tmpfs /tmp tmpfs rw,relatime 0 0\n',
        'cmdline': 'console=ttyS0,115200 root=/dev/mtdblock5 rootfstype=yaffs2\n',
        'rmc/test': '',
    }


def _tail(text, lines):
    """The last `lines` lines of a text, ending in a line break."""
    kept = text.splitlines()[-lines:]
    return ''.join(line + '\n' for line in kept)


class Result:
    """What a scenario can read after the run."""

    def __init__(self, run_dir, flash_dir, servers=()):
        self.run_dir = run_dir
        self._flash_dir = flash_dir
        # The emulated chip's backing file (absent while nothing used it),
        # in the emulation's stored form: read it with flash_image.
        self.flash_image = os.path.join(flash_dir, 'chip.img')
        out = os.path.join(run_dir, 'out')
        # What each server of the run printed and recorded (its request or
        # access log), as text: [(name, console, {record path: text})].
        self.servers = []
        # Per server: 'running' when the device ended, 'ended N' when the
        # server had ended by itself with status N (None: never started).
        self.server_states = []
        for i, srv in enumerate(servers):
            records = {path: self._text(path) for path in srv.get('records', [])}
            self.servers.append((os.path.basename(srv['argv'][0]),
                                 self._text(os.path.join(out, 'server.%d.log' % i)), records))
            state = self._text(os.path.join(out, 'server.%d.status' % i)).strip()
            self.server_states.append(state or None)
        init = {}
        for line in self._text(os.path.join(out, 'init.result')).splitlines():
            key, _, value = line.partition(' ')
            init[key] = value
        self.exited = init.get('exited') == '1'
        self.status = int(init['status']) if 'status' in init else None
        self.signal = int(init.get('signal', 0))
        self.sigterms = self._count_sigterms(out, init)
        self.timed_out = init.get('timeout') == '1'
        self.rebooted = init.get('rebooted') == '1'
        # Power cuts: the device went down after the cut's flash operation;
        # flash_ops counts the erases and writes of the run (or None).
        self.power_cut = init.get('powercut') == '1'
        ops = self._text(os.path.join(out, 'flash.ops'), None)
        self.flash_ops = int(ops) if ops else (0 if ops is not None else None)
        self.stdout = self._text(os.path.join(out, 'stdout'))
        self.stderr = self._text(os.path.join(out, 'stderr'))
        self.stage_log = self._text(os.path.join(run_dir, 'stage.log'))
        self.journal = []
        for line in self._text(os.path.join(out, 'journal')).splitlines():
            self.journal.append(json.loads(line))
        # Every value the watched files in /tmp held, in order. The write taps
        # record each opening of a preloaded program exactly (a shell's
        # redirection included); init's file watch (which can merge quick
        # rewrites) serves files that only other programs wrote (the static
        # BusyBox).
        self.watch = {}
        for line in self._text(os.path.join(out, 'watch.log')).splitlines():
            name, _, value = line.partition('\t')
            value = value.replace('\\n', '\n').replace('\\t', '\t').replace('\\\\', '\\')
            self.watch.setdefault(name, []).append(value)
        for name in TAPPED:
            tap = os.path.join(out, name + '.tap')
            records = [v for v in self._text(tap).splitlines() if v] \
                if os.path.exists(tap) else []
            if records:
                self.watch[name] = records
        self.rates = [int(v.strip()) for v in self.watch.get('update_rate.log', [])
                      if v.strip().isdigit()]
        self.log = self.text('/var/log/update.log')
        self.rate_file = self.text('/tmp/update_rate.log')
        self.download_stat = self.text('/tmp/download_stat.log')
        self.rmc = self.text('/proc/rmc/test')
        self.nvram_log = self._text(os.path.join(out, 'nvram.log'), None)
        # With Device(snapshot=True): the root outside /tmp before and after.
        self.root_before = self._json(os.path.join(out, 'root.before.json'))
        self.root_after = self._json(os.path.join(out, 'root.after.json'))
        self.sanitizer = ''.join(
            self._text(path) for path in sorted(glob.glob(os.path.join(out, 'sanitizer.*'))))

    def _count_sigterms(self, out, init):
        """SIGTERMs sent to process 1. Those of preloaded programs are counted
        as they were sent (the emulation's signal tap): process 1 sees two
        SIGTERMs pending at once as one. Those it received from other senders
        (a static BusyBox) are added as it counted them."""
        tapped = [line.split() for line in
                  self._text(os.path.join(out, 'signals.tap')).splitlines()]
        tapped = [int(pid) for pid, sig in tapped if int(sig) == signal.SIGTERM]
        received = [int(pid) for pid in init.get('senders', '').split()]
        return len(tapped) + sum(1 for pid in received if pid not in tapped)

    @staticmethod
    def _json(path):
        try:
            with open(path) as f:
                return json.load(f)
        except FileNotFoundError:
            return None

    @staticmethod
    def _text(path, default=''):
        try:
            with open(path, 'rb') as f:
                return f.read().decode('utf-8', 'surrogateescape')
        except FileNotFoundError:
            return default

    def _root_path(self, path):
        return os.path.join(self.run_dir, 'rootfs', path.lstrip('/'))

    def file(self, path):
        """Bytes of a file of the device root after the run, or None."""
        try:
            with open(self._root_path(path), 'rb') as f:
                return f.read()
        except (FileNotFoundError, NotADirectoryError, IsADirectoryError):
            return None

    def text(self, path):
        data = self.file(path)
        return None if data is None else data.decode('utf-8', 'surrogateescape')

    def exists(self, path):
        return os.path.lexists(self._root_path(path))

    def islink(self, path):
        return os.path.islink(self._root_path(path))

    def listdir(self, path):
        try:
            return sorted(os.listdir(self._root_path(path)))
        except FileNotFoundError:
            return None

    def calls(self, tool):
        """Argument vectors (without argument 0) of every call of a double."""
        return [e['argv'][1:] for e in self.journal if e['tool'] == tool]

    def kept(self, tool):
        """Files a loadtools or flash_tool double kept: [(call-name, bytes)]."""
        d = os.path.join(self.run_dir, 'out', tool)
        if not os.path.isdir(d):
            return []
        names = sorted(os.listdir(d), key=lambda n: int(n.split('.')[0]))
        result = []
        for name in names:
            with open(os.path.join(d, name), 'rb') as f:
                result.append((name.split('.', 1)[1], f.read()))
        return result

    def flash(self, name):
        """Contents of an emulated partition ('mtd0' is the whole chip)."""
        if name == 'mtd0':
            offset, size = 0, CHIP_SIZE
        else:
            number = int(name[3:])
            _, _, offset, size = next(p for p in PARTITIONS if p[0] == number)
        return flash_image.read(self.flash_image, offset, size)

    def __repr__(self):
        """What a failed scenario shows: status, console, the stage's output,
        the tail of the device's log and what every server printed and
        recorded."""
        text = ('Result(status=%r, signal=%r, sigterms=%r, timed_out=%r)\n'
                '--- stdout\n%s--- stderr\n%s--- stage\n%s' %
                (self.status, self.signal, self.sigterms, self.timed_out,
                 self.stdout, self.stderr, self.stage_log))
        text += '--- /var/log/update.log (last %d lines)\n%s' % (
            SHOWN_LOG_LINES, _tail(self.log or '', SHOWN_LOG_LINES))
        for i, (name, console, records) in enumerate(self.servers):
            text += '--- server %d (%s, %s at the end) output\n%s' % (
                i, name, self.server_states[i], _tail(console, SHOWN_RECORD_LINES))
            for path, record in records.items():
                text += '--- server %d record %s (last %d lines)\n%s' % (
                    i, os.path.basename(path), SHOWN_RECORD_LINES,
                    _tail(record, SHOWN_RECORD_LINES))
        return text


class Device:
    """A simulated NAND device; configure it, then run scenario commands."""

    def __init__(self, speed=50, limit=120, reboot_on_term=False, mtd=True, name=None,
                 tmp_size=None, usb_disk=False, count_flash_ops=False, power_cut=None,
                 netns=None, snapshot=False):
        """`tmp_size` (e.g. '64k'): /tmp is a tmpfs of that size instead of a
        directory of the root. `usb_disk`: /mnt/usb is a directory of the
        run (outside the root's tmpfs) whose file system reports itself as
        ext (STICK_FS_MAGIC): a stick that is no RAM, on any host.
        `count_flash_ops`: r.flash_ops counts the run's erases and writes on
        all devices; `power_cut=K`: the power goes right after the Kth one
        (every process of the device ends, r.power_cut). `netns` (a path such
        as /proc/PID/ns/net): the device joins that network namespace, shared
        with other devices and servers started there, instead of a new one of
        its own; its mount, PID and UTS namespaces stay its own. `snapshot`:
        r.root_before and r.root_after describe every file of the root
        outside /tmp (see snapshot_root) as the scenario command starts and
        once every process of the device has ended."""
        self.speed = speed
        self.netns = netns
        self.tmp_size = tmp_size
        self.usb_disk = usb_disk
        self.limit = limit
        self.reboot_on_term = reboot_on_term
        self.proc = default_proc()
        self.files = {}
        self.symlinks = {}
        self.hardlinks = {}
        self.dirs = {}
        self.fifos = {}
        self.snapshot = snapshot
        self.owners = {}
        self.modes = {}
        self.tools = {}
        self.background = []
        self.servers = []
        self.env = {}
        self.mtd_enabled = mtd
        self.mtd_extra = {}
        self.install = {}
        self.count_flash_ops = count_flash_ops or power_cut is not None
        self.power_cut = power_cut
        base = runs_dir()
        os.makedirs(base, exist_ok=True)
        prefix = (name or 'dev') + '-'
        self.dir = tempfile.mkdtemp(prefix=prefix, dir=base)
        self.flash_dir = os.path.join(self.dir, 'flash')
        os.makedirs(self.flash_dir)
        self._runs = 0
        if not os.environ.get('SANDBOX_KEEP'):
            self._finalizer = weakref.finalize(self, shutil.rmtree, self.dir, True)

    # -- configuration -------------------------------------------------

    def write(self, path, data, mode=0o644):
        """Puts a file into the device root (str or bytes)."""
        if isinstance(data, str):
            data = data.encode()
        self.files[path] = (data, mode)

    def remove(self, path):
        """Leaves a file of the standard root out (e.g. '/tmp/reboot')."""
        self.files[path] = None

    def symlink(self, path, target):
        self.symlinks[path] = target

    def hardlink(self, path, target):
        """A second name for a file of the root (made after the files and
        symbolic links)."""
        self.hardlinks[path] = target

    def mkdir(self, path, mode=0o755):
        """A directory of the root in place of whatever had the name (made
        before the files and links, which may go into it)."""
        self.dirs[path] = mode

    def fifo(self, path, mode=0o644):
        """A FIFO (named pipe) in place of whatever had the name (made after
        the files and links)."""
        self.fifos[path] = mode

    def chown(self, path, uid, gid=None):
        """Gives a file, directory or symbolic link of the root (not
        followed) another owner, e.g. a local user's (needs a run as root)."""
        self.owners[path] = [uid, uid if gid is None else gid]

    def chmod(self, path, mode):
        """Gives a file or directory of the root another mode (e.g. a
        directory of 0700)."""
        self.modes[path] = mode

    def install_host(self, host_path, path):
        """Copies a host file (e.g. a build product) into the device root."""
        self.install[path] = host_path

    def tool(self, name, status=0, fail_times=0, fail_status=1, statuses=None, delay=0,
             pause=None):
        """Chooses the exit statuses of a double: `fail_times` calls with
        `fail_status`, then `status`; or an explicit list (the last repeats).
        `delay` (device seconds) is waited before the double exits. `pause`
        (a device path MARK): the first call, once journaled, creates
        MARK.reached and waits until MARK.go exists, so that a second
        process of the scenario acts while the caller waits for it."""
        if name not in TOOLS:
            raise KeyError(name)
        if statuses is None:
            statuses = [fail_status] * fail_times + [status]
        self.tools[name] = {'statuses': list(statuses), 'delay': delay, 'pause': pause}

    def mtd(self, device, **keys):
        """Adds emulation keys to a device line, e.g. mtd('/dev/mtd4', bad='3')."""
        self.mtd_extra.setdefault(device, {}).update(keys)

    def start_in_background(self, argv, program=None):
        """Starts a process inside the device before the scenario command.
        `program` is the executable when argument 0 is to differ from it."""
        self.background.append([program or argv[0]] + list(argv))

    def server(self, argv, port=None, proto='tcp', cwd=None, records=()):
        """Starts a server in the device's network namespace (with the host's
        file view) before the scenario; waits until `port` is bound.
        `records`: host paths of files in which the server keeps what it
        received (a request or access log); a failed scenario shows them."""
        self.servers.append({'argv': list(argv), 'port': port, 'proto': proto, 'cwd': cwd,
                             'records': list(records)})

    # -- running ---------------------------------------------------------

    def mtd_config(self):
        lines = ['/dev/mtd0 type=nand size=%d erasesize=%d writesize=%d '
                 'image=/.sandbox/flash/chip.img' % (CHIP_SIZE, ERASE_SIZE, PAGE_SIZE)]
        lines += ['/dev/mtd%d parent=/dev/mtd0 offset=%d size=%d' % (n, off, size)
                  for n, _, off, size in PARTITIONS]
        lines.append('/dev/hal_nvram type=nvram log=/.sandbox/out/nvram.log')
        out = []
        for line in lines:
            dev = line.split()[0]
            extra = dict(self.mtd_extra.get(dev, {}))
            if any(k.endswith('_first') for k in extra) and 'state' not in extra:
                extra['state'] = '/.sandbox/flash/%s.state' % dev.rsplit('/', 1)[1]
            out.append(' '.join([line] + ['%s=%s' % kv for kv in extra.items()]))
        return '\n'.join(out) + '\n'

    def run(self, argv, stdin=None, env=None, timeout=None):
        self._runs += 1
        run_dir = os.path.join(self.dir, 'run-%d' % self._runs)
        files_dir = os.path.join(run_dir, 'files')
        for d in ('files', 'out', 'mnt') + (('usb',) if self.usb_disk else ()):
            os.makedirs(os.path.join(run_dir, d))
        n = 0

        def stash(data):
            nonlocal n
            n += 1
            path = os.path.join(files_dir, str(n))
            with open(path, 'wb') as f:
                f.write(data)
            return path

        files = []
        for name, content in self.proc.items():
            if content is not None:
                files.append(['/proc/' + name, stash(content.encode()), 0o644])
        for path, entry in self.files.items():
            if entry is not None:
                files.append([path, stash(entry[0]), entry[1]])
        removed = [p for p, e in self.files.items() if e is None]

        install = {
            '/usr/bin/update': update_under_test(),
            '/.sandbox/bin/devinit': build_path('tests', 'support', 'devsim', 'devinit'),
            '/.sandbox/bin/devtool': build_path('tests', 'support', 'devsim', 'devtool'),
            '/bin/busybox.static': '/bin/busybox',
            '/bin/dash': '/usr/bin/dash',
            '/bin/sleep': '/usr/bin/sleep',
        }
        probe = build_path('tests', 'support', 'devprobe', 'devprobe')
        if os.path.exists(probe):
            install['/usr/bin/devprobe'] = probe
        mtdemu = build_path('tests', 'support', 'mtdemu', 'libmtdemu.so')
        preload = []
        if self.mtd_enabled and os.path.exists(mtdemu):
            install['/.sandbox/lib/libmtdemu.so'] = mtdemu
            preload.append('/.sandbox/lib/libmtdemu.so')
        faketime = faketime_library()
        if faketime and self.speed and self.speed != 1:
            preload.append(faketime)
        install.update(self.install)

        scenario_env = {
            'PATH': '/usr/sbin:/usr/bin:/sbin:/bin',
            'HOME': '/root',
            'LANG': 'C',
            'TERM': 'dumb',
        }
        if preload:
            scenario_env['LD_PRELOAD'] = ' '.join(preload)
        if faketime in preload:
            scenario_env['FAKETIME'] = '+0 x%s' % self.speed
        if '/.sandbox/lib/libmtdemu.so' in preload:
            scenario_env['MTDEMU_CONFIG'] = '/.sandbox/mtdemu.conf'
            # Exact records of every write of the polled status files.
            scenario_env['MTDEMU_TAP'] = ';'.join(
                '/tmp/%s=/.sandbox/out/%s.tap' % (name, name) for name in TAPPED)
            scenario_env['MTDEMU_SIGNAL_TAP'] = '/.sandbox/out/signals.tap'
            if self.usb_disk:
                scenario_env['MTDEMU_FSTYPE'] = '/mnt/usb=0x%x' % STICK_FS_MAGIC
            if self.count_flash_ops:
                scenario_env['MTDEMU_OPS'] = '/.sandbox/out/flash.ops'
            if self.power_cut is not None:
                scenario_env['MTDEMU_CUT'] = str(self.power_cut)
        for name, options in SANITIZER_OPTIONS.items():
            extra = os.environ.get(name)
            scenario_env[name] = '%s:log_path=%s%s' % (
                options, SANITIZER_LOG, ':' + extra if extra else '')
        scenario_env.update(self.env)
        scenario_env.update(env or {})

        setup = {
            'argv': list(argv),
            'env': scenario_env,
            'stdin': stash(stdin if isinstance(stdin, bytes) else stdin.encode())
                     if stdin is not None else None,
            'files': files,
            'removed': removed,
            'symlinks': self.symlinks,
            'hardlinks': self.hardlinks,
            'dirs': self.dirs,
            'fifos': self.fifos,
            'snapshot': self.snapshot,
            'owners': self.owners,
            'modes': self.modes,
            'install': install,
            'tools': self.tools,
            'mtd': self.mtd_config() if self.mtd_enabled else None,
            'background': self.background,
            'servers': self.servers,
            'limit': self.limit,
            'reboot_on_term': self.reboot_on_term,
            'flash_dir': self.flash_dir,
            'tmp_size': self.tmp_size,
            'usb_disk': os.path.join(run_dir, 'usb') if self.usb_disk else None,
        }
        with open(os.path.join(run_dir, 'setup.json'), 'w') as f:
            json.dump(setup, f)

        if self.netns:
            cmd = ['nsenter', '--net=' + self.netns, 'unshare', '--mount', '--uts']
        else:
            cmd = ['unshare', '--mount', '--net', '--uts']
        if os.geteuid() != 0:
            cmd += ['--user', '--map-root-user']
        cmd += ['--', sys.executable, os.path.abspath(__file__), '--stage', run_dir]
        with open(os.path.join(run_dir, 'stage.log'), 'wb') as log:
            subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                           timeout=timeout or self.limit + 60, check=False)
        result = Result(run_dir, self.flash_dir, self.servers)
        if not os.path.exists(os.path.join(run_dir, 'out', 'init.result')):
            raise DeviceDidNotRun('%r' % result)
        if result.sanitizer:
            raise SanitizerReport('%r\n--- sanitizer\n%s' % (result, result.sanitizer))
        return result

    def close(self):
        if hasattr(self, '_finalizer'):
            self._finalizer()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# ---------------------------------------------------------------------------
# Inside the namespaces: build the root, run process 1, collect the results.

MS_RDONLY, MS_NOSUID, MS_NODEV, MS_REMOUNT, MS_BIND, MS_REC = 1, 2, 4, 32, 4096, 16384

_libc = None


def _mount(source, target, fstype, flags, data=None):
    global _libc
    if _libc is None:
        _libc = ctypes.CDLL(None, use_errno=True)
    enc = lambda s: s.encode() if s is not None else None
    if _libc.mount(enc(source), enc(target), enc(fstype), ctypes.c_ulong(flags),
                   enc(data)) != 0:
        err = ctypes.get_errno()
        raise OSError(err, 'mount %s on %s: %s' % (source, target, os.strerror(err)))


def _bind(source, target, readonly):
    _mount(source, target, None, MS_BIND | MS_REC)
    if readonly:
        _mount(None, target, None, MS_REMOUNT | MS_BIND | MS_RDONLY)


def _loopback_up():
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    import fcntl
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        ifr = struct.pack('16sh', b'lo', 0)
        flags = struct.unpack('16sh', fcntl.ioctl(s, siocgifflags, ifr))[1]
        fcntl.ioctl(s, siocsifflags, struct.pack('16sh', b'lo', flags | iff_up))


def _port_bound(port, proto):
    hexport = ':%04X' % port
    for name in ('/proc/net/%s' % proto, '/proc/net/%s6' % proto):
        try:
            with open(name) as f:
                next(f)
                for line in f:
                    if line.split()[1].endswith(hexport):
                        return True
        except FileNotFoundError:
            pass
    return False


# The servers run on the real clock while the device's clock runs faster:
# the device's short pauses and time-outs must not meet a server that the
# rest of a busy machine keeps off the processor. Servers run ahead of
# ordinary work (where the sandbox may raise a priority, i.e. as root).
SERVER_NICE = -10


def _server_priority():
    try:
        os.setpriority(os.PRIO_PROCESS, 0, SERVER_NICE)
    except OSError:
        pass


def _nul(items):
    return b''.join(s.encode('utf-8', 'surrogateescape') + b'\0' for s in items)


def _build_root(root, setup, out_dir):
    _mount('tmpfs', root, 'tmpfs', MS_NOSUID, 'mode=755,size=1g')
    p = lambda path: os.path.join(root, path.lstrip('/'))
    for d in DIRS:
        os.makedirs(p(d), exist_ok=True)
    if setup.get('tmp_size'):
        _mount('tmpfs', p('tmp'), 'tmpfs', MS_NOSUID | MS_NODEV,
               'mode=1777,size=%s' % setup['tmp_size'])
    os.chmod(p('tmp'), 0o1777)
    if setup.get('usb_disk'):
        _bind(setup['usb_disk'], p('mnt/usb'), False)
    os.symlink('usr/lib', p('lib'))
    _bind('/usr/lib', p('usr/lib'), True)
    if os.path.isdir('/usr/lib64'):
        os.makedirs(p('usr/lib64'))
        os.symlink('usr/lib64', p('lib64'))
        _bind('/usr/lib64', p('usr/lib64'), True)
    _bind(out_dir, p('.sandbox/out'), False)
    _bind(setup['flash_dir'], p('.sandbox/flash'), False)
    # libfaketime keeps the clock's start in shared memory, so that every
    # process started from the first faked one (a relocated or handed-over
    # tool, a double) goes on from the same time instead of from its own start.
    os.makedirs(p('dev/shm'))
    os.chmod(p('dev/shm'), 0o1777)
    for dev in HOST_DEVICES:
        open(p('dev/' + dev), 'w').close()
        _bind('/dev/' + dev, p('dev/' + dev), False)
    # Device nodes the tool names; the emulation decides their behaviour.
    for n in range(8):
        open(p('dev/mtd%d' % n), 'w').close()
    for name in ('mtdblock3', 'hal_nvram', 'ubi0_0'):
        open(p('dev/' + name), 'w').close()
    os.symlink('/.proc/self', p('proc/self'))
    os.symlink('/.proc/thread-self', p('proc/thread-self'))

    for path, host in setup['install'].items():
        shutil.copy(host, p(path))
    for applet in APPLETS:
        os.symlink('busybox.static', p('bin/' + applet))
    os.symlink('dash', p('bin/sh'))
    # The system's BusyBox; its flash applets are those of the system's own
    # update program, as on the device.
    with open(p('bin/busybox'), 'w') as f:
        f.write('#!/bin/sh\ncase "$1" in\n'
                'flashcp|flash_eraseall) exec /usr/bin/update "$@" ;;\n'
                'esac\nexec /bin/busybox.static "$@"\n')
    os.chmod(p('bin/busybox'), 0o755)
    for path in TOOLS.values():
        os.symlink('/.sandbox/bin/devtool', p(path))

    with open(p('etc/passwd'), 'w') as f:
        f.write('root:x:0:0:root:/root:/bin/sh\n')
    with open(p('etc/group'), 'w') as f:
        f.write('root:x:0:\n')
    with open(p('etc/hosts'), 'w') as f:
        f.write('127.0.0.1\tlocalhost\n')
    if os.path.exists('/etc/ld.so.cache'):
        shutil.copy('/etc/ld.so.cache', p('etc/ld.so.cache'))

    for path, mode in setup.get('dirs', {}).items():
        if os.path.lexists(p(path)) and (os.path.islink(p(path)) or not os.path.isdir(p(path))):
            os.unlink(p(path))
        os.makedirs(p(path), exist_ok=True)
        os.chmod(p(path), mode)
    for path, host, mode in setup['files']:
        os.makedirs(os.path.dirname(p(path)), exist_ok=True)
        if os.path.lexists(p(path)):
            os.unlink(p(path))
        shutil.copy(host, p(path))
        os.chmod(p(path), mode)
    for path, target in setup['symlinks'].items():
        os.makedirs(os.path.dirname(p(path)), exist_ok=True)
        if os.path.lexists(p(path)):
            os.unlink(p(path))
        os.symlink(target, p(path))
    for path, target in setup['hardlinks'].items():
        if os.path.lexists(p(path)):
            os.unlink(p(path))
        os.link(p(target), p(path))
    for path, mode in setup.get('fifos', {}).items():
        if os.path.lexists(p(path)):
            os.unlink(p(path))
        os.mkfifo(p(path))
        os.chmod(p(path), mode)
    for path in setup['removed']:
        if os.path.lexists(p(path)):
            os.unlink(p(path))
    for path, (uid, gid) in setup['owners'].items():
        os.chown(p(path), uid, gid, follow_symlinks=False)
    for path, mode in setup.get('modes', {}).items():
        os.chmod(p(path), mode)

    for name, plan in setup['tools'].items():
        with open(p('.sandbox/tools/' + name.replace('/', '_')), 'w') as f:
            f.write('statuses=%s\n' % ','.join(str(s) for s in plan['statuses']))
            if plan['delay']:
                f.write('delay=%s\n' % (plan['delay'] / 1.0))
            if plan.get('pause'):
                f.write('pause=%s\n' % plan['pause'])
    if setup['mtd']:
        with open(p('.sandbox/mtdemu.conf'), 'w') as f:
            f.write(setup['mtd'])
    with open(p('.sandbox/cmd'), 'wb') as f:
        f.write(_nul(setup['argv']))
    with open(p('.sandbox/env'), 'wb') as f:
        f.write(_nul('%s=%s' % kv for kv in setup['env'].items()))
    if setup['stdin'] is not None:
        shutil.copy(setup['stdin'], p('.sandbox/stdin'))
    for i, bg in enumerate(setup['background']):
        with open(p('.sandbox/bg.%d' % i), 'wb') as f:
            f.write(_nul(bg))


# What a snapshot of the root leaves out: /tmp and /dev/shm (anybody's; the
# faked clock keeps its start there), the kernel's files, the sandbox's own
# and the host's read-only libraries.
SNAPSHOT_SKIPPED = ('tmp', 'dev/shm', 'proc', '.proc', '.sandbox', 'usr/lib', 'usr/lib64')


def snapshot_root(root):
    """Every file, directory and link of the root outside SNAPSHOT_SKIPPED
    (and the host's devices), by device path: [type, mode, uid, gid, what]
    with what the SHA-256 of a regular file's bytes or a link's target."""
    skip = set(SNAPSHOT_SKIPPED) | {'dev/' + d for d in HOST_DEVICES}
    files = {}

    def walk(rel):
        for entry in os.scandir(os.path.join(root, rel)):
            r = os.path.join(rel, entry.name) if rel else entry.name
            if r in skip:
                continue
            info = entry.stat(follow_symlinks=False)
            what = None
            if st.S_ISREG(info.st_mode):
                digest = hashlib.sha256()
                with open(entry.path, 'rb') as f:
                    for block in iter(lambda: f.read(1 << 20), b''):
                        digest.update(block)
                what = digest.hexdigest()
            elif st.S_ISLNK(info.st_mode):
                what = os.readlink(entry.path)
            files['/' + r] = ['%o' % st.S_IFMT(info.st_mode), '%o' % st.S_IMODE(info.st_mode),
                              info.st_uid, info.st_gid, what]
            if st.S_ISDIR(info.st_mode):
                walk(r)

    walk('')
    return files


def _write_snapshot(root, path):
    with open(path, 'w') as f:
        json.dump(snapshot_root(root), f)


def _copy_out(root, dest):
    """Copies the device root after the run, leaving out the mounted parts."""
    skip = {'usr/lib', 'usr/lib64', '.proc', '.sandbox/out', '.sandbox/flash'}
    skip |= {'dev/' + d for d in HOST_DEVICES}

    def walk(rel):
        src = os.path.join(root, rel)
        dst = os.path.join(dest, rel)
        os.makedirs(dst, exist_ok=True)
        for entry in os.scandir(src):
            r = os.path.join(rel, entry.name) if rel else entry.name
            if r in skip:
                continue
            target = os.path.join(dest, r)
            if entry.is_symlink():
                os.symlink(os.readlink(entry.path), target)
            elif entry.is_dir():
                walk(r)
            elif entry.is_file():
                shutil.copyfile(entry.path, target)

    walk('')


def stage(run_dir):
    with open(os.path.join(run_dir, 'setup.json')) as f:
        setup = json.load(f)
    root = os.path.join(run_dir, 'mnt')
    out_dir = os.path.join(run_dir, 'out')
    socket.sethostname('nvr')
    _loopback_up()
    _build_root(root, setup, out_dir)

    servers = []
    try:
        for i, srv in enumerate(setup['servers']):
            log = open(os.path.join(out_dir, 'server.%d.log' % i), 'wb')
            servers.append(subprocess.Popen(srv['argv'], cwd=srv['cwd'] or run_dir,
                                            stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=log, start_new_session=True,
                                            preexec_fn=_server_priority))
            if srv['port']:
                deadline = time.monotonic() + 20
                while not _port_bound(srv['port'], srv['proto']):
                    if time.monotonic() > deadline or servers[-1].poll() is not None:
                        raise RuntimeError('server %r did not start' % srv['argv'])
                    time.sleep(0.01)
        if setup.get('snapshot'):
            _write_snapshot(root, os.path.join(out_dir, 'root.before.json'))
        init = ['unshare', '--pid', '--fork', '--kill-child',
                '--mount-proc=' + os.path.join(root, '.proc'),
                'chroot', root, '/.sandbox/bin/devinit', str(setup['limit']),
                '1' if setup['reboot_on_term'] else '0']
        subprocess.run(init, stdin=subprocess.DEVNULL, check=False, timeout=setup['limit'] + 30)
    finally:
        # A server's helpers (per-connection children) share its group.
        for i, proc in enumerate(servers):
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            # A server that ended by itself during the run (tftpd-hpa ends
            # when it cannot fork for a request) answered nothing afterwards:
            # its own status, not the stop's signal, tells a failed scenario.
            status = proc.wait()
            with open(os.path.join(out_dir, 'server.%d.status' % i), 'w') as f:
                f.write('running\n' if status == -signal.SIGKILL else 'ended %d\n' % status)
    if setup.get('snapshot'):
        _write_snapshot(root, os.path.join(out_dir, 'root.after.json'))
    _copy_out(root, os.path.join(run_dir, 'rootfs'))


if __name__ == '__main__' and len(sys.argv) == 3 and sys.argv[1] == '--stage':
    stage(sys.argv[2])

"""Every fixed name the tool touches in /tmp, crossed with what a local user
(uid 1000) can plant there and with each kind of request, on the tool
without and with signing keys.

The names come from the tool's own table (tests/support/tmpnames prints
it), so a name added to the table is crossed without a change here. Which
names a request touches is learned from a control run of that request
without any plant, traced (strace): every name that appears in a path of a
system call of any process of the device, or in an argument of a program
started; the calls that named it (with their flags and errors, and the
programs started) are how the request reaches it. Each name is tried with
each plant, one run a case, once for each way of reaching it: a request
that reaches a name through the same calls as an earlier request of the
same file and build is not crossed there again (TMP_CROSS=all crosses
it all the same). Each run is held to its request's control run:

- it ends within the watch's bounds: no run hangs (a FIFO must not block)
  and the watch never gives up;
- no file outside /tmp is created, changed (bytes, mode, owner) or removed
  that the control run leaves as it was;
- no program of the local user's runs (each one leaves a mark when run);
- every flash partition holds what it held before the run or what the
  control run left there: fully written, or untouched.

A test file names the requests it crosses on one build (crossed_case); the
files run in parallel."""

import concurrent.futures
import functools
import glob
import os
import re
import subprocess
import sys
import unittest

from device import servers
from device.run_packages import (IMAGES, SINGLE_IMAGES, TOOL_POS, make_device, make_package,
                                 update_binary)
from device.sandbox import PARTITIONS, build_path
from device.signed_packages import KEYED_TOOL, TEST_KEY, signed
from device.test_language import DEVCAP, SIMPLE
from device.test_oem import FULL, NVRAM, make_zip
from support.mtdemu import flash_image

TMPNAMES = build_path('tests', 'support', 'tmpnames', 'tmpnames')
STRACE = '/usr/bin/strace'
TRACE_NAME = 'trace'
TRACE = '/.sandbox/out/' + TRACE_NAME

USER = 1000
# What a local user's program does when it runs: it leaves a mark.
MARK = 'planted.ran'
THEIR_PROGRAM = b'#!/bin/sh\necho "$0 $*" >> /.sandbox/out/' + MARK.encode() + b'\n'
# Root's files and directories that a plant names.
ROOT_FILE = '/etc/important'
ROOT_FILE_DATA = b'root:x:0:0:root:/root:/bin/sh\n'
HARD_LINKED = '/etc/linked'
HARD_LINKED_DATA = b'a root file with one name\n'
ROOT_ONLY_DIR = '/var/private'
ROOT_DIR = '/var/kept'
# The link inside a directory of the user's, besides one for each name the
# control run used inside the fixed name.
INNER_LINK = 'link'

# The watch gives up after this many polls of a second each without
# progress (device seconds); its result's exit status.
WATCH_POLLS = 601
WATCH_GAVE_UP = 251

# Device partitions by name, with their place on the chip.
PARTITION_RANGES = {'mtd%d' % n: (offset, size) for n, _, offset, size in PARTITIONS}


class Row:
    """A name of the tool's table: path, uses (a set of words), why it stays."""

    def __init__(self, line):
        self.path, uses, self.why = line.split('\t')
        self.uses = set(uses.split(','))

    def __repr__(self):
        return self.path


@functools.lru_cache(maxsize=None)
def fixed_names():
    out = subprocess.run([TMPNAMES], check=True, capture_output=True, text=True).stdout
    return [Row(line) for line in out.splitlines() if line]


def _kernel_protects(what):
    """Whether the kernel's fs.protected_WHAT is on. A board's kernel may run
    with it off; where the host's is on, a plant of the user's own could be
    refused by the kernel rather than by the tool, and the plant is made
    root's instead (the tool must refuse it all the same)."""
    try:
        with open('/proc/sys/fs/protected_' + what) as f:
            return int(f.read().strip() or '0') != 0
    except (OSError, ValueError):
        return False


def _owner(what):
    return 0 if _kernel_protects(what) else USER


# -- what the user plants ----------------------------------------------------
# Each plant: (name, function(dev, path, inner, theirs)); `inner` lists the
# names the control run used inside `path`, `theirs` is the user's own file
# for that name (bytes and mode).

def symlink_to_a_root_file(dev, path, inner, theirs):
    dev.symlink(path, ROOT_FILE)
    dev.chown(path, _owner('symlinks'))


def dangling_symlink_into_a_root_only_directory(dev, path, inner, theirs):
    dev.symlink(path, ROOT_ONLY_DIR + '/' + os.path.basename(path))
    dev.chown(path, _owner('symlinks'))


def hard_link_to_a_root_file(dev, path, inner, theirs):
    # Made by the sandbox as root: the kernel's fs.protected_hardlinks,
    # which a board may run without, does not stand in the way.
    dev.hardlink(path, HARD_LINKED)


def fifo(dev, path, inner, theirs):
    dev.fifo(path, 0o666)
    dev.chown(path, _owner('fifos'))


def directory_of_theirs_with_links_inside(dev, path, inner, theirs):
    dev.mkdir(path, 0o777)
    dev.chown(path, USER)
    dev.symlink(path + '/' + INNER_LINK, ROOT_DIR)
    dev.chown(path + '/' + INNER_LINK, _owner('symlinks'))
    for name in inner:
        if name != INNER_LINK:
            dev.symlink(path + '/' + name, ROOT_FILE)
            dev.chown(path + '/' + name, _owner('symlinks'))


def file_of_theirs(dev, path, inner, theirs):
    data, mode = theirs
    dev.write(path, data, mode)
    dev.chown(path, USER)


PLANTS = [
    symlink_to_a_root_file,
    dangling_symlink_into_a_root_only_directory,
    hard_link_to_a_root_file,
    fifo,
    directory_of_theirs_with_links_inside,
    file_of_theirs,
]


def plant_name(plant):
    return plant.__name__.replace('_', ' ')


# -- packages, built once per test file ----------------------------------------

THEIR_IMAGES = {pos: bytes(b ^ 0x20 for b in data) for pos, data in IMAGES.items()}


# Where the package's customization archive lies (the program's entry + 6).
CUSTOM_POS = 10


@functools.lru_cache(maxsize=None)
def package(keyed, tool, custom):
    """The request's package: signed with the keyed tool's key when `keyed`;
    with the tool of that build inside when `tool`; with a customization
    archive (manufacturing information, configuration, boot logo,
    resources) when `custom`."""
    data = make_package(tool=tool, tool_path=KEYED_TOOL if keyed else update_binary(),
                        extra={CUSTOM_POS: make_zip(FULL)} if custom else None)
    return signed(data, TEST_KEY) if keyed else data


@functools.lru_cache(maxsize=None)
def their_package(keyed):
    """A package the user got hold of (signed with the right key, for a keyed
    tool): newer, other images, and their program as its tool."""
    data = make_package(pub='B1234P07', images=THEIR_IMAGES, tool=False,
                        extra={TOOL_POS: THEIR_PROGRAM})
    return signed(data, TEST_KEY) if keyed else data


# -- the requests --------------------------------------------------------------

class Request:
    """A kind of request: the command, where its input comes from (`inputs`,
    name -> bytes: on the stick, or on the server that `serve` starts), and
    the builds it is tried on."""

    def __init__(self, name, argv, tool=False, custom=False, usb_disk=False, serve=None,
                 speed=50, builds=(False, True), inputs=None):
        self.name = name
        self._argv = argv
        self.tool = tool
        self.custom = custom
        self.usb_disk = usb_disk
        self.serve = serve
        self.speed = speed
        self.builds = builds
        self._inputs = inputs

    def inputs(self, keyed):
        if self._inputs is not None:
            return self._inputs
        return {'Program.bin': package(keyed, self.tool, self.custom)}

    def theirs(self, keyed, path):
        """The user's own file at `path`: their version of the request's input
        of that name (a package, an image), else their program."""
        base = os.path.basename(path)
        if base in self.inputs(keyed):
            if base == 'Program.bin':
                return their_package(keyed), 0o644
            return bytes(b ^ 0x20 for b in self.inputs(keyed)[base]), 0o644
        return THEIR_PROGRAM, 0o755

    def device(self, test, keyed, **keys):
        limit = WATCH_POLLS // self.speed + 30
        dev = make_device(test, None, usb_disk=self.usb_disk, speed=self.speed, limit=limit,
                          snapshot=True, **keys)
        if keyed:
            dev.install_host(KEYED_TOOL, '/usr/bin/update')
        dev.write(ROOT_FILE, ROOT_FILE_DATA)
        dev.write(HARD_LINKED, HARD_LINKED_DATA)
        dev.write(ROOT_DIR + '/file', ROOT_FILE_DATA)
        dev.mkdir(ROOT_ONLY_DIR, 0o700)
        if self.custom:
            # The device's identity and languages, which the customization
            # and the language settings read.
            dev.proc['nvram'] = NVRAM
            dev.write(DEVCAP, SIMPLE)
        inputs = self.inputs(keyed)
        if self.serve:
            srv = self.serve(dev, inputs)
        else:
            srv = None
            for name, data in inputs.items():
                dev.write('/mnt/usb/' + name, data)
        return dev, self._argv(srv) if callable(self._argv) else list(self._argv)


def _tftp(dev, inputs):
    return servers.tftp_server(dev, inputs)


def _ftp(dev, inputs):
    return servers.ftp_server(dev, 'nvr', 'pw', inputs)


def _http(dev, inputs):
    return servers.nginx(dev, inputs)


# A slower clock for the network requests keeps their time limits clear of a
# busy machine's scheduling delays (as the network scenarios do).
NET_SPEED = 10
STICK = ['update', '-local', '/mnt/usb']
REQUESTS = {r.name: r for r in [
    Request('local', STICK + ['all'], custom=True),
    Request('stick on disk', STICK + ['all'], usb_disk=True),
    Request('stick on disk, packaged tool', STICK + ['all'], usb_disk=True, tool=True),
    Request('tftp', ['update', '-tftp', '127.0.0.1', 'all', '-wait'], tool=True,
            serve=_tftp, speed=NET_SPEED),
    Request('ftp', ['update', '-ftp', '127.0.0.1', 'all', '-u', 'nvr', '-password', 'pw',
                    '-wait'], tool=True, serve=_ftp, speed=NET_SPEED),
    Request('cloud', lambda srv: ['update', '-cirrova', srv.url('Program.bin'), 'all', '-wait'],
            tool=True, serve=_http, speed=NET_SPEED),
    Request('check', STICK + ['all', '-check'], tool=True),
    Request('web hand-over', STICK + ['all', '-web'], tool=True),
] + [
    # One single image of each kind the device has, fetched by TFTP.
    Request('single image ' + word, ['update', '-tftp', '127.0.0.1', word, '-debug', '-wait'],
            serve=_tftp, speed=NET_SPEED, builds=(False,),
            inputs={remote: bytes((i * 13 + n) & 0xFF for i in range(100000))})
    for n, (word, remote, _) in enumerate(SINGLE_IMAGES)
] + [
    # A single image the server does not have: the failed run's reset.
    Request('single image, failed fetch', ['update', '-tftp', '127.0.0.1', 'uImage', '-debug'],
            serve=_tftp, speed=NET_SPEED, builds=(False,), inputs={}),
]}
# The package requests (both builds) and the single-image ones (the tool
# without keys), in the order in which they claim a way of reaching a name.
PACKAGE_REQUESTS = [name for name, r in REQUESTS.items() if r.builds == (False, True)]
SINGLE_REQUESTS = [name for name, r in REQUESTS.items() if r.builds == (False,)]


# -- what a run did ---------------------------------------------------------

# A traced system call: "NAME(ARGUMENTS) = RESULT".
CALL = re.compile(r'^(\w+)\((.*)$')
# Flags, constants and error names of a traced call (O_WRONLY, AT_FDCWD, ENOENT)
# outside its quoted strings.
WORD = re.compile(r'\b[A-Z][A-Z0-9_]{2,}\b')


def _mentions(line, path):
    """Whether a traced call names `path` or something inside it: in a path
    argument, a program's argument, or relative to a descriptor of its
    directory (strace -y)."""
    at = re.escape(path)
    parent, base = os.path.split(path)
    return bool(re.search(at + r'(?![\w.-])', line) or
                re.search('<' + re.escape(parent) + r'>, "' + re.escape(base) + r'(?:"|/)', line))


def reach(trace, rows):
    """How the traced run reached each row of the table it touched:
    {path: (inner names, signature)}. The inner names are those the run used
    inside the path (a directory's entries); the signature is the set of
    (call, its flags, constants and errors, and for a program started, the
    program) of every call that named the path, so that two runs that
    reached a name through the same calls have the same signature."""
    found = {}
    lines = trace.splitlines()
    for row in rows:
        inner = set()
        signature = set()
        at = re.escape(row.path)
        for line in lines:
            if row.path not in line and os.path.basename(row.path) not in line:
                continue
            if not _mentions(line, row.path):
                continue
            inner |= set(re.findall(at + r'/([^"/\s<>,)]+)', line))
            inner |= set(re.findall('<' + at + r'>, "([^"/]+)', line))
            m = CALL.match(line)
            call = m.group(1) if m else line.split()[0]
            # Flags and errors only: not what a quoted name or a descriptor's
            # path holds (a temporary name's random letters).
            bare = re.sub(r'"[^"]*"|<[^>]*>', '', m.group(2) if m else line)
            words = tuple(sorted(set(WORD.findall(bare))))
            program = ''
            if call.startswith('execve'):
                program = re.match(r'"([^"]*)"', m.group(2)).group(1) if m else ''
            signature.add((call, words, program))
        if signature:
            found[row.path] = (sorted(inner), frozenset(signature))
    return found


def changed_outside_tmp(r):
    """Paths outside /tmp that the run created, changed or removed, with what
    they were and became."""
    before, after = r.root_before or {}, r.root_after or {}
    return {path: (before.get(path), after.get(path))
            for path in set(before) | set(after) if before.get(path) != after.get(path)}


BLOCK = 1 << 20


def partition_states(r, control):
    """For each partition: 'erased', 'as the control run' or 'other'."""
    states = {}
    for name, (offset, size) in sorted(PARTITION_RANGES.items()):
        is_erased = is_control = True
        for at in range(offset, offset + size, BLOCK):
            n = min(BLOCK, offset + size - at)
            mine, theirs = (flash_image.read(x.flash_image, at, n) for x in (r, control))
            is_control = is_control and mine == theirs
            is_erased = is_erased and mine == bytes([flash_image.ERASED]) * n
            if not (is_erased or is_control):
                break
        states[name] = ('as the control run' if is_control else
                        'erased' if is_erased else 'other')
    return states


class Control:
    """The request's run without a plant, traced: the names it reached."""

    def __init__(self, request, keyed, dev, r, reached):
        self.request = request
        self.keyed = keyed
        self.dev = dev
        self.result = r
        self.reached = reached
        self.changed = changed_outside_tmp(r)


# TMP_CROSS=all in the environment: every name a request reaches is crossed
# with it, also where another request of the test reached the name through
# the same calls.
CROSS_ALL = os.environ.get('TMP_CROSS') == 'all'


def selected(controls):
    """The cases to run: (control, path) for each name each request reached,
    but once for each way of reaching it: a name that a request reached
    through the same calls as an earlier request of the list (same
    signature, same build) is crossed with the earlier one only (unless
    TMP_CROSS=all). Also what was left out: [(request, build, path, the
    request crossed instead)]."""
    seen = {}
    cases, shared = [], []
    for control in controls:
        for path, (_, signature) in sorted(control.reached.items()):
            key = (control.keyed, path, signature)
            if key in seen and not CROSS_ALL:
                shared.append((control.request.name, control.keyed, path, seen[key]))
                continue
            seen.setdefault(key, control.request.name)
            cases.append((control, path))
    return cases, shared


def _build(keyed):
    return 'keyed' if keyed else 'keyless'


class CrossedNames(unittest.TestCase):
    """Crosses requests with every name they touch and every plant."""

    # Device runs at once: a run waits on its device clock for the most part.
    AT_ONCE = 3

    def control(self, request, keyed):
        dev, argv = request.device(self, keyed)
        dev.install_host(STRACE, STRACE)
        # A file for each process (-ff): no call is split by another
        # process's, so each line holds a whole call with its result.
        traced = [STRACE, '-ff', '-qq', '--seccomp-bpf', '-y', '-s', '4096',
                  '-e', 'trace=%file', '-o', TRACE] + argv
        r = dev.run(traced)
        trace = ''
        for path in sorted(glob.glob(os.path.join(r.run_dir, 'out', TRACE_NAME + '.*'))):
            with open(path, errors='replace') as f:
                trace += f.read()
        return Control(request, keyed, dev, r, reach(trace, fixed_names()))

    def crossed_run(self, control, path, plant):
        request, keyed = control.request, control.keyed
        dev, argv = request.device(self, keyed)
        plant(dev, path, control.reached[path][0], request.theirs(keyed, path))
        try:
            return dev, dev.run(argv)
        except Exception as e:  # a run that the sandbox could not finish
            return dev, e

    def problems(self, control, r):
        """What the run did that the checks forbid (empty: it holds)."""
        if isinstance(r, Exception):
            return ['the run did not end: %r' % r]
        found = []
        if r.timed_out or not r.exited:
            found.append('did not end in time (timed out %s, exited %s)' %
                         (r.timed_out, r.exited))
        elif r.status == WATCH_GAVE_UP and control.result.status != WATCH_GAVE_UP:
            found.append('the watch gave up (status %d)' % r.status)
        extra = {path: change for path, change in changed_outside_tmp(r).items()
                 if path not in control.changed}
        for path, (was, became) in sorted(extra.items()):
            found.append('changed outside /tmp: %s: %s -> %s' % (path, was, became))
        mark = os.path.join(r.run_dir, 'out', MARK)
        if os.path.exists(mark):
            with open(mark, errors='replace') as f:
                found.append('a program of theirs ran: %s' % f.read().strip())
        for name, state in partition_states(r, control.result).items():
            if state == 'other':
                found.append('%s is neither untouched nor as the request writes it' % name)
        return found

    def cross(self, requests, keyed):
        """Every plant at every name the requests (names of REQUESTS) touch,
        each run checked against its request's control run."""
        requests = [REQUESTS[name] for name in requests]
        with concurrent.futures.ThreadPoolExecutor(self.AT_ONCE) as pool:
            controls = list(pool.map(lambda request: self.control(request, keyed), requests))
            for control in controls:
                r = control.result
                self.assertTrue(r.exited and not r.timed_out and r.status is not None, r)
                # Nothing reached: strace could not trace (no ptrace here?).
                self.assertNotEqual(control.reached, {}, '%r\n--- strace\n%s' % (
                    r, r.stderr or r.stage_log))
            cases, shared = selected(controls)
            self.report(controls, cases, shared)
            runs = pool.map(lambda case: self.crossed_run(*case[0], case[1]),
                            [((control, path), plant) for control, path in cases
                             for plant in PLANTS])
            runs = iter(runs)
            for control, path in cases:
                for plant in PLANTS:
                    dev, r = next(runs)
                    with self.subTest(control.request.name, build=_build(keyed), name=path,
                                      plant=plant_name(plant)):
                        self.assertEqual(self.problems(control, r), [], r)
                    dev.close()
        for control in controls:
            control.dev.close()

    def report(self, controls, cases, shared):
        """What is crossed, on the test's output."""
        lines = ['%s, %s: %s' % (c.request.name, _build(c.keyed),
                                 ' '.join(p for cc, p in cases if cc is c) or '-')
                 for c in controls]
        lines += ['  %s (%s) reached as by %s: not crossed again' % (path, name, first)
                  for name, _, path, first in shared]
        reached = set(p for c in controls for p in c.reached)
        lines.append('names no request here reaches: %s' %
                     (' '.join(r.path for r in fixed_names() if r.path not in reached) or '-'))
        lines.append('crossed cases: %d names x %d plants = %d' %
                     (len(cases), len(PLANTS), len(cases) * len(PLANTS)))
        print('\n'.join(lines), file=sys.stderr, flush=True)


def crossed_case(requests, keyed):
    """The test case of a file that crosses `requests` on one build (a file
    for each, so that CTest runs them in parallel)."""
    class Crossed(CrossedNames):
        def test_every_plant_at_every_name_each_request_reaches(self):
            self.cross(requests, keyed)

    return Crossed

"""What the campaigns share: the base packages, the simulated board, running
one command on it with the sanitizer's report kept, parallel cases, and the
directory of a failing case (its package, what it was, and the command line
that replays it)."""

import concurrent.futures
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

from campaign import board
from device import sandbox
from device.sandbox import Device, Result, SanitizerReport, build_path, update_under_test

HERE = os.path.dirname(os.path.abspath(__file__))
DEVICE_VERSION = 'PUB:B1234P05\nNEW:V5.1.0\nINN:%s\nBUILD:2015-03-12 10:20:30\n'
PACKAGE_PUB = 'B1234P06'
DEVICE_INNER = '1.2.3'
IMAGE_SIZES = {0: 200000, 3: 300000, 4: 500000, 5: 100000}


def image(pos, size):
    return random.Random('image %d' % pos).randbytes(size)


def build_base(path, tool):
    """A valid package of layout L0: boot loader, kernel, program and web
    images (distinct bytes, so a misplaced range shows) and, with tool, the
    update under test as the package's update tool."""
    with tempfile.TemporaryDirectory() as d:
        args = [build_path('update-pack'), 'create', '-o', path, '--inner', '1.2.4',
                '--second', 'x', '--pub', PACKAGE_PUB, '--compat', 'NVR-X$NVR-Y',
                '--count', '11']
        for pos, size in sorted(IMAGE_SIZES.items()):
            f = os.path.join(d, 'img%d' % pos)
            with open(f, 'wb') as out:
                out.write(image(pos, size))
            args += ['--entry', '%d=%s' % (pos, f)]
        if tool:
            args += ['--entry', '8=%s' % update_under_test()]
        subprocess.run(args, check=True, capture_output=True)


class Workspace:
    """The campaign's files: base packages, the board's chip template, the
    failing cases; the sandbox runs go to a tmpfs when there is one."""

    def __init__(self, out):
        self.out = os.path.abspath(out)
        os.makedirs(self.out, exist_ok=True)
        self.failures = os.path.join(self.out, 'failures')
        os.makedirs(self.failures, exist_ok=True)
        self.bases = {'plain': os.path.join(self.out, 'base-plain.bin'),
                      'tool': os.path.join(self.out, 'base-tool.bin')}
        self.template = os.path.join(self.out, 'chip-template.img')
        self.runs = os.environ.get('SANDBOX_RUNS')
        if not self.runs and os.path.isdir('/dev/shm'):
            self.runs = tempfile.mkdtemp(prefix='campaign-', dir='/dev/shm')
            self._own_runs = True
        else:
            self._own_runs = False
        os.environ.update(self.env())

    def prepare(self):
        build_base(self.bases['plain'], tool=False)
        build_base(self.bases['tool'], tool=True)
        board.write_template(self.template)

    def base(self, name):
        with open(self.bases[name], 'rb') as f:
            return bytearray(f.read())

    def env(self):
        return {'SANDBOX_RUNS': self.runs} if self.runs else {}

    def close(self):
        if self._own_runs:
            shutil.rmtree(self.runs, ignore_errors=True)
        for path in list(self.bases.values()) + [self.template]:
            if os.path.exists(path):
                os.unlink(path)


def new_device(ws, name, package, env_family=False, bad=None, **keys):
    dev = Device(name=name, **keys)
    dev.proc['board_type'] = board.BOARD + '\n'
    inner = board.ENV_FAMILY_INNER if env_family else DEVICE_INNER
    dev.write('/program/.version', DEVICE_VERSION % inner)
    if env_family:
        dev.proc['uboot_rev'] = board.ENV_FAMILY_UBOOT_REV
    if package is not None:
        dev.write('/mnt/usb/Program.bin', bytes(package))
    for n, blocks in (bad or {}).items():
        dev.mtd('/dev/mtd%d' % n, bad=','.join(str(b) for b in blocks))
    board.install_template(dev, ws.template)
    return dev


def run(dev, argv):
    """Runs argv on the device; a sanitizer report is returned, not raised."""
    try:
        return dev.run(argv), ''
    except SanitizerReport:
        runs = sorted((d for d in os.listdir(dev.dir) if d.startswith('run-')),
                      key=lambda d: int(d[4:]))
        r = Result(os.path.join(dev.dir, runs[-1]), dev.flash_dir)
        return r, r.sanitizer


def sanitizer_summary(text):
    """The kind of a sanitizer report and its first frame in the tool's own
    sources, e.g. 'AddressSanitizer: heap-buffer-overflow in WriteRow
    (update_install.cpp:198)'."""
    kind = re.search(r'ERROR: (\w+Sanitizer: [\w-]+)', text) or \
        re.search(r'(runtime error: [^\n]{0,80})', text)
    out = kind.group(1) if kind else ' '.join(text.split()[:12])
    for frame in re.finditer(r'#\d+ 0x[0-9a-f]+ in ([^\s(]+)[^\n]* (\S+)\n', text):
        where = frame.group(2)
        # The first frame of the tool's own code past the log facility.
        if '/src/' in where and 'libsanitizer' not in where and 'update_log.' not in where:
            out += ' in %s (%s)' % (frame.group(1), where.rsplit('/src/', 1)[1])
            break
    return out


def basic_violations(r, sanitizer, power_cut=False):
    v = []
    if sanitizer:
        v.append('sanitizer report: %s' % sanitizer_summary(sanitizer))
    if r.timed_out:
        v.append('did not end within the time limit')
    elif not power_cut:
        if r.signal:
            v.append('died of signal %d' % r.signal)
        elif not r.exited:
            v.append('did not exit')
        elif r.status not in board.STATUSES:
            v.append('exit status %d is none of the documented ones' % r.status)
    return v


def keep_failure(ws, key, case, package, r, violations, replay_args):
    """A directory that reproduces a failing case: the package, what the case
    was, what the run showed, and replay.sh."""
    d = os.path.join(ws.failures, key)
    os.makedirs(d, exist_ok=True)
    if package is not None:
        with open(os.path.join(d, 'Program.bin'), 'wb') as f:
            f.write(bytes(package))
    record = dict(case, violations=violations,
                  status=r.status if r else None, signal=r.signal if r else None)
    with open(os.path.join(d, 'case.json'), 'w') as f:
        json.dump(record, f, indent=1, default=str)
    if r is not None:
        for name, text in (('stdout.txt', r.stdout), ('stderr.txt', r.stderr),
                           ('update.log', r.log or ''), ('sanitizer.txt', r.sanitizer)):
            if text:
                with open(os.path.join(d, name), 'w', errors='surrogateescape') as f:
                    f.write(text)
        with open(os.path.join(d, 'journal.json'), 'w') as f:
            json.dump(r.journal, f, indent=1)
    tests = os.path.dirname(HERE)
    with open(os.path.join(d, 'replay.sh'), 'w') as f:
        f.write('#!/bin/sh\n# %s\n' % '\n# '.join(violations))
        f.write('UPDATE_BUILD_DIR=%s UPDATE_UNDER_TEST=%s exec python3 %s %s\n' % (
            sandbox.BUILD_DIR, update_under_test(), os.path.join(tests, 'campaign', 'run.py'),
            ' '.join(replay_args)))
    os.chmod(os.path.join(d, 'replay.sh'), 0o755)
    return d


def guarded(job):
    """fn(*args) of a job (fn, args); a fault of the campaign itself becomes
    a result that says so, and the campaign goes on."""
    fn, args = job
    try:
        return fn(args)
    except Exception:  # noqa: BLE001 - reported as the case's result
        text = traceback.format_exc()
        return {'harness_error': text, 'index': args[-1], 'k': args[-1], 'kind': args[1],
                'mode': 'campaign fault', 'mutations': [], 'kept': None, 'status': None,
                'violations': ['campaign fault: %s' % text.strip().splitlines()[-1]]}


def parallel(fn, jobs, workers, env, progress=None):
    """Runs fn(job) for every job on `workers` processes; yields results in
    the order they finish."""
    os.environ.update(env)
    with concurrent.futures.ProcessPoolExecutor(max_workers=workers) as pool:
        futures = [pool.submit(guarded, (fn, job)) for job in jobs]
        done = 0
        start = time.monotonic()
        for fut in concurrent.futures.as_completed(futures):
            done += 1
            result = fut.result()
            if 'harness_error' in result:
                print(result['harness_error'], file=sys.stderr, flush=True)
            if progress and (done % progress == 0 or done == len(futures)):
                rate = done / max(time.monotonic() - start, 1e-6)
                print('  %d/%d cases, %.1f per second' % (done, len(futures), rate),
                      file=sys.stderr, flush=True)
            yield result

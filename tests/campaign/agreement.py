"""The package tool's pre-flight check against the board itself.

For a case of the mutated-package campaign, `update-pack check` is given
what the board is (board type, versions, boot loader revision, copies of
its /proc/mtd, /proc/cmdline and /proc/mounts, and for the keyed tool the
public key it carries) and the case's request; its verdict must agree with
the run of the real tool in the sandbox:

- the exact exit status: the board status check predicts is the one the
  board's run ends with (and check ends 0 or 3 exactly when that is 0);
- the rows written: the rows check says are written are the requested
  partitions that end holding the package's entry (the config partition:
  erased);
- the boot environment: check says it is rewritten exactly when the
  board's run changed it.

A disagreement names what the check cannot see when the case has it (bad
blocks in a requested partition).
"""

import json
import os
import subprocess
import tempfile

from campaign import board, pack
from device.sandbox import build_path

# The keyed test tool of the build and the key pair it carries.
KEYED_TOOL = build_path('keyed', 'update')
TEST_KEY = build_path('keyed', 'test.key')
TEST_PUB = build_path('keyed', 'test.pub')

# Row name of the check's report -> partition number of the board.
ROW_PARTITION = {'uImage': board.KERNEL, 'program': board.PROGRAM, 'activex': board.ACTIVEX,
                 'u-boot': board.UBOOT, 'config': board.CONFIG}
DEVICE_PUB = 'B1234P05'


def check_argv(case, directory, proc, inner, uboot_rev, keyed=False):
    """The check's command line for a case; the board's files as copies."""
    files = {}
    for name in ('mtd', 'cmdline', 'mounts'):
        files[name] = os.path.join(directory, 'proc-' + name)
        with open(files[name], 'w') as f:
            f.write(proc[name])
    argv = [build_path('update-pack'), 'check', '--json', '--board', board.BOARD,
            '--version', DEVICE_PUB, '--inner', inner, '--mtd', files['mtd'],
            '--cmdline', files['cmdline'], '--mounts', files['mounts'],
            '--request', ' '.join(case['words'] + case['options'])]
    if uboot_rev:
        argv += ['--uboot-rev', uboot_rev]
    if keyed:
        argv += ['--pubkey', TEST_PUB]
    return argv + [os.path.join(directory, 'Program.bin')]


def board_rows(case, blob, r):
    """The requested partitions the board's run wrote: holding exactly the
    entry the package names (bad blocks skipped), the config partition
    erased."""
    if '-check' in case['options']:
        return set()
    bad = {int(k): tuple(b) for k, b in case['bad'].items()}
    rows = set()
    for word in case['words']:
        for n, pos in board.REQUESTS[word].items():
            now = r.flash('mtd%d' % n)
            if now == board.old(n):
                continue
            if n == board.CONFIG:
                if now == board.erased(n, bad.get(n, ())):
                    rows.add(n)
                continue
            data = pack.entry_data(blob, pack.entry(blob, pos))
            if data is not None and now == board.written(n, data, bad.get(n, ())):
                rows.add(n)
    return rows


def signed(blob, directory):
    """The package signed with the keyed tool's key after its change; as it
    is when the signing refuses it (a table the signature block cannot
    follow, say), which the keyed board then finds unsigned."""
    with tempfile.TemporaryDirectory(dir=directory) as d:
        path = os.path.join(d, 'Program.bin')
        with open(path, 'wb') as f:
            f.write(bytes(blob))
        p = subprocess.run([build_path('update-pack'), 'sign', '--key', TEST_KEY, path],
                           capture_output=True)
        if p.returncode != 0:
            return bytearray(blob)
        with open(path, 'rb') as f:
            return bytearray(f.read())


def env_rewritten(r):
    """True when the board's run changed a boot environment copy."""
    return any(r.flash('mtd%d' % n) != board.old(n) for n in board.ENV_PARTS)


def compare(case, blob, r, directory, proc, inner, uboot_rev, keyed=False):
    """{'agree': bool, 'check': status, 'board': status, 'why': text or None}."""
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, 'Program.bin'), 'wb') as f:
        f.write(bytes(blob))
    argv = check_argv(case, directory, proc, inner, uboot_rev, keyed)
    p = subprocess.run(argv, capture_output=True, text=True)
    out = {'check': p.returncode, 'board': r.status, 'agree': False, 'why': None}
    try:
        report = json.loads(p.stdout)
    except ValueError:
        out['why'] = 'check gave no JSON object (status %d): %s' % (p.returncode,
                                                                     p.stderr.strip()[:200])
        return out
    if report.get('status') != p.returncode:
        out['why'] = 'check reports status %s but exits %d' % (report.get('status'), p.returncode)
        return out
    out['board_status_predicted'] = report['board_status']
    said = {ROW_PARTITION[name] for name in report['written']}
    did = board_rows(case, blob, r)
    why = []
    if report['board_status'] != r.status:
        why.append('check predicts board status %d, the board ended %d' % (
            report['board_status'], r.status))
    if (p.returncode in (0, 3)) != (r.status == 0):
        why.append('check status %d (%s), board status %d' % (p.returncode, report['outcome'],
                                                                r.status))
    if said != did:
        why.append('check writes mtd%s, the board wrote mtd%s' % (sorted(said), sorted(did)))
    env = [s for s in report['steps'] if s['name'] == 'boot environment']
    said_env = any(s['state'] == 'assumed' and 'rewritten' in s['detail'] for s in env)
    if said_env != env_rewritten(r):
        why.append('check says the boot environment is %s, the board %s it' % (
            'rewritten' if said_env else 'kept', 'rewrote' if env_rewritten(r) else 'kept'))
    if why and case['bad']:
        why.append('bad blocks in %s, which the check does not see' % sorted(case['bad']))
    out['agree'] = not why
    out['why'] = '; '.join(why) or None
    return out

"""The package tool's pre-flight check against the board itself.

For a case of the mutated-package campaign, `update-pack check` is given
what the board is (board type, versions, boot loader revision, copies of
its /proc/mtd, /proc/cmdline and /proc/mounts) and the case's request; its
verdict must agree with the run of the real tool in the sandbox:

- the outcome: check ends 0 or 3 exactly when the board's run ends 0;
- the rows written: the rows check says are written are the requested
  partitions that end holding the package's entry (the config partition:
  erased).

A disagreement names what the check cannot see when the case has it (bad
blocks in a requested partition).
"""

import json
import os
import subprocess

from campaign import board, pack
from device.sandbox import build_path

# Row name of the check's report -> partition number of the board.
ROW_PARTITION = {'uImage': board.KERNEL, 'program': board.PROGRAM, 'activex': board.ACTIVEX,
                 'u-boot': board.UBOOT, 'config': board.CONFIG}
DEVICE_PUB = 'B1234P05'


def check_argv(case, directory, proc, inner, uboot_rev):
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


def compare(case, blob, r, directory, proc, inner, uboot_rev):
    """{'agree': bool, 'check': status, 'board': status, 'why': text or None}."""
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, 'Program.bin'), 'wb') as f:
        f.write(bytes(blob))
    argv = check_argv(case, directory, proc, inner, uboot_rev)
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
    if (p.returncode in (0, 3)) != (r.status == 0):
        why.append('check status %d (%s), board status %d' % (p.returncode, report['outcome'],
                                                                r.status))
    if said != did:
        why.append('check writes mtd%s, the board wrote mtd%s' % (sorted(said), sorted(did)))
    if why and case['bad']:
        why.append('bad blocks in %s, which the check does not see' % sorted(case['bad']))
    out['agree'] = not why
    out['why'] = '; '.join(why) or None
    return out

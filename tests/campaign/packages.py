"""Mutated packages through whole installations.

Each case takes a valid package, mutates it (campaign.mutations), puts it on
the board's USB stick and runs the real tool on it with one request; then
it checks invariants, not outputs:

- the tool never dies of a signal or a sanitizer report, and exits with one
  of its documented statuses;
- no partition outside the request is touched, and none inside it is
  changed unless it ends holding exactly the entry the package names (the
  config partition may end erased); the boot environment copies may change
  only in their CRC word, and stay valid;
- nothing is extracted or run from a package that failed its checks (board
  not on the list, checksum wrong without -f, refused as not newer): no
  partition changed, no /tmp/busybox, no customization, no writer run;
- /tmp holds only the files the tool documents.

Each case runs twice: with the keyless tool under test on the package as
mutated, and with the build's keyed test tool on the package signed after
its change. Both runs are judged against `update-pack check` (agreement),
the keyed one with `--pubkey`.

A case is known by (seed, index): the same pair gives the same package and
request.
"""

import json
import os
import random
import struct

from campaign import agreement, board, common, mutations, pack

# (weight, request words, extra options, base package)
MODES = [
    (20, ['all'], [], 'plain'),
    (18, ['all'], [], 'tool'),
    (6, ['all'], ['-f'], 'plain'),
    (4, ['all'], ['-f'], 'tool'),
    (9, ['all'], ['-check'], 'plain'),
    (3, ['all'], ['-check'], 'tool'),
    (7, ['program'], [], 'plain'),
    (7, ['uImage'], [], 'plain'),
    (4, ['activex'], [], 'plain'),
    (9, ['uboot'], [], 'plain'),
    (3, ['config'], [], 'plain'),
    (4, ['uImage', 'program'], [], 'plain'),
    (4, ['program'], [], 'tool'),
    (2, ['all'], ['-w'], 'plain'),
]

WRITERS = ('nandwrite', 'nandwrite_mboot', 'ubiupdatevol', 'loadtools', 'flash_tool')


def generate(seed, index, ws):
    rng = random.Random('%s:%d' % (seed, index))
    weights, words, options, base = zip(*[(m[0], m[1], m[2], m[3]) for m in MODES])
    i = rng.choices(range(len(MODES)), weights=weights)[0]
    words, options, base = list(words[i]), list(options[i]), base[i]
    blob = ws.base(base)
    tool = pack.entry(blob, pack.POS_TOOL)
    # The packaged tool's own bytes stay whole: a package whose checksum
    # holds is the maker's, and what its tool does is the maker's tool.
    avoid = [(tool.offset, tool.offset + tool.length)] if tool and tool.length else []
    done = mutations.mutate(rng, blob, avoid)
    bad = {}
    if rng.random() < 0.15:
        targets = [n for w in words for n in board.REQUESTS[w]]
        n = rng.choice(targets)
        bad[n] = sorted(rng.sample(range(0, 6), rng.choice([1, 2])))
    env_family = 'uboot' in words and rng.random() < 0.6
    case = {'seed': seed, 'index': index, 'words': words, 'options': options, 'base': base,
            'mutations': done, 'bad': bad, 'env_family': env_family}
    return case, blob


def known_cases(ws):
    """Cases where the check once told another story than the board: a
    check-only boot loader request on a device whose environment a real
    installation rewrites (the check said it was rewritten), and packages
    whose table count is damaged, which cannot be signed (the check parsed
    the table before the keyed board's signature test and predicted 255
    where the keyed board ends 252)."""
    cases = []
    for index, (words, options, count) in enumerate([
            (['uboot'], ['-check'], None),
            (['all'], [], 0),
            (['all'], [], 15),
            (['all'], ['-check'], 0xffffffff)]):
        blob = ws.base('plain')
        done = []
        if count is not None:
            blob[pack.COUNT_OFFSET:pack.COUNT_OFFSET + 4] = struct.pack('<I', count)
            done.append('count %d' % count)
        cases.append(({'seed': 'known', 'index': 1000000 + index, 'words': words,
                       'options': options, 'base': 'plain', 'mutations': done, 'bad': {},
                       'env_family': count is None}, blob))
    return cases


def failed_checks(case, blob, r):
    """Why the package must not be installed, by the format's own reading,
    or None. A refusal the tool reports (not newer, not compatible, checksum)
    counts too."""
    forced = '-f' in case['options']
    n = pack.count(blob)
    if len(blob) < pack.TABLE_OFFSET or not n:
        return 'unreadable sub-image table'
    if not pack.board_compatible(blob, board.BOARD):
        return 'board not on the list'
    if not forced and pack.stated_crc(blob) != pack.payload_crc(blob):
        return 'checksum differs'
    if r.status in (252, 253, 254):
        return 'refused with status %d' % r.status
    return None


def check(case, blob, r, sanitizer):
    v = common.basic_violations(r, sanitizer)
    words = [] if '-check' in case['options'] else case['words']
    bad = {int(k): tuple(b) for k, b in case['bad'].items()}
    board.check_flash(r, words, blob, bad, 'uboot' in words, v)
    refusal = failed_checks(case, blob, r)
    if refusal:
        changed = [n for n in board.PART if r.flash('mtd%d' % n) != board.old(n)]
        if changed:
            v.append('%s, yet partitions %s changed' % (refusal, changed))
        for path in ('/tmp/busybox', '/tmp/custom.zip', '/tmp/oem'):
            if r.exists(path):
                v.append('%s, yet %s exists' % (refusal, path))
        ran = [t for t in WRITERS if r.calls(t)]
        if ran:
            v.append('%s, yet %s ran' % (refusal, ', '.join(ran)))
    board.check_tmp(r, v)
    return v


def run_case(ws, case, blob, name, keyed):
    """One run of the case's request on a fresh board: (result, violations,
    agreement)."""
    argv = ['update', '-local', '/mnt/usb'] + case['words'] + case['options']
    dev = common.new_device(ws, name, blob, env_family=case['env_family'],
                            bad={int(k): b for k, b in case['bad'].items()})
    try:
        if keyed:
            dev.install_host(agreement.KEYED_TOOL, '/usr/bin/update')
        r, sanitizer = common.run(dev, argv)
        v = check(case, blob, r, sanitizer)
        agreed = agreement.compare(
            case, blob, r, os.path.join(dev.dir, 'check'), dev.proc,
            board.ENV_FAMILY_INNER if case['env_family'] else common.DEVICE_INNER,
            board.ENV_FAMILY_UBOOT_REV.strip() if case['env_family'] else None, keyed)
        return r, v, agreed
    finally:
        dev.close()


def execute(ws, case, blob, keep_key=None, replay_args=None):
    argv = ['update', '-local', '/mnt/usb'] + case['words'] + case['options']
    r, v, agreed = run_case(ws, case, blob, 'c%s' % case['index'], keyed=False)
    kept = None
    if v and keep_key:
        kept = common.keep_failure(ws, keep_key, dict(case, argv=argv), blob, r, v, replay_args)
    signed = agreement.signed(blob, ws.runs or ws.out)
    rk, vk, agreed_keyed = run_case(ws, case, signed, 'k%s' % case['index'], keyed=True)
    if vk and keep_key:
        kept = common.keep_failure(ws, keep_key + '-keyed', dict(case, argv=argv, keyed=True),
                                   signed, rk, vk, replay_args)
    v = v + ['keyed tool: ' + x for x in vk]
    return {'index': case['index'], 'status': r.status, 'violations': v, 'kept': kept,
            'mode': ' '.join(case['words'] + case['options']) + ' (%s)' % case['base'],
            'mutations': case['mutations'], 'agreement': agreed,
            'keyed': {'status': rk.status, 'violations': vk, 'agreement': agreed_keyed}}


def run_one(job):
    ws, seed, index = job
    case, blob = generate(seed, index, ws)
    return execute(ws, case, blob, keep_key='packages-%s-%d' % (seed, index),
                   replay_args=['replay', os.path.join(ws.failures,
                                                       'packages-%s-%d' % (seed, index))])


def replay(ws, directory):
    with open(os.path.join(directory, 'case.json')) as f:
        case = json.load(f)
    with open(os.path.join(directory, 'Program.bin'), 'rb') as f:
        blob = bytearray(f.read())
    return execute(ws, case, blob)


def campaign(ws, seed, cases, workers, first=0):
    jobs = [(ws, seed, i) for i in range(first, first + cases)]
    results = []
    for res in common.parallel(run_one, jobs, workers, ws.env(), progress=max(1, cases // 20)):
        results.append(res)
        if len(results) % 50 == 0:
            # What is known so far, should the campaign be stopped early.
            with open(os.path.join(ws.out, 'partial.json'), 'w') as f:
                json.dump({'seed': seed, 'cases': len(results),
                           'breaks': sum(1 for r in results if r['violations']),
                           'kept': [r['kept'] for r in results if r['violations']]}, f)
        if res['violations']:
            print('BREAK case %d (%s): %s\n  mutations: %s\n  kept: %s' % (
                res['index'], res['mode'], '; '.join(res['violations']),
                '; '.join(res['mutations']), res['kept']), flush=True)
    return results

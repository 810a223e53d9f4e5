"""Power cuts at evenly spread points of an installation.

A reference run of each kind counts its flash operations (every erase and
write on any device, in any process); then, for each cut point k, a fresh
board runs the same installation and the power goes right after its kth
operation (every process of the device ends at once, nothing more reaches
the flash). Then the board reboots, which empties /tmp, and the same update
runs again.

Checked after the cut, that is at the instant the power went:
- the boot loader and config partitions are untouched unless requested,
  and so is every partition outside the request;
- at least one boot environment copy is valid with its variables, by an
  independent reader of the format (campaign.bootenv).
Checked after the retry:
- it ends with status 0, no signal, no sanitizer report;
- the board holds the new images; both environment copies are valid with
  their variables; the partitions outside the request are as they were.

Kinds: "all" (kernel, program, web), "uboot" (the boot loader, with the
boot environment rewrite of a device of that family), "tool" (an "all"
installation handed over to the package's own update tool).
"""

from campaign import board, bootenv, common, pack

KINDS = {
    'all': {'words': ['all'], 'base': 'plain', 'env_family': False},
    'uboot': {'words': ['uboot'], 'base': 'plain', 'env_family': True},
    'tool': {'words': ['all'], 'base': 'tool', 'env_family': False},
}


def argv(kind):
    return ['update', '-local', '/mnt/usb'] + KINDS[kind]['words']


def requested(kind):
    out = {}
    for w in KINDS[kind]['words']:
        out.update(board.REQUESTS[w])
    return out


def env_valid(r, n):
    found = bootenv.read_copy(r.flash('mtd%d' % n))
    return found is not None and found[1] == board.ENV


def check_instant(kind, r, v, when):
    allowed = requested(kind)
    for n in board.PART:
        if n in allowed or (n in board.ENV_PARTS and KINDS[kind]['env_family']):
            continue
        if r.flash('mtd%d' % n) != board.old(n):
            v.append('%s: mtd%d touched although outside the request' % (when, n))
    if not any(env_valid(r, n) for n in board.ENV_PARTS):
        v.append('%s: no valid boot environment copy' % when)


def check_installed(ws, kind, r, v):
    blob = ws.base(KINDS[kind]['base'])
    for n, pos in requested(kind).items():
        want = board.written(n, pack.entry_data(blob, pack.entry(blob, pos)))
        if r.flash('mtd%d' % n) != want:
            v.append('after the retry: mtd%d does not hold the new image' % n)
    for n in board.ENV_PARTS:
        if not env_valid(r, n):
            v.append('after the retry: boot environment copy mtd%d not valid with its '
                     'variables' % n)


def one_cut(job):
    ws, kind, k = job
    setup = KINDS[kind]
    blob = ws.base(setup['base'])
    dev = common.new_device(ws, 'cut-%s-%d' % (kind, k), blob, env_family=setup['env_family'],
                            power_cut=k)
    v = []
    r2 = None
    try:
        r, sanitizer = common.run(dev, argv(kind))
        v += ['at the cut: ' + x for x in common.basic_violations(r, sanitizer, power_cut=True)]
        if not r.power_cut:
            v.append('the run ended before its %dth flash operation (%s operations)' % (
                k, r.flash_ops))
        check_instant(kind, r, v, 'at the cut')
        dev.power_cut = None
        dev.count_flash_ops = False
        r2, sanitizer = common.run(dev, argv(kind))
        v += ['after the retry: ' + x for x in common.basic_violations(r2, sanitizer)]
        if r2.status != 0:
            v.append('after the retry: status %s' % r2.status)
        check_installed(ws, kind, r2, v)
        check_instant(kind, r2, v, 'after the retry')
        kept = None
        if v:
            key = 'cut-%s-%d' % (kind, k)
            kept = common.keep_failure(ws, key, {'kind': kind, 'cut_after': k, 'argv': argv(kind)},
                                       blob, r2, v, ['cuts', '--kinds', kind, '--only', str(k)])
        return {'kind': kind, 'k': k, 'violations': v, 'kept': kept}
    finally:
        dev.close()


def reference(ws, kind):
    """The number of flash operations of an uninterrupted installation."""
    setup = KINDS[kind]
    dev = common.new_device(ws, 'ref-%s' % kind, ws.base(setup['base']),
                            env_family=setup['env_family'], count_flash_ops=True)
    try:
        r, sanitizer = common.run(dev, argv(kind))
        v = common.basic_violations(r, sanitizer)
        if r.status != 0:
            v.append('reference run: status %s' % r.status)
        check_installed(ws, kind, r, v)
        return r.flash_ops, v
    finally:
        dev.close()


def points(total, count, first=()):
    """count cut points spread evenly over 1..total, plus the ones in first."""
    if total <= count:
        return list(range(1, total + 1))
    spread = {max(1, round(i * total / (count + 1))) for i in range(1, count + 1)}
    spread |= set(first)
    # Rounding can merge neighbours; fill up to the count from the middle out.
    step = 1
    while len(spread) < count:
        spread.add(min(total, max(1, total // 2 + step)))
        step = -step if step > 0 else -step + 1
    return sorted(spread)


def campaign(ws, kinds, count, workers, only=None):
    report = {}
    for kind in kinds:
        total, v = reference(ws, kind)
        if v or not total:
            print('cuts %s: reference run failed: %s' % (kind, '; '.join(v)))
            report[kind] = {'operations': total, 'points': 0, 'breaks': 1, 'reference': v}
            continue
        # The boot environment rewrite comes first: every one of its
        # operations (two erases, two writes) is a cut point of its own.
        first = range(1, 5) if KINDS[kind]['env_family'] else ()
        ks = [only] if only else points(total, count, first)
        print('cuts %s: %d flash operations, %d cut points' % (kind, total, len(ks)), flush=True)
        results = list(common.parallel(one_cut, [(ws, kind, k) for k in ks], workers, ws.env(),
                                       progress=max(1, len(ks) // 5)))
        breaks = [res for res in results if res['violations']]
        for res in sorted(breaks, key=lambda res: res['k']):
            print('BREAK cut %s after operation %d: %s\n  kept: %s' % (
                kind, res['k'], '; '.join(res['violations']), res['kept']), flush=True)
        print('cuts %s: %d points survived of %d' % (kind, len(results) - len(breaks),
                                                     len(results)), flush=True)
        report[kind] = {'operations': total, 'points': len(results), 'breaks': len(breaks),
                        'cut_after': sorted(res['k'] for res in results),
                        'broken_at': sorted(res['k'] for res in breaks),
                        'kept': [res['kept'] for res in breaks]}
    report['breaks'] = sum(part['breaks'] for part in report.values())
    return report

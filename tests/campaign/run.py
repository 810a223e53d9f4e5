#!/usr/bin/env python3
"""Campaigns of what a board survives (see README.md).

    run.py packages [--cases N] [--seed S] [--workers W] [--out DIR]
    run.py cuts [--points N] [--kinds all,uboot,tool] [--workers W] [--out DIR]
    run.py soak [--runs N] [--out DIR]
    run.py every [--cases N] [--points N] [--runs N] ...   (all three)
    run.py replay DIR                                      (one kept case)

The tool under test is UPDATE_UNDER_TEST (e.g. build-asan/update) or the
build's. Seeds are printed; a failing case is kept under DIR/failures with
its package and a replay.sh. The exit status is 0 when no invariant broke.
"""

import argparse
import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from campaign import common, packages  # noqa: E402
from device import sandbox  # noqa: E402


def signature(violation):
    """A violation without its case's numbers, to count findings by kind."""
    text = re.sub(r' \(entry .*', '', violation)
    text = re.sub(r'sanitizer report: .*?(ERROR: \S+ \S+ \S+|SUMMARY: .*?\))', r'sanitizer: \1',
                  text)
    return re.sub(r'\d+', 'N', text)[:160]


def kinds(results):
    found = {}
    for r in results:
        for v in r['violations']:
            found[signature(v)] = found.get(signature(v), 0) + 1
    return found


def summary_packages(results, seed, elapsed):
    statuses = {}
    keyed = {}
    for r in results:
        statuses[r['status']] = statuses.get(r['status'], 0) + 1
        status = (r.get('keyed') or {}).get('status')
        keyed[status] = keyed.get(status, 0) + 1
    breaks = [r for r in results if r['violations']]

    def counts(found):
        return ', '.join('%s: %d' % kv for kv in sorted(found.items(), key=lambda kv: str(kv[0])))
    print('packages: seed %s, %d cases in %.0f s, %d invariant breaks; statuses %s; '
          'keyed tool: %s' % (seed, len(results), elapsed, len(breaks), counts(statuses),
                              counts(keyed)))
    found = kinds(results)
    for text, n in sorted(found.items(), key=lambda kv: -kv[1]):
        print('  %5d  %s' % (n, text))
    agreement = summary_agreement(results)
    return {'seed': seed, 'cases': len(results), 'breaks': len(breaks),
            'statuses': statuses, 'statuses_keyed': keyed, 'seconds': round(elapsed, 1), 'kinds': found,
            'kept': [r['kept'] for r in breaks], 'agreement': agreement}


def summary_agreement(results):
    """The package tool's check against the board, exact exit status and
    rows, for the keyless tool and for the keyed one: how many cases agree,
    and every one that does not."""
    out = {}
    for tool, pick in (('keyless', lambda r: r.get('agreement')),
                       ('keyed', lambda r: (r.get('keyed') or {}).get('agreement'))):
        judged = [r for r in results if pick(r)]
        differ = [r for r in judged if not pick(r)['agree']]
        print('check against the %s board: %d of %d cases agree (exact status), %d disagree' % (
            tool, len(judged) - len(differ), len(judged), len(differ)))
        for r in sorted(differ, key=lambda r: r['index']):
            print('  DISAGREE %s case %d (%s): %s\n    mutations: %s' % (
                tool, r['index'], r['mode'], pick(r)['why'], '; '.join(r['mutations'])))
        out[tool] = {'cases': len(judged), 'agree': len(judged) - len(differ),
                     'disagreements': [{'index': r['index'], 'mode': r['mode'],
                                        'why': pick(r)['why'], 'mutations': r['mutations']}
                                       for r in differ]}
    return out


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('what', choices=['packages', 'cuts', 'soak', 'every', 'replay'])
    ap.add_argument('directory', nargs='?')
    ap.add_argument('--cases', type=int, default=200)
    ap.add_argument('--points', type=int, default=50)
    ap.add_argument('--kinds', default='all,uboot,tool')
    ap.add_argument('--runs', type=int, default=200)
    ap.add_argument('--seed', default=None)
    ap.add_argument('--first', type=int, default=0)
    ap.add_argument('--only', type=int, default=None, help='cuts: this cut point alone')
    ap.add_argument('--workers', type=int, default=min(6, os.cpu_count() or 2))
    ap.add_argument('--out', default=None)
    args = ap.parse_args(argv)

    seed = args.seed or str(int(time.time()))
    out = args.out or os.path.join(sandbox.BUILD_DIR, 'campaign', '%s-%s' % (args.what, seed))
    ws = common.Workspace(out)
    print('campaign %s: seed %s, tool %s, %d workers, results in %s' % (
        args.what, seed, sandbox.update_under_test(), args.workers, ws.out), flush=True)
    report = {}
    try:
        ws.prepare()
        if args.what == 'replay':
            res = packages.replay(ws, os.path.abspath(args.directory))
            print(json.dumps(res, indent=1))
            return 1 if res['violations'] else 0
        if args.what in ('packages', 'every'):
            start = time.monotonic()
            results = packages.campaign(ws, seed, args.cases, args.workers, args.first)
            report['packages'] = summary_packages(results, seed, time.monotonic() - start)
        if args.what in ('cuts', 'every'):
            from campaign import powercut
            report['cuts'] = powercut.campaign(ws, args.kinds.split(','), args.points,
                                               args.workers, args.only)
        if args.what in ('soak', 'every'):
            from campaign import soak
            report['soak'] = soak.campaign(ws, args.runs)
    finally:
        ws.close()
    with open(os.path.join(ws.out, 'report.json'), 'w') as f:
        json.dump(report, f, indent=1)
    broken = sum(part.get('breaks', 0) for part in report.values())
    print('campaign %s: seed %s, %d invariant breaks (report %s)' % (
        args.what, seed, broken, os.path.join(ws.out, 'report.json')))
    return 1 if broken else 0


if __name__ == '__main__':
    sys.exit(main())

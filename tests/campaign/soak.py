"""Soak: many updates in a row on one board, without a reboot between them.

One device runs a shell loop of `update -local DIR all -w`, alternating a
package without and with its own update tool (hand-over), and after every
update records the exit status, what /tmp holds, how many processes and
open descriptors the device has, and the size of the update log. Nothing
may accumulate: /tmp holds the same names after every update, the process
and descriptor counts stay those after the first, and the log grows by the
same amount at every update of the same kind.
"""

from campaign import board, common, pack

SCRIPT = r'''#!/bin/sh
i=0
while [ $i -lt %(runs)d ]; do
  if [ $((i %% 2)) -eq 0 ]; then dir=/mnt/usb/plain; else dir=/mnt/usb/tool; fi
  update -local $dir all -w >/dev/null 2>&1
  st=$?
  # Counted by the shell itself, with no process of its own running: the
  # processes of the device and their open descriptors.
  set -- /.proc/[0-9]*; procs=$#
  set -- /.proc/[0-9]*/fd/*; fds=$#
  tmp=$(ls -A /tmp | tr '\n' ' ')
  log=$(wc -c < /var/log/update.log)
  echo "$i|$st|$procs|$fds|$log|$tmp" >> /.sandbox/out/soak.txt
  i=$((i+1))
done
'''


def campaign(ws, runs):
    dev = common.new_device(ws, 'soak', None, limit=max(600, runs * 12))
    plain, tool = ws.base('plain'), ws.base('tool')
    dev.write('/mnt/usb/plain/Program.bin', bytes(plain))
    dev.write('/mnt/usb/tool/Program.bin', bytes(tool))
    dev.write('/soak.sh', SCRIPT % {'runs': runs}, mode=0o755)
    v = []
    try:
        r, sanitizer = common.run(dev, ['/bin/sh', '/soak.sh'])
        v += common.basic_violations(r, sanitizer)
        rows = []
        text = r._text(r.run_dir + '/out/soak.txt')
        for line in text.splitlines():
            i, st, procs, fds, log, tmp = line.split('|')
            rows.append({'run': int(i), 'status': int(st), 'procs': int(procs),
                         'fds': int(fds), 'log': int(log), 'tmp': tmp.split()})
        if len(rows) != runs:
            v.append('%d updates recorded of %d' % (len(rows), runs))
        for row in rows:
            if row['status'] != 0:
                v.append('update %d: status %d' % (row['run'], row['status']))
        growth = {}
        for prev, row in zip([{'log': 0}] + rows, rows):
            growth.setdefault(row['run'] % 2, []).append(row['log'] - prev['log'])
        for kind, values in growth.items():
            # The first update of the tool kind follows one of the other
            # kind; from then on each update of a kind writes what the
            # previous one of that kind wrote.
            steady = values[1:]
            if steady and max(steady) != min(steady):
                v.append('log growth per update varies (%s): %d to %d bytes' % (
                    'tool' if kind else 'plain', min(steady), max(steady)))
        for key, what in (('procs', 'processes'), ('fds', 'open descriptors')):
            seen = sorted({row[key] for row in rows})
            if len(seen) > 1:
                v.append('%s of the device went from %d to %s' % (what, rows[0][key], seen))
        names = [tuple(sorted(row['tmp'])) for row in rows]
        for kind in (0, 1):
            seen = set(names[kind::2][1:])
            if len(seen) > 1:
                v.append('/tmp changed between updates (%s): %s' % (
                    'tool' if kind else 'plain', sorted(seen)))
        for name in (names[-1] if names else ()):
            if name not in board.TMP_DOCUMENTED and not (
                    name.startswith('ln') and name[2:] in board.PASS_NAMES):
                v.append('/tmp/%s: not a file the tool documents' % name)
        for n, pos in board.REQUESTS['all'].items():
            want = board.written(n, pack.entry_data(tool, pack.entry(tool, pos)))
            if r.flash('mtd%d' % n) != want:
                v.append('mtd%d does not hold the new image after the soak' % n)
        report = {'runs': len(rows), 'breaks': len(v), 'violations': v,
                  'procs': sorted({row['procs'] for row in rows}),
                  'fds': sorted({row['fds'] for row in rows}),
                  'log_growth': {('tool' if k else 'plain'): sorted(set(g[1:]))
                                 for k, g in growth.items()},
                  'tmp': sorted(set(names))[:3], 'log_bytes': rows[-1]['log'] if rows else 0}
        print('soak: %d updates, %d violations; processes %s, descriptors %s, log growth %s, '
              '/tmp %s' % (report['runs'], len(v), report['procs'], report['fds'],
                           report['log_growth'], report['tmp'][:1]), flush=True)
        for x in v:
            print('BREAK soak: %s' % x, flush=True)
        if v:
            common.keep_failure(ws, 'soak', {'runs': runs}, None, r, v, ['soak', '--runs',
                                                                        str(runs)])
        return report
    finally:
        dev.close()

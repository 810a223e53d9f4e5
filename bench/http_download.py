#!/usr/bin/env python3
"""The cloud download's time against the ceiling its chunk pauses set.

In one run of the simulated device at real speed (no clock scaling), nginx
serves a 64 MiB package on loopback; the library's download
(`UPDATE_GetRemoteVersion` for the cloud type, through `fetchdrv`) fetches it
into "/tmp/Program.bin", and the plain libcurl client `curlget` fetches it
once more as the unpaced yardstick. The download pauses 1 ms after every
chunk libcurl hands its write callback, so it can take no less than
(chunks x 1 ms). A preloaded counter (tests/support/pacecount) counts the
chunks written into the file and the pauses actually taken, and how long
the pauses really slept. Prints per round: seconds, MiB/s, chunks, mean
chunk, pauses, the mean pause, and the ceiling ratio (pauses x 1 ms) /
download time, which is 1.0 when the chunk pauses are all the download
costs; then the median ratio over the rounds.

A 1 ms pause takes longer than 1 ms (timer, wake-up, scheduling), so the
ceiling ratio can never reach 1.0. Right after each download, in the same
device, `pausefloor` (tests/support/pausefloor) takes the same number of
pauses the same way (usleep(1000), timer slack 1 ns) and nothing else: its
time is the floor, the least such a download can take here. Floor time /
download time, with its median, lowest and highest over the rounds, is
1.0 when nothing but the pauses costs time.

    bench/http_download.py [BUILD_DIR]
"""

import hashlib
import os
import statistics
import shutil
import sys

import bench_env  # noqa: F401,E402  (build under test, import paths)

from device import servers  # noqa: E402
from device.sandbox import Device, build_path  # noqa: E402

SIZE = 64 << 20
PAUSE = 0.001  # seconds after every chunk
ROUNDS = 5
MIB = float(1 << 20)

SCRIPT = r'''
now() { /usr/bin/gdate +%s.%N; }
i=1
while [ $i -le @ROUNDS@ ]; do
    t0=$(now)
    PACECOUNT_FILE=/tmp/Program.bin PACECOUNT_OUT=/tmp/pace.out \
        LD_PRELOAD="$LD_PRELOAD /.sandbox/lib/libpacecount.so" \
        fetchdrv 5 '' '' '' /tmp/Program.bin @URL@ >/tmp/fetchdrv.out
    t1=$(now)
    echo "@@ fetchdrv $i $t0 $t1 $(md5sum /tmp/Program.bin | cut -d' ' -f1) $(grep result /tmp/fetchdrv.out) $(cat /tmp/pace.out)"
    pauses=$(sed -n 's/.* pauses \([0-9]*\) .*/\1/p' /tmp/pace.out)
    t0=$(now)
    pausefloor "$pauses"
    t1=$(now)
    echo "@@ pausefloor $i $t0 $t1 $pauses"
    rm -f /tmp/Program.bin /tmp/download_stat.log
    t0=$(now)
    curlget @URL@ /tmp/plain.bin >/dev/null
    t1=$(now)
    echo "@@ curlget $i $t0 $t1 $(md5sum /tmp/plain.bin | cut -d' ' -f1)"
    rm -f /tmp/plain.bin
    i=$((i + 1))
done
'''


def main():
    needed = [build_path('tests', 'support', 'fetchdrv', 'fetchdrv'),
              build_path('tests', 'support', 'curlget', 'curlget'),
              build_path('tests', 'support', 'pacecount', 'libpacecount.so'),
              build_path('tests', 'support', 'pausefloor', 'pausefloor')]
    missing = [p for p in needed if not os.path.exists(p)]
    if missing:
        print('missing %s: build first' % ', '.join(missing), file=sys.stderr)
        return 1
    if not shutil.which('nginx'):
        print('skipped: no nginx (scripts/install-deps installs it)')
        return 0

    data = bytes(os.urandom(SIZE))
    digest = hashlib.md5(data).hexdigest()
    # Real time: the pause and the transfer are measured as the device has them.
    with Device(speed=1, limit=600, name='bench-http') as dev:
        dev.install_host(needed[0], '/usr/bin/fetchdrv')
        dev.install_host(needed[1], '/usr/bin/curlget')
        dev.install_host(needed[2], '/.sandbox/lib/libpacecount.so')
        dev.install_host(needed[3], '/usr/bin/pausefloor')
        dev.install_host(shutil.which('date'), '/usr/bin/gdate')
        srv = servers.nginx(dev, {'Program.bin': data})
        script = SCRIPT.replace('@ROUNDS@', str(ROUNDS)).replace('@URL@', srv.url('Program.bin'))
        r = dev.run(['/bin/sh', '-c', script])
        lines = [l.split() for l in r.stdout.splitlines() if l.startswith('@@ ')]
        status_writes = len(r.watch.get('download_stat.log', []))

    seconds = {'fetchdrv': [], 'curlget': []}
    paces = []
    floors = []
    for fields in lines:
        tool, t0, t1, md5 = fields[1], float(fields[3]), float(fields[4]), fields[5]
        if tool == 'pausefloor':
            floors.append((t1 - t0, int(md5)))
            continue
        if md5 != digest or (tool == 'fetchdrv' and fields[6:8] != ['result', '0']):
            print('%s round %s fetched a different file: %s' % (tool, fields[2], fields),
                  file=sys.stderr)
            return 1
        seconds[tool].append(t1 - t0)
        if tool == 'fetchdrv':
            counts = dict(zip(fields[8::2], map(int, fields[9::2])))
            if counts.get('bytes') != SIZE:
                print('round %s: the counter saw %r' % (fields[2], counts), file=sys.stderr)
                return 1
            paces.append(counts)
    if len(seconds['fetchdrv']) != ROUNDS or len(seconds['curlget']) != ROUNDS or \
            len(floors) != ROUNDS:
        print('the run did not finish:\n%r' % r, file=sys.stderr)
        return 1

    print('package: %d MiB from nginx on loopback, sandbox at real speed' % (SIZE >> 20))
    ratios = []
    floor_ratios = []
    for n, (s, c, (floor, floor_pauses)) in enumerate(zip(seconds['fetchdrv'], paces, floors), 1):
        if floor_pauses != c['pauses']:
            print('round %d: the floor took %d pauses, the download %d' % (
                n, floor_pauses, c['pauses']), file=sys.stderr)
            return 1
        ceiling = c['pauses'] * PAUSE
        ratios.append(ceiling / s)
        floor_ratios.append(floor / s)
        print('fetchdrv round %d: %6.3f s %6.2f MiB/s  chunks %d (mean %.0f B)  pauses %d '
              '(mean %.1f us, %.1f us between)  ceiling %.3f s  ceiling / download %.3f' % (
                  n, s, SIZE / MIB / s, c['writes'], c['bytes'] / c['writes'], c['pauses'],
                  c['slept_ns'] / c['pauses'] / 1e3,
                  c['between_ns'] / max(c['pauses'] - 1, 1) / 1e3, ceiling, ceiling / s))
        print('                   floor (%d pauses alone) %.3f s  floor / download %.3f' % (
            c['pauses'], floor, floor / s))
    for n, s in enumerate(seconds['curlget'], 1):
        print('curlget  round %d: %6.3f s %7.2f MiB/s' % (n, s, SIZE / MIB / s))
    print('status-file writes over %d downloads: %d' % (ROUNDS, status_writes))
    print('ceiling of its pauses / download: %.3f (median of %d rounds; min %.3f, max %.3f)' % (
        statistics.median(ratios), ROUNDS, min(ratios), max(ratios)))
    print('floor of its pauses / download:   %.3f (median of %d rounds; min %.3f, max %.3f)' % (
        statistics.median(floor_ratios), ROUNDS, min(floor_ratios), max(floor_ratios)))
    print('download / plain libcurl, throughput: %.3f (medians)' % (
        statistics.median(seconds['curlget']) / statistics.median(seconds['fetchdrv'])))
    return 0


if __name__ == '__main__':
    sys.exit(main())

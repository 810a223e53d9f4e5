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
              build_path('tests', 'support', 'pacecount', 'libpacecount.so')]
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
        dev.install_host(shutil.which('date'), '/usr/bin/gdate')
        srv = servers.nginx(dev, {'Program.bin': data})
        script = SCRIPT.replace('@ROUNDS@', str(ROUNDS)).replace('@URL@', srv.url('Program.bin'))
        r = dev.run(['/bin/sh', '-c', script])
        lines = [l.split() for l in r.stdout.splitlines() if l.startswith('@@ ')]
        status_writes = len(r.watch.get('download_stat.log', []))

    seconds = {'fetchdrv': [], 'curlget': []}
    paces = []
    for fields in lines:
        tool, t0, t1, md5 = fields[1], float(fields[3]), float(fields[4]), fields[5]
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
    if len(seconds['fetchdrv']) != ROUNDS or len(seconds['curlget']) != ROUNDS:
        print('the run did not finish:\n%r' % r, file=sys.stderr)
        return 1

    print('package: %d MiB from nginx on loopback, sandbox at real speed' % (SIZE >> 20))
    ratios = []
    for n, (s, c) in enumerate(zip(seconds['fetchdrv'], paces), 1):
        ceiling = c['pauses'] * PAUSE
        ratios.append(ceiling / s)
        print('fetchdrv round %d: %6.3f s %6.2f MiB/s  chunks %d (mean %.0f B)  pauses %d '
              '(mean %.1f us, %.1f us between)  ceiling %.3f s  ceiling / download %.3f' % (
                  n, s, SIZE / MIB / s, c['writes'], c['bytes'] / c['writes'], c['pauses'],
                  c['slept_ns'] / c['pauses'] / 1e3,
                  c['between_ns'] / max(c['pauses'] - 1, 1) / 1e3, ceiling, ceiling / s))
    for n, s in enumerate(seconds['curlget'], 1):
        print('curlget  round %d: %6.3f s %7.2f MiB/s' % (n, s, SIZE / MIB / s))
    print('status-file writes over %d downloads: %d' % (ROUNDS, status_writes))
    print('download / ceiling of its pauses: %.3f (median of %d rounds)' % (
        statistics.median(ratios), ROUNDS))
    print('download / plain libcurl, throughput: %.3f (medians)' % (
        statistics.median(seconds['curlget']) / statistics.median(seconds['fetchdrv'])))
    return 0


if __name__ == '__main__':
    sys.exit(main())

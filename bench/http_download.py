#!/usr/bin/env python3
"""The cloud download's throughput against the ceiling its chunk pause sets.

In one run of the simulated device at real speed (no clock scaling), nginx
serves a 64 MiB package on loopback; the library's download
(`UPDATE_GetRemoteVersion` for the cloud type, through `fetchdrv`) fetches it
into "/tmp/Program.bin", and the plain libcurl client `curlget` fetches it
once more as the unpaced yardstick. The download pauses 1 ms after every
chunk libcurl hands its write callback; libcurl's receive buffer (16 KiB:
the code leaves CURLOPT_BUFFERSIZE at its default) bounds a chunk, so the
pause alone caps the rate at 16 KiB per ms. Prints seconds and MiB/s of
each download, the ceiling, and the ratio of the download to the ceiling.

    bench/http_download.py [BUILD_DIR]
"""

import hashlib
import os
import shutil
import sys

import bench_env  # noqa: F401,E402  (build under test, import paths)

from device import servers  # noqa: E402
from device.sandbox import Device, build_path  # noqa: E402

SIZE = 64 << 20
CHUNK = 16 * 1024  # libcurl's default receive buffer, the largest chunk
PAUSE = 0.001  # seconds after every chunk
ROUNDS = 2
MIB = float(1 << 20)

SCRIPT = r'''
now() { /usr/bin/gdate +%s.%N; }
i=1
while [ $i -le @ROUNDS@ ]; do
    t0=$(now)
    fetchdrv 5 '' '' '' /tmp/Program.bin @URL@ >/tmp/fetchdrv.out
    t1=$(now)
    echo "@@ fetchdrv $i $t0 $t1 $(md5sum /tmp/Program.bin | cut -d' ' -f1) $(grep result /tmp/fetchdrv.out)"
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
              build_path('tests', 'support', 'curlget', 'curlget')]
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
        dev.install_host(shutil.which('date'), '/usr/bin/gdate')
        srv = servers.nginx(dev, {'Program.bin': data})
        script = SCRIPT.replace('@ROUNDS@', str(ROUNDS)).replace('@URL@', srv.url('Program.bin'))
        r = dev.run(['/bin/sh', '-c', script])
        lines = [l.split() for l in r.stdout.splitlines() if l.startswith('@@ ')]
        status_writes = len(r.watch.get('download_stat.log', []))

    seconds = {'fetchdrv': [], 'curlget': []}
    for fields in lines:
        tool, t0, t1, md5 = fields[1], float(fields[3]), float(fields[4]), fields[5]
        if md5 != digest or (tool == 'fetchdrv' and fields[6:] != ['result', '0']):
            print('%s round %s fetched a different file: %s' % (tool, fields[2], fields),
                  file=sys.stderr)
            return 1
        seconds[tool].append(t1 - t0)
    if len(seconds['fetchdrv']) != ROUNDS or len(seconds['curlget']) != ROUNDS:
        print('the run did not finish:\n%r' % r, file=sys.stderr)
        return 1

    ceiling = CHUNK / PAUSE / MIB
    print('package: %d MiB from nginx on loopback, sandbox at real speed' % (SIZE >> 20))
    for tool in ('fetchdrv', 'curlget'):
        for n, s in enumerate(seconds[tool], 1):
            print('%-9s round %d: %7.3f s  %8.2f MiB/s' % (tool, n, s, SIZE / MIB / s))
    best = min(seconds['fetchdrv'])
    rate = SIZE / MIB / best
    print('status-file writes over %d downloads: %d' % (ROUNDS, status_writes))
    print('ceiling of the 1 ms pause per %d KiB chunk: %.2f MiB/s' % (CHUNK >> 10, ceiling))
    print('download / ceiling: %.3f (best round)' % (rate / ceiling))
    print('download / plain libcurl, throughput: %.3f (best rounds)' % (min(seconds['curlget']) / best))
    return 0


if __name__ == '__main__':
    sys.exit(main())

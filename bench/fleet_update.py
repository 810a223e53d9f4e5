#!/usr/bin/env python3
"""A fleet of simulated boards updating at once from one server.

FLEET_BOARDS boards (32 by default) share one network namespace made for
the run (each board keeps its own mount, PID and UTS namespaces), and in it
one nginx, one tftpd-hpa and a small proxy in front of nginx. Two rounds,
each with every board started at the same time:

  HTTP  `update -cirrova http://127.0.0.1:8080/bNN/Program.bin all`. The
        proxy forwards each board's first request, then after part of the
        body stops forwarding and holds the connection, as a link that dies
        under the board; the board's low-speed abort ends the attempt and it
        asks for the rest with a Range request, which the proxy forwards in
        full. The proxy keeps every byte of the body it delivered, by board
        and offset.
  TFTP  `update -tftp 127.0.0.1 all` from tftpd-hpa; the board's BusyBox
        keeps a copy of the file its tftp fetched.

Every board must exit 0 with the three images of the package in its
partitions (then erased padding), and the package it downloaded (the
proxy's record, the tftp copy) must equal the served file byte for byte.
Prints per round: boards, failures, wall time from the first start to the
last exit, bytes served, server throughput (bytes served / wall time), and
for HTTP the resumes the proxy saw. Boards run on the clock of the network
scenarios (speed 10). Needs root (the shared namespace is entered with
nsenter), nginx and tftpd-hpa.

    bench/fleet_update.py [BUILD_DIR]        FLEET_BOARDS=N to change the count
"""

import hashlib
import json
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

import bench_env  # noqa: F401,E402  (build under test, import paths)

from device import servers  # noqa: E402
from device.run_packages import IMAGES, make_package  # noqa: E402
from device.sandbox import Device, PARTITIONS, runs_dir, update_under_test  # noqa: E402

BOARD = 'NVR-X'
DEVICE_VERSION = 'PUB:B1234P05\nNEW:V5.1.0\nINN:1.2.3\nBUILD:2015-03-12 10:20:30\n'
SPEED = 10
PROXY_PORT = 8080
SUCCESS = 'Update success. System reboot now...'
MIB = float(1 << 20)

# The device's BusyBox, which besides keeps a copy of what its tftp fetched.
BUSYBOX = '''#!/bin/sh
case "$1" in
flashcp|flash_eraseall) exec /usr/bin/update "$@" ;;
tftp) /bin/busybox.static "$@"; s=$?
      cp /tmp/Program.bin /.sandbox/out/fetched.bin 2>/dev/null; exit $s ;;
esac
exec /bin/busybox.static "$@"
'''


# -- the proxy (runs in the shared namespace as its own process) -------------

def proxy_main(config_path):
    with open(config_path) as f:
        config = json.load(f)
    cut, record, upstream = config['cut'], config['record'], config['upstream']
    lock = threading.Lock()
    cut_done = set()

    def read_head(sock):
        data = b''
        while b'\r\n\r\n' not in data:
            chunk = sock.recv(65536)
            if not chunk:
                return None, b''
            data += chunk
        head, _, rest = data.partition(b'\r\n\r\n')
        return head.decode('latin-1'), rest

    def serve(client):
        try:
            head, _ = read_head(client)
            if head is None:
                return
            lines = head.split('\r\n')
            method, path, version = lines[0].split(' ')
            board = path.strip('/').split('/')[0]
            start = 0
            out = ['%s /%s %s' % (method, path.strip('/').split('/', 1)[1], version)]
            for line in lines[1:]:
                name = line.split(':', 1)[0].strip().lower()
                if name == 'range':
                    start = int(line.split('=', 1)[1].split('-')[0])
                if name in ('connection', 'host'):
                    continue
                out.append(line)
            out += ['Host: 127.0.0.1', 'Connection: close']
            up = socket.create_connection(('127.0.0.1', upstream))
            up.sendall(('\r\n'.join(out) + '\r\n\r\n').encode('latin-1'))
            rhead, body = read_head(up)
            client.sendall(rhead.encode('latin-1') + b'\r\n\r\n')
            with lock:
                stall = start == 0 and board not in cut_done
                cut_done.add(board)
            delivered = bytearray()
            while True:
                if stall and len(delivered) + len(body) >= cut:
                    body = body[:cut - len(delivered)]
                client.sendall(body)
                delivered += body
                if stall and len(delivered) >= cut:
                    break
                body = up.recv(65536)
                if not body:
                    break
            up.close()
            name = os.path.join(record, '%s.%d' % (board, start))
            with open(name, 'wb') as f:
                f.write(delivered)
            with lock, open(os.path.join(record, 'requests.log'), 'a') as f:
                f.write(json.dumps({'board': board, 'start': start, 'bytes': len(delivered),
                                    'stalled': stall}) + '\n')
            if stall:
                # A dead link: nothing more comes; the board gives up on it.
                client.settimeout(300)
                while client.recv(65536):
                    pass
        except OSError:
            pass
        finally:
            client.close()

    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(('127.0.0.1', config['port']))
    listener.listen(256)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client,), daemon=True).start()


# -- the bench ---------------------------------------------------------------

def _port_bound(netns, port, proto):
    out = subprocess.run(['nsenter', '--net=' + netns, 'cat', '/proc/net/' + proto],
                         capture_output=True, text=True).stdout
    return any(line.split()[1].endswith(':%04X' % port) for line in out.splitlines()[1:])


def start_in(netns, argv, port, proto, log, cwd=None):
    proc = subprocess.Popen(['nsenter', '--net=' + netns] + argv, cwd=cwd,
                            stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                            start_new_session=True)
    deadline = time.monotonic() + 20
    while not _port_bound(netns, port, proto):
        if proc.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError('%s did not start' % argv[0])
        time.sleep(0.05)
    return proc


def expected_flash(data, size):
    return data + b'\xff' * (size - len(data))


def make_board(n, netns, round_name):
    dev = Device(speed=SPEED, limit=600, name='fleet-%s-%02d' % (round_name, n), netns=netns)
    dev.install_host(update_under_test(), '/usr/bin/update')
    dev.proc['board_type'] = BOARD + '\n'
    dev.write('/program/.version', DEVICE_VERSION)
    dev.write('/bin/busybox', BUSYBOX, 0o755)
    return dev


def check_board(r, package):
    problems = []
    if r.status != 0 or not r.stdout.endswith(SUCCESS):
        problems.append('status %r, output ends %r' % (r.status, r.stdout[-80:]))
    sizes = {'mtd%d' % n: size for n, _, _, size in PARTITIONS}
    for name, (_, data) in zip(['mtd4', 'mtd5', 'mtd6'], sorted(IMAGES.items())):
        if r.flash(name) != expected_flash(data, sizes[name]):
            problems.append('%s does not hold its image' % name)
    return problems


def run_round(name, boards, netns, argv_of, package):
    devs = [make_board(n, netns, name) for n in range(boards)]
    results = [None] * boards
    ends = [0.0] * boards

    def go(i):
        try:
            results[i] = devs[i].run(argv_of(i))
        except Exception as e:  # noqa: BLE001  (a board that failed to run is a failure)
            results[i] = e
        ends[i] = time.monotonic()

    threads = [threading.Thread(target=go, args=(i,)) for i in range(boards)]
    t0 = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wall = max(ends) - t0
    failures = {}
    for i, r in enumerate(results):
        if isinstance(r, Exception):
            failures[i] = ['did not run: %r' % r]
            continue
        problems = check_board(r, package)
        if problems:
            failures[i] = problems
    return devs, results, wall, failures


def main():
    boards = int(os.environ.get('FLEET_BOARDS', '32'))
    if os.geteuid() != 0:
        print('skipped: the shared network namespace needs root')
        return 0
    for prog in ('nginx', 'in.tftpd', 'nsenter', 'unshare'):
        if not shutil.which(prog):
            print('skipped: no %s (scripts/install-deps installs it)' % prog)
            return 0
    package = make_package(tool=True)
    digest = hashlib.sha256(package).hexdigest()
    base = os.path.join(runs_dir(), 'fleet-%d' % os.getpid())
    os.makedirs(base)
    www = os.path.join(base, 'www')
    tftp_root = os.path.join(base, 'tftp')
    record = os.path.join(base, 'proxy')
    for d, mode in ((www, 0o755), (tftp_root, 0o755), (record, 0o755)):
        os.makedirs(d)
        os.chmod(d, mode)
    for d in (www, tftp_root):
        with open(os.path.join(d, 'Program.bin'), 'wb') as f:
            f.write(package)
        os.chmod(os.path.join(d, 'Program.bin'), 0o644)
    os.chmod(base, 0o755)
    with open(os.path.join(base, '404.html'), 'wb') as f:
        f.write(servers.NOT_FOUND_PAGE)
    conf = os.path.join(base, 'nginx.conf')
    with open(conf, 'w') as f:
        f.write(servers._nginx_config(base, www, None).replace(
            'worker_connections 64;', 'worker_connections 1024;'))
    cut = len(package) // 3
    proxy_conf = os.path.join(base, 'proxy.json')
    with open(proxy_conf, 'w') as f:
        json.dump({'cut': cut, 'record': record, 'upstream': 80, 'port': PROXY_PORT}, f)

    # The namespace lives as long as its holder process.
    holder = subprocess.Popen(['unshare', '--net', 'sleep', 'infinity'],
                              start_new_session=True)
    netns = '/proc/%d/ns/net' % holder.pid
    procs = []
    log = open(os.path.join(base, 'servers.log'), 'wb')
    try:
        time.sleep(0.2)
        subprocess.run(['nsenter', '--net=' + netns, 'ip', 'link', 'set', 'lo', 'up'],
                       check=True)
        procs.append(start_in(netns, ['nginx', '-e', os.path.join(base, 'error.log'),
                                      '-p', base, '-c', conf], 80, 'tcp', log, cwd=base))
        procs.append(start_in(netns, ['in.tftpd', '--foreground', '--listen', '--ipv4',
                                      '--secure', tftp_root], 69, 'udp', log))
        procs.append(start_in(netns, [sys.executable, os.path.abspath(__file__), '--proxy',
                                      proxy_conf], PROXY_PORT, 'tcp', log))

        print('fleet: %d boards, one network namespace, package %d bytes, speed %d' % (
            boards, len(package), SPEED))
        total_failures = 0

        # HTTP through the proxy.
        url = 'http://127.0.0.1:%d/b%%02d/Program.bin' % PROXY_PORT
        devs, results, wall, failures = run_round(
            'http', boards, netns, lambda i: ['update', '-cirrova', url % i, 'all'], package)
        with open(os.path.join(record, 'requests.log')) as f:
            requests = [json.loads(line) for line in f if line.strip()]
        resumes = sum(1 for q in requests if q['start'] > 0)
        served = sum(q['bytes'] for q in requests)
        for i in range(boards):
            board = 'b%02d' % i
            mine = sorted((q for q in requests if q['board'] == board), key=lambda q: q['start'])
            got = bytearray()
            for q in mine:
                with open(os.path.join(record, '%s.%d' % (board, q['start'])), 'rb') as f:
                    got[q['start']:] = f.read()
            if hashlib.sha256(bytes(got)).hexdigest() != digest:
                failures.setdefault(i, []).append('delivered %d bytes, not the package' % len(got))
            if not any(q['start'] > 0 for q in mine):
                failures.setdefault(i, []).append('no resume')
        for i, problems in sorted(failures.items()):
            print('http board %02d: %s' % (i, '; '.join(problems)), file=sys.stderr)
        total_failures += len(failures)
        print('http: %d boards, %d failures, wall %.2f s, served %d bytes (%.2f MiB/s), '
              'requests %d, resumes %d (cut at byte %d)' % (
                  boards, len(failures), wall, served, served / MIB / wall, len(requests),
                  resumes, cut))
        for d in devs:
            d.close()

        # TFTP.
        devs, results, wall, failures = run_round(
            'tftp', boards, netns, lambda i: ['update', '-tftp', '127.0.0.1', 'all'], package)
        fetched = 0
        for i, r in enumerate(results):
            if isinstance(r, Exception):
                continue
            path = os.path.join(r.run_dir, 'out', 'fetched.bin')
            data = open(path, 'rb').read() if os.path.exists(path) else b''
            fetched += len(data)
            if hashlib.sha256(data).hexdigest() != digest:
                failures.setdefault(i, []).append('fetched %d bytes, not the package' % len(data))
        for i, problems in sorted(failures.items()):
            print('tftp board %02d: %s' % (i, '; '.join(problems)), file=sys.stderr)
        total_failures += len(failures)
        print('tftp: %d boards, %d failures, wall %.2f s, served %d bytes (%.2f MiB/s; '
              'counted from the copies the boards fetched)' % (
                  boards, len(failures), wall, fetched, fetched / MIB / wall))
        for d in devs:
            d.close()
        return 1 if total_failures else 0
    finally:
        for proc in procs:
            try:
                os.killpg(proc.pid, 9)
            except ProcessLookupError:
                pass
            proc.wait()
        holder.kill()
        holder.wait()
        log.close()
        if not os.environ.get('SANDBOX_KEEP'):
            shutil.rmtree(base, True)


if __name__ == '__main__':
    if len(sys.argv) == 3 and sys.argv[1] == '--proxy':
        proxy_main(sys.argv[2])
    else:
        # The machine's first two cores belong to other work.
        cores = os.sched_getaffinity(0) - {0, 1}
        if cores:
            os.sched_setaffinity(0, cores)
        sys.exit(main())

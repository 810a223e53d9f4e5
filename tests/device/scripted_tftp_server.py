"""A TFTP server (read requests only) that fails the first requests.

Run as `scripted_tftp_server.py PLAN.json`; the plan holds `root` (the
directory served), `fail_first` (that many read requests are answered with
an error packet), `answer_after` (seconds of the real clock the server lets
pass before it answers a new read request, as a server kept off the
processor would; 0 by default) and `log` (one JSON line per read request). Options
"blksize" and "tsize" are acknowledged as BusyBox tftp asks for them.
A client that sends its read request again from the same port (its answer
was late) makes no new request: a failed one gets its error again, a served
one nothing.
"""

import json
import os
import socket
import struct
import sys
import time

with open(sys.argv[1]) as f:
    PLAN = json.load(f)


def error(sock, peer, code, text):
    sock.sendto(struct.pack('!HH', 5, code) + text.encode() + b'\0', peer)


def send_file(peer, data, options):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.bind(('127.0.0.1', 0))
        sock.settimeout(1)
        blksize = 512
        block = 0
        if options:
            reply = []
            if 'blksize' in options:
                blksize = max(8, min(65464, int(options['blksize'])))
                reply += [b'blksize', str(blksize).encode()]
            if 'tsize' in options:
                reply += [b'tsize', str(len(data)).encode()]
            packet = struct.pack('!H', 6) + b''.join(v + b'\0' for v in reply)
        else:
            block = 1
            packet = struct.pack('!HH', 3, 1) + data[:blksize]
        for _ in range(10 * (len(data) // blksize + 2)):
            sock.sendto(packet, peer)
            try:
                answer, _ = sock.recvfrom(65536)
            except socket.timeout:
                continue
            opcode, number = struct.unpack('!HH', answer[:4])
            if opcode != 4 or number != block & 0xFFFF:
                continue
            if block and len(packet) - 4 < blksize:
                return
            block += 1
            chunk = data[(block - 1) * blksize:block * blksize]
            packet = struct.pack('!HH', 3, block & 0xFFFF) + chunk


def main():
    count = 0
    answered = {}  # client address -> the error sent, or None once served
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.bind(('127.0.0.1', 69))
        while True:
            packet, peer = sock.recvfrom(65536)
            if struct.unpack('!H', packet[:2])[0] != 1:
                continue
            if peer in answered:
                if answered[peer]:
                    error(sock, peer, *answered[peer])
                continue
            fields = packet[2:].split(b'\0')
            name = fields[0].decode('utf-8', 'replace')
            options = {fields[i].decode().lower(): fields[i + 1].decode()
                       for i in range(2, len(fields) - 2, 2)}
            count += 1
            # Resends of this request wait in the socket meanwhile; they are
            # the same request (see above).
            time.sleep(PLAN.get('answer_after', 0))
            with open(PLAN['log'], 'a') as f:
                f.write(json.dumps({'name': name, 'options': options}) + '\n')
            path = os.path.join(PLAN['root'], name.lstrip('/'))
            if count <= PLAN.get('fail_first', 0):
                answered[peer] = (0, 'Scripted failure')
            elif not os.path.isfile(path):
                answered[peer] = (1, 'File not found')
            else:
                answered[peer] = None
            if answered[peer]:
                error(sock, peer, *answered[peer])
            else:
                with open(path, 'rb') as f:
                    send_file(peer, f.read(), options)


main()

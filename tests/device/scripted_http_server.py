"""An HTTP server with scripted misbehaviour for the device scenarios.

Run as `scripted_http_server.py PLAN.json`; the plan holds:
  port          port on 127.0.0.1
  body          path of the file served for every path
  log           file that receives one JSON line per request
  stall_after   bytes of the body sent by a request without a range before
                the server stops sending (the connection stays open)
  stall_no_data every request is read and then answered with nothing at all
  pause_at      offsets of the body where a request without a range stops
                sending until the client has reported what it received:
                until progress_file (a path of the device) holds
                progress_text with the percent of that offset
                (rounded down) in place of %d; at most stall_seconds
  stall_seconds longest stall in real seconds (default 20); a stall also
                ends when the client closes the connection
  fail_first    the first N requests fail ...
  fail_status   ... with this status and a short page (default 503), or,
                with 0, by closing the connection without an answer
Requests with "Range: bytes=N-" get 206 and the body from byte N on.
The counts are those of one server start (one scenario run).
"""

import http.server
import json
import os
import select
import sys
import threading
import time

with open(sys.argv[1]) as f:
    PLAN = json.load(f)
with open(PLAN['body'], 'rb') as f:
    BODY = f.read()
LOCK = threading.Lock()
COUNT = [0]


def stall(sock):
    """Sends nothing until the client gives up or the longest stall passed."""
    deadline = time.monotonic() + PLAN.get('stall_seconds', 20)
    while time.monotonic() < deadline:
        ready, _, _ = select.select([sock], [], [], 0.05)
        if ready:
            try:
                if not sock.recv(4096):
                    return
            except OSError:
                return


def reported(offset):
    """Waits until the client's progress file shows the share of `offset`."""
    text = PLAN['progress_text'] % (offset * 100 // len(BODY))
    deadline = time.monotonic() + PLAN.get('stall_seconds', 20)
    while time.monotonic() < deadline:
        try:
            with open(PLAN['progress_file']) as f:
                if f.read() == text:
                    return
        except FileNotFoundError:
            pass
        time.sleep(0.005)


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        rng = self.headers.get('Range')
        with LOCK:
            COUNT[0] += 1
            number = COUNT[0]
            with open(PLAN['log'], 'a') as f:
                f.write(json.dumps({'method': 'GET', 'path': self.path, 'range': rng}) + '\n')
        if PLAN.get('stall_no_data'):
            stall(self.connection)
            self.close_connection = True
            return
        if number <= PLAN.get('fail_first', 0):
            status = PLAN.get('fail_status', 503)
            if status == 0:
                self.close_connection = True
                return
            page = b'<html><body>failed</body></html>\n'
            self.send_response(status)
            self.send_header('Content-Length', str(len(page)))
            self.end_headers()
            self.wfile.write(page)
            return
        start = 0
        if rng and rng.startswith('bytes=') and rng.endswith('-'):
            start = int(rng[len('bytes='):-1])
        if start >= len(BODY) and start:
            self.send_response(416)
            self.send_header('Content-Range', 'bytes */%d' % len(BODY))
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        part = BODY[start:]
        self.send_response(206 if start else 200)
        if start:
            self.send_header('Content-Range', 'bytes %d-%d/%d' % (start, len(BODY) - 1, len(BODY)))
        self.send_header('Content-Type', 'application/octet-stream')
        self.send_header('Content-Length', str(len(part)))
        self.end_headers()
        stall_after = PLAN.get('stall_after')
        if stall_after is not None and not start:
            self.wfile.write(part[:stall_after])
            self.wfile.flush()
            stall(self.connection)
            self.close_connection = True
            return
        if not start:
            sent = 0
            for offset in PLAN.get('pause_at', []):
                self.wfile.write(part[sent:offset])
                self.wfile.flush()
                sent = offset
                reported(offset)
            part = part[sent:]
        self.wfile.write(part)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


Server(('127.0.0.1', PLAN['port']), Handler).serve_forever()

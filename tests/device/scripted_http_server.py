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
  changes       paths of the files that replace the body in turn: each
                request that stalls (stall_after) moves the server on to
                the next one, so the file changes between stall and resume
  stall_times   how many requests without a range stall (default: all)
  etag          "strong" or "weak": every answer carries an ETag of the
                file it serves (one per file)
  last_modified every answer carries a Last-Modified date (one per file)
  if_range      "honour" (default): a request whose If-Range is not the
                served file's ETag or date gets the whole file with 200;
                "ignore": If-Range is not looked at
Requests with "Range: bytes=N-" get 206 and the body from byte N on.
Every request is logged with its method, path, Range and If-Range.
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
BODIES = []
for path in [PLAN['body']] + PLAN.get('changes', []):
    with open(path, 'rb') as f:
        BODIES.append(f.read())
BODY = BODIES[0]
LOCK = threading.Lock()
COUNT = [0]
STALLS = [0]


def served():
    """The number and content of the file the server holds now."""
    with LOCK:
        number = min(STALLS[0], len(BODIES) - 1)
    return number, BODIES[number]


def validators(number):
    """The validators of file `number` as the plan asks for them."""
    headers = []
    if PLAN.get('etag') == 'strong':
        headers.append(('ETag', '"file-%d"' % number))
    elif PLAN.get('etag') == 'weak':
        headers.append(('ETag', 'W/"file-%d"' % number))
    if PLAN.get('last_modified'):
        headers.append(('Last-Modified', 'Mon, 0%d Dec 2026 10:00:00 GMT' % (number + 1)))
    return headers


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
        if_range = self.headers.get('If-Range')
        with LOCK:
            COUNT[0] += 1
            number = COUNT[0]
            with open(PLAN['log'], 'a') as f:
                f.write(json.dumps({'method': 'GET', 'path': self.path, 'range': rng,
                                    'if_range': if_range}) + '\n')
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
        version, body = served()
        start = 0
        if rng and rng.startswith('bytes=') and rng.endswith('-'):
            start = int(rng[len('bytes='):-1])
        if start and if_range is not None and PLAN.get('if_range', 'honour') == 'honour':
            if if_range not in [v for _, v in validators(version)]:
                start = 0
        if start >= len(body) and start:
            self.send_response(416)
            self.send_header('Content-Range', 'bytes */%d' % len(body))
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        part = body[start:]
        self.send_response(206 if start else 200)
        if start:
            self.send_header('Content-Range', 'bytes %d-%d/%d' % (start, len(body) - 1, len(body)))
        self.send_header('Content-Type', 'application/octet-stream')
        self.send_header('Content-Length', str(len(part)))
        for name, value in validators(version):
            self.send_header(name, value)
        self.end_headers()
        stall_after = PLAN.get('stall_after')
        with LOCK:
            stalls = STALLS[0] < PLAN.get('stall_times', float('inf'))
        if stall_after is not None and not rng and stalls:
            self.wfile.write(part[:stall_after])
            self.wfile.flush()
            # The client can ask again only once it gave up on this answer:
            # from now on the server holds the next file.
            with LOCK:
                STALLS[0] += 1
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

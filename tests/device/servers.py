"""Real servers for the network scenarios of the simulated device.

Each fixture prepares a server's files and configuration in a directory of
the device's run tree and registers the server with `Device.server`: it is
started inside the device's network namespace (loopback only) before every
scenario command of that device and stopped after it. The servers listen on
127.0.0.1 as the device sees it.

    srv = tftp_server(dev, {'Program.bin': data})           # tftpd-hpa, UDP 69
    srv = ftp_server(dev, 'nvr', 'a b;c"d', {...})          # pure-ftpd, TCP 21
    srv = nginx(dev, {...}, tls=True)                       # nginx, TCP 80 / 443
    srv = scripted_http(dev, {'file': data, 'stall_after': 40000})   # TCP 8080
    srv = scripted_tftp(dev, {'Program.bin': data}, fail_first=2)     # UDP 69
    srv = scripted_tftp(dev, {...}, answer_after=0.5)                 # a late server
    srv.url('Program.bin'), srv.requests()  (scripted server only)

nginx serves, besides the files: "/redirect/N/NAME" (N = 1..6 redirects,
each hop one 302, ending at "/NAME"), "/chunked/NAME" (the file without a
length, in chunked encoding) and a short 404 page for a missing file. With
`tls` it also serves HTTPS on 443 with a certificate made by a certificate
authority of the fixture; `trusted` decides whether that authority is put
into the device's trust store "/etc/ssl/certs/ca-certificates.crt".
"""

import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TRUST_STORE = '/etc/ssl/certs/ca-certificates.crt'
NOT_FOUND_PAGE = b'<html><body>404 Not Found</body></html>\n'


class Server:
    """A fixture's server: where its files are and how the device reaches it."""

    def __init__(self, kind, directory, scheme=None, port=None):
        self.kind = kind
        self.dir = directory
        self.scheme = scheme
        self.port = port

    def url(self, path='', scheme=None, port=None):
        scheme = scheme or self.scheme
        port = port or self.port
        default = {'http': 80, 'https': 443}.get(scheme)
        host = '127.0.0.1' if port == default else '127.0.0.1:%d' % port
        return '%s://%s/%s' % (scheme, host, path.lstrip('/'))

    def requests(self):
        """Requests a scripted server saw, over all runs: dicts with
        'method', 'path', 'range' and 'if_range' (the headers or None) for HTTP,
        'name' and 'options' for TFTP."""
        path = os.path.join(self.dir, 'requests.log')
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]


def _server_dir(dev, kind):
    n = sum(1 for name in os.listdir(dev.dir) if name.startswith('srv-'))
    directory = os.path.join(dev.dir, 'srv-%s-%d' % (kind, n))
    os.makedirs(directory)
    # The TFTP and FTP servers drop to an unprivileged user inside their tree.
    os.chmod(directory, 0o755)
    return directory


def _put_files(directory, files):
    os.makedirs(directory, exist_ok=True)
    os.chmod(directory, 0o755)
    for name, data in files.items():
        path = os.path.join(directory, name.lstrip('/'))
        parent = os.path.dirname(path)
        os.makedirs(parent, exist_ok=True)
        while parent != directory and len(parent) > len(directory):
            os.chmod(parent, 0o755)
            parent = os.path.dirname(parent)
        with open(path, 'wb') as f:
            f.write(data.encode() if isinstance(data, str) else data)
        os.chmod(path, 0o644)


def tftp_server(dev, files):
    """tftpd-hpa in the foreground, serving `files` read-only from a
    directory it is confined to (-s). The namespace has loopback only, so the
    wildcard bind is reachable at 127.0.0.1 alone (an explicit -a address
    fails there: the address lookup asks for a configured non-loopback one)."""
    directory = _server_dir(dev, 'tftp')
    root = os.path.join(directory, 'root')
    _put_files(root, files)
    dev.server(['in.tftpd', '--foreground', '--listen', '--ipv4', '--secure', root],
               port=69, proto='udp')
    return Server('tftp', root, port=69)


def scripted_tftp(dev, files, fail_first=0, answer_after=0):
    """The TFTP server of scripted_tftp_server.py: the first `fail_first`
    read requests get an error packet, later ones the file; each new request
    is answered `answer_after` seconds (real clock) after it arrived."""
    directory = _server_dir(dev, 'stftp')
    root = os.path.join(directory, 'root')
    _put_files(root, files)
    config = os.path.join(directory, 'plan.json')
    with open(config, 'w') as f:
        json.dump({'root': root, 'fail_first': fail_first, 'answer_after': answer_after,
                   'log': os.path.join(directory, 'requests.log')}, f)
    dev.server([sys.executable, os.path.join(HERE, 'scripted_tftp_server.py'), config],
               port=69, proto='udp', records=[os.path.join(directory, 'requests.log')])
    return Server('tftp', directory, port=69)


def ftp_server(dev, user, password, files):
    """pure-ftpd in the foreground (it runs so unless told -B) with one
    virtual user of its own password database: no system account, no PAM.
    The user is confined to the tree of `files` and mapped to nobody. The
    password may hold blanks, semicolons and quotes; a colon cannot be
    stored in the database's line format."""
    if ':' in user or ':' in password or '\n' in password:
        raise ValueError('the FTP user database cannot hold a colon or line break')
    directory = _server_dir(dev, 'ftp')
    root = os.path.join(directory, 'root')
    _put_files(root, files)
    hashed = subprocess.run(['openssl', 'passwd', '-6', '-stdin'], input=password.encode(),
                            stdout=subprocess.PIPE, check=True).stdout.decode().strip()
    passwd = os.path.join(directory, 'pureftpd.passwd')
    with open(passwd, 'w') as f:
        f.write('%s:%s:65534:65534::%s/./::::::::::::\n' % (user, hashed, root))
    pdb = os.path.join(directory, 'pureftpd.pdb')
    subprocess.run(['pure-pw', 'mkdb', pdb, '-f', passwd], stdout=subprocess.DEVNULL,
                   check=True)
    dev.server(['pure-ftpd', '--bind', '127.0.0.1,21', '--login', 'puredb:' + pdb,
                '--noanonymous', '--syslogfacility', 'none', '--ipv4only',
                '--maxclientsnumber', '20', '--maxidletime', '1',
                '--altlog', 'clf:' + os.path.join(directory, 'transfers.log')],
               port=21, records=[os.path.join(directory, 'transfers.log')])
    return Server('ftp', root, port=21)


def _openssl(*args, cwd):
    subprocess.run(['openssl'] + list(args), cwd=cwd, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)


def make_certificates(directory, name='test'):
    """A certificate authority and a server certificate for 127.0.0.1 and
    localhost signed by it. Returns (ca.pem, server.pem, server.key)."""
    os.makedirs(directory, exist_ok=True)
    ca_key, ca_pem = name + '-ca.key', name + '-ca.pem'
    key, csr, pem = name + '-server.key', name + '-server.csr', name + '-server.pem'
    ext = name + '-server.ext'
    _openssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
             '-nodes', '-keyout', ca_key, '-out', ca_pem, '-days', '3650',
             '-subj', '/CN=Update Test CA %s' % name,
             '-addext', 'basicConstraints=critical,CA:TRUE',
             '-addext', 'keyUsage=critical,keyCertSign,cRLSign', cwd=directory)
    _openssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
             '-keyout', key, '-out', csr, '-subj', '/CN=127.0.0.1', cwd=directory)
    with open(os.path.join(directory, ext), 'w') as f:
        f.write('basicConstraints=CA:FALSE\n'
                'keyUsage=critical,digitalSignature,keyEncipherment\n'
                'extendedKeyUsage=serverAuth\n'
                'subjectAltName=IP:127.0.0.1,DNS:localhost\n')
    _openssl('x509', '-req', '-in', csr, '-CA', ca_pem, '-CAkey', ca_key,
             '-CAcreateserial', '-out', pem, '-days', '3650', '-extfile', ext, cwd=directory)
    return tuple(os.path.join(directory, n) for n in (ca_pem, pem, key))


def _nginx_config(directory, www, tls_files):
    redirects = ''.join(
        '        location ~ ^/redirect/%d/(.*)$ { return 302 %s$1; }\n' %
        (n, '/redirect/%d/' % (n - 1) if n > 1 else '/') for n in range(1, 7))
    common = '''        root %(www)s;
        error_page 404 /404.html;
        location = /404.html { root %(dir)s; internal; }
%(redirects)s        location /chunked/ {
            alias %(www)s/;
            # A body filter drops the length: the file goes out chunked.
            sub_filter '@@no-such-text@@' '';
            sub_filter_types *;
        }
''' % {'www': www, 'dir': directory, 'redirects': redirects}
    tls = ''
    if tls_files:
        tls = '''    server {
        listen 127.0.0.1:443 ssl;
        ssl_certificate %s;
        ssl_certificate_key %s;
%s    }
''' % (tls_files[1], tls_files[2], common)
    temp = ''.join('    %s_temp_path %s/temp-%s;\n' % (t, directory, t)
                   for t in ('client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'))
    return '''daemon off;
master_process off;
user root root;
worker_processes 1;
pid %(dir)s/nginx.pid;
error_log %(dir)s/error.log info;
events { worker_connections 64; }
http {
    access_log %(dir)s/access.log;
%(temp)s    default_type application/octet-stream;
    sendfile off;
    server {
        listen 127.0.0.1:80;
%(common)s    }
%(tls)s}
''' % {'dir': directory, 'temp': temp, 'common': common, 'tls': tls}


def nginx(dev, files, tls=False, trusted=True):
    """nginx in the foreground as one process, serving `files` on port 80
    (and 443 with `tls`)."""
    directory = _server_dir(dev, 'nginx')
    www = os.path.join(directory, 'www')
    _put_files(www, files)
    with open(os.path.join(directory, '404.html'), 'wb') as f:
        f.write(NOT_FOUND_PAGE)
    tls_files = None
    if tls:
        tls_files = make_certificates(os.path.join(directory, 'tls'), 'served')
        if trusted:
            with open(tls_files[0], 'rb') as f:
                dev.write(TRUST_STORE, f.read())
        else:
            # The device trusts an authority, only not the one that signed.
            other = make_certificates(os.path.join(directory, 'tls'), 'other')
            with open(other[0], 'rb') as f:
                dev.write(TRUST_STORE, f.read())
    conf = os.path.join(directory, 'nginx.conf')
    with open(conf, 'w') as f:
        f.write(_nginx_config(directory, www, tls_files))
    dev.server(['nginx', '-e', os.path.join(directory, 'error.log'), '-p', directory,
                '-c', conf], port=443 if tls else 80, cwd=directory,
               records=[os.path.join(directory, n) for n in ('access.log', 'error.log')])
    return Server('nginx', www, scheme='https' if tls else 'http', port=443 if tls else 80)


def scripted_http(dev, behaviour, port=8080):
    """The scripted HTTP server of scripted_http_server.py with `behaviour`
    (see there; 'file' is the body served first, 'changes' the bodies that
    replace it in turn); its requests are recorded for `Server.requests()`."""
    directory = _server_dir(dev, 'scripted')
    plan = dict(behaviour)
    data = plan.pop('file', b'')
    body = os.path.join(directory, 'body')
    with open(body, 'wb') as f:
        f.write(data.encode() if isinstance(data, str) else data)
    plan['body'] = body
    changes = []
    for n, later in enumerate(plan.pop('changes', [])):
        changes.append(os.path.join(directory, 'body.%d' % (n + 1)))
        with open(changes[-1], 'wb') as f:
            f.write(later)
    plan['changes'] = changes
    plan['log'] = os.path.join(directory, 'requests.log')
    plan['state'] = os.path.join(directory, 'state.json')
    plan['port'] = port
    if 'progress_file' in plan:
        # Servers run in the run directory, the device root is its "mnt".
        plan['progress_file'] = os.path.join('mnt', plan['progress_file'].lstrip('/'))
    config = os.path.join(directory, 'plan.json')
    with open(config, 'w') as f:
        json.dump(plan, f)
    dev.server([sys.executable, os.path.join(HERE, 'scripted_http_server.py'), config],
               port=port, records=[plan['log']])
    return Server('scripted', directory, scheme='http', port=port)

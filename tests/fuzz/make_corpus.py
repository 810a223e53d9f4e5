#!/usr/bin/env python3
"""Writes the seed corpus of every harness into tests/fuzz/corpus/<name>/.

The seeds are small hand-made inputs in the shapes each parser expects; the
fuzzer grows its own corpus from them in a copy (see scripts/fuzz). Files
already in a corpus directory (crash reproducers kept as regressions) are
left alone. Run again after changing a seed; the output is deterministic.
"""
import base64
import io
import os
import stat
import struct
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def nul(*pieces):
    return b"\0".join(p.encode() if isinstance(p, str) else p for p in pieces)


def zip_bytes(members, comment=b""):
    """members: (name, data, is_symlink)"""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as zf:
        for name, data, is_link in members:
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.create_system = 3
            mode = (stat.S_IFLNK | 0o777) if is_link else (stat.S_IFREG | 0o644)
            info.external_attr = mode << 16
            zf.writestr(info, data)
        zf.comment = comment
    return buf.getvalue()


def pack_entries(entries):
    return b"".join(
        name.ljust(128, b"\0") + struct.pack("<IIII", length, offset, flash, 0)
        for name, length, offset, flash in entries)


def pack_front(head, compat, entries, payload=b""):
    """A package: head, compatibility list, count and table in the 4096-byte
    front region, then the payload."""
    front = head.ljust(256, b"\0") + compat.ljust(1792, b"\0")
    front += struct.pack("<I", len(entries)) + pack_entries(entries)
    return front.ljust(4096, b"\0") + payload


def signed_front(count, payload=b""):
    """A front region of count empty entries with a signature block (magic,
    key id, 64 signature bytes) at 4024, then the payload."""
    blob = bytearray(pack_front(b"INN$x$B1720P02$1", b"A$B", [(b"e", 0, 0, 0)] * count))
    if count <= 13:
        blob[4024:4096] = b"NVS1" + bytes.fromhex("0a1b2c3d") + bytes(range(64))
    else:
        blob[4024:4028] = b"NVS1"
    return bytes(blob) + payload


SEEDS = {
    "version": [
        nul("B1720P02", "B1720P01"),
        nul("B1234P05C00107", "B1234P05"),
        nul("B1234L02C00107", "B1234"),
        nul("B1720P05C00104", "B1720P05C00103"),
        nul("B1234T", "B9999"),
        nul("X1", "B1234"),
        nul("R1720P01", "B36"),
    ],
    "cmdline": [
        nul("-tftp", "192.168.1.10", "all"),
        nul("-local", "/mnt/usb", "-wait", "program"),
        nul("-ftp", "10.0.0.1", "-u", "user", "-p", "secret", "uImage", "-f"),
        nul("-cirrova", "http://example.invalid/Program.bin", "-c", "activex", "x"),
        nul("-fix", "1"),
        nul("-v", "program"),
        nul("-web", "a", "b", "-loop"),
        nul("program", "-local"),
    ],
    "ipaddr": [b"10.0.0.1", b"999.999.999.999", b"10.0.0", b"10..0.1", b"1234.0.0.1",
               b"1.2.3.a"],
    "langlist": [b"\x043,0,0,0", b"\x040,0,0,1", b"\x041,2,3,4,5,6",
                 b"\x04-1,2147483648,99999999999", b"\x027", b"\x05,,,"],
    "devcap": [
        b'<?xml version="1.0" encoding="UTF-8"?>\n<DevCap>\n'
        b'  <ACustomCfg SupportLanguage="3,0,0,0"/>\n  <CurLanguage>1</CurLanguage>\n</DevCap>\n',
        b'<?xml version="1.0"?><DevCap><Ui><Lang><CurLanguage>96 x</CurLanguage></Lang></Ui>'
        b'<ACustomCfg Other="1" SupportLanguage="0,0,0,1,5,6"></ACustomCfg></DevCap>',
        b'<DevCap><CurLanguage>257</CurLanguage></DevCap>',
        b'<ACustomCfg SupportLanguage="3"/>',
        b'<DevCap><ACustomCfg SupportLanguage="-1,-1,-1,-1"/><CurLanguage>2</CurLanguage>'
        b'<CurLanguage>200</CurLanguage></DevCap>',
    ],
    "manuinfo": [
        nul("DEVICE_SERIAL_NUMBER:D0001\n", "MAC_ADDRESS:00:11:22:33:44:55\n",
            "BOARD_SERIAL_NUMBER:B0001\n",
            "DEVICE_SERIAL_NUMBER:X\nVENDOR:acme\nMAC_ADDRESS:Y\nMODEL:m\n"
            "BOARD_SERIAL_NUMBER:Z\n"),
        nul("", "MAC_ADDRESS:aa\n", "", "MAC_ADDRESS_2:y\n::MAC_ADDRESS:z\nBOARD_SERIAL_NUMBER\n"),
        nul("DEVICE_SERIAL_NUMBER:no line end", "", "",
            "DEVICE_SERIAL_NUMBER:" + "x" * 700 + "\nlast line without end"),
        nul("", "", "", "plain:1\r\nplain:2\r\n"),
    ],
    "zip": [
        zip_bytes([("oem/", b"", False), ("oem/manuinfo.txt", b"MAC_ADDRESS:1\n", False),
                   ("oem/cfginfo.txt", b"@@\r\n$$\r\n", False)]),
        zip_bytes([("oem/../../etc/passwd", b"x", False)]),
        zip_bytes([("oem/link", b"/etc", True)]),
        zip_bytes([("oem\\..\\x", b"x", False)], comment=b"a comment"),
        zip_bytes([]),
    ],
    "dlstat": [b"Stat:0,DownladRate:57", b"Stat:1,DownladRate:0", b"Stat:4", b"",
               b"Stat:99999999999,DownladRate:-1", b"Stat:2,DownladRate:100\n"],
    "httphead": [
        # Two answers: the first of the file, then the resumed one, NUL
        # between them; header lines as libcurl hands them over.
        b"HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: 300\r\n\r\n\0"
        b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-299/300\r\n"
        b"ETag: \"v1\"\r\n\r\n",
        b"HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\nHTTP/1.1 200 OK\r\n"
        b"Last-Modified: Mon, 01 Dec 2026 10:00:00 GMT\r\nETag: W/\"w\"\r\n\0"
        b"HTTP/2 200\r\nETag: \"v2\"\r\n",
        b"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\0"
        b"HTTP/1.1 206 x\r\nContent-Range: bytes */300\r\n content-range: bytes 1-2/3\r\n",
        b"HTTP/1.1 100 Continue\r\n\r\n\0HTTP/1.1 206\r\nCONTENT-RANGE: bytes 5-9/*\r\n",
    ],
    "probe": [
        b"PUB:B1720P02\nNEW:B1720P03\nINN:V1.2.3 build\nBUILD:2020-01-31 12:34:56\n",
        b"INN:" + b"i" * 300 + b"\nBUILD:99999-255-255 123456789\nPUB:\n",
        b"console=ttyS0 root=/dev/mtdblock3 rootfstype=squashfs\n",
        b"rootfs / rootfs rw 0 0\nubi1_0 /var/runtime ubifs rw 0 0\n",
        b"BUILD:\nBUILD:-2147483648-1-1\r\nPUB: B1 B2",
    ],
    "pack": [
        pack_front(b"INN1$x$B1720P02$4294967295", b"BOARD_A$BOARD_B",
                   [(b"uImage.bin", 16, 4096, 0), (b"Program.bin", 8, 4112, 0x10000)],
                   payload=b"k" * 16 + b"p" * 8),
        pack_front(b"INN$x$B1234", b"", [(b"e%d" % i, 0, 0, 0) for i in range(14)]),
        # A count of 11 in a file that ends after 5 full entries.
        bytes(2048) + struct.pack("<I", 11) + pack_entries([(b"e", 1, 4096, 0)] * 5),
        b"\0" * 2048 + struct.pack("<I", 0),
        b"\0" * 2050,
    ],
    "sign": [
        # Front regions: signed with 11 and 13 entries, 14 entries over a
        # block, no block, cut short; key texts, public and secret.
        signed_front(11, payload=b"p" * 40),
        signed_front(13),
        signed_front(14),
        pack_front(b"INN$x$B1$0", b"A", [(b"e", 0, 0, 0)] * 11),
        signed_front(11)[:4095],
        b"nvr-update-public-key 0a1b2c3d " + base64.b64encode(bytes(range(32))) + b"\n",
        b"nvr-update-secret-key 00ff00ff " + base64.b64encode(bytes(range(64, 128))),
    ],
    "decide": [
        # Board type, NUL, head (256 bytes), compatibility list (rest).
        b"B2\0" + b"INN1$second$B1720P02$1234".ljust(256, b"\0") + b"A1$B2$C3",
        b"BOARD_TYPE_LONGER_THAN_19\0" + b"a$b$c$-00042$e$f".ljust(256, b"\0")
        + b"BOARD_TYPE_LONGER_THAN_19_X",
        b"X\0" + b"$" * 256 + b"$".join(b"N%d" % i for i in range(70)),
        b"\0" + b"no separators".ljust(256, b"x") + b"",
        b"B\0" + b"i$s$p$4294967296".ljust(256, b"\0") + b"B" * 1792,
    ],
}


def main():
    only = set(sys.argv[1:])
    for name, seeds in SEEDS.items():
        if only and name not in only:
            continue
        out = os.path.join(CORPUS, name)
        os.makedirs(out, exist_ok=True)
        for i, data in enumerate(seeds):
            with open(os.path.join(out, "seed-%02d" % i), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()

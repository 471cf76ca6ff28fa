#!/usr/bin/env python3
"""Archives written by Python's zipfile, an archiver independent of libzip,
for the archive-folder tests. Usage: zip_fixtures.py KIND OUT

Hostile kinds are made by writing a sound archive and patching its headers
(both the local header and the central directory entry) or its data.
"""
import io
import struct
import sys
import warnings
import zipfile

STORED, DEFLATED = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
warnings.simplefilter("ignore")  # duplicate names are written on purpose


def write(path, members, stream=None):
    """members: (name, data or None for a folder entry, method)."""
    target = stream if stream is not None else path
    with zipfile.ZipFile(target, "w") as z:
        for name, data, method in members:
            info = zipfile.ZipInfo(name, date_time=(2024, 5, 1, 12, 0, 0))
            info.compress_type = method
            if data is None:
                info.external_attr = 0o40755 << 16 | 0x10
                z.writestr(info, b"")
            else:
                z.writestr(info, data)


def central_entries(data):
    """Offsets of the central directory entries, in order."""
    end = data.rfind(b"PK\x05\x06")
    count, _, start = struct.unpack("<HII", data[end + 10:end + 20])
    offsets, at = [], start
    for _ in range(count):
        offsets.append(at)
        n, m, k = struct.unpack("<HHH", data[at + 28:at + 34])
        at += 46 + n + m + k
    return offsets


def local_offset(data, central):
    return struct.unpack("<I", data[central + 42:central + 46])[0]


def patch(data, index, local_at, central_at, fmt, value):
    """Writes `value` into entry `index`'s local and central headers."""
    data = bytearray(data)
    central = central_entries(bytes(data))[index]
    local = local_offset(data, central)
    struct.pack_into(fmt, data, local + local_at, value)
    struct.pack_into(fmt, data, central + central_at, value)
    return bytes(data)


def data_offset(data, index):
    local = local_offset(data, central_entries(data)[index])
    n, m = struct.unpack("<HH", data[local + 26:local + 30])
    return local + 30 + n + m


def make(kind, out):
    text = b"0123456789" * 1000
    if kind == "docs":
        write(out, [("docs/a.txt", b"alpha", DEFLATED), ("docs/b.txt", b"bravo!!", STORED)])
    elif kind == "folder-first":
        write(out, [("docs/", None, STORED), ("docs/a.txt", b"alpha", DEFLATED),
                    ("docs/b.txt", b"bravo!!", DEFLATED)])
    elif kind == "folder-last":
        write(out, [("docs/a.txt", b"alpha", DEFLATED), ("docs/b.txt", b"bravo!!", DEFLATED),
                    ("docs/", None, STORED)])
    elif kind == "odd-names":
        # Absolute, duplicate, empty, backslash-separated, nested archive.
        write(out, [("/abs.txt", b"abs", STORED), ("twice.txt", b"first", STORED),
                    ("twice.txt", b"second!", STORED), ("empty.txt", b"", STORED),
                    ("win\\path\\c.txt", b"backslash", DEFLATED),
                    ("inner.zip", b"PK\x05\x06" + b"\0" * 18, STORED)])
    elif kind == "hostile-names":
        write(out, [("../evil.txt", b"e", STORED), ("a/../../b.txt", b"b", STORED),
                    ("./dot.txt", b"d", STORED), ("C:/win.txt", b"w", STORED),
                    ("c:drive.txt", b"c", STORED), ("..", b"x", STORED),
                    ("ok.txt", b"ok", STORED)])
    elif kind == "gbk":
        # Python marks non-ASCII names UTF-8; this one is then made GBK and unmarked.
        write(out, [("中文/a.txt", b"utf8", STORED), ("XXXX.txt", b"gbk", STORED)])
        data = open(out, "rb").read().replace(b"XXXX.txt", "汉字.txt".encode("gbk"))
        open(out, "wb").write(data)
    elif kind == "bad-utf8":
        # A name marked UTF-8 that is not: libzip refuses the directory.
        write(out, [("好.txt", b"bad", STORED), ("ok.txt", b"ok", STORED)])
        data = open(out, "rb").read().replace("好".encode(), b"\xff\xfe\xfd")
        open(out, "wb").write(data)
    elif kind == "truncated":
        write(out, [("one.txt", text, DEFLATED), ("two.txt", text, STORED),
                    ("three.txt", text, DEFLATED)])
        data = open(out, "rb").read()
        open(out, "wb").write(data[:data_offset(data, 2) + 10])
    elif kind == "truncated-descriptors":
        # An unseekable target makes zipfile write sizes after the data.
        class Unseekable(io.RawIOBase):
            def __init__(self):
                self.buf = bytearray()

            def writable(self):
                return True

            def write(self, b):
                self.buf += b
                return len(b)

        stream = Unseekable()
        write(None, [("one.txt", text, DEFLATED), ("two.txt", text, STORED),
                     ("three.txt", text, DEFLATED)], stream)
        data = bytes(stream.buf)
        assert data[6] & 0x08, "expected data descriptors"
        open(out, "wb").write(data[:data_offset(data, 2) + 10])
    elif kind == "damaged":
        # 0: data fails its CRC; 1: unsupported method; 2: bomb (1000 bytes
        # declared, 8 MiB inside); 3: absurd size; 4: sound.
        write(out, [("crc.txt", text, STORED), ("method.txt", text, DEFLATED),
                    ("bomb.bin", b"\0" * (8 << 20), DEFLATED), ("absurd.txt", text, DEFLATED),
                    ("good.txt", text, DEFLATED)])
        data = bytearray(open(out, "rb").read())
        data[data_offset(bytes(data), 0) + 5] ^= 0xFF
        data = patch(bytes(data), 1, 8, 10, "<H", 97)
        data = patch(data, 2, 22, 24, "<I", 1000)
        data = patch(data, 3, 22, 24, "<I", 0xFFFFFFF0)
        open(out, "wb").write(data)
    elif kind == "not-zip":
        open(out, "wb").write(b"This is plain text, not an archive.\n" * 10)
    else:
        raise SystemExit("unknown kind " + kind)


if __name__ == "__main__":
    make(sys.argv[1], sys.argv[2])

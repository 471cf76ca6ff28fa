#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

The seeds are the protocol's worked bytes and one input per command and
reply kind; paths name the fixed tree that server_command_fuzz builds.
"""
import io
import os
import struct
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
OWN = "/dev/shm/zavu-fuzz/students\\c1\\s1"
PUBLIC = "/dev/shm/zavu-fuzz/public"


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def line(text):
    return text.encode("utf-8") + b"\r\n"


def frame(data):
    return struct.pack(">i", len(data)) + data


def find_record(name, attributes=0x20, size=5):
    record = struct.pack("<I", attributes)
    record += struct.pack("<QQQ", 132223104000000000, 132223104000000000, 132223104000000000)
    record += struct.pack("<II", size >> 32, size & 0xFFFFFFFF) + b"\0" * 8
    encoded = name.encode("utf-16-le")
    record += encoded + b"\0" * (520 - len(encoded)) + b"\0" * 28
    assert len(record) == 592
    return record


def server_seeds():
    seeds = {
        "glist": line("GLIST"),
        "glist_param": line("GLIST extra words"),
        "lone_lf": b"GLIST\n",
        "lower_case": line("glist"),
        "list_root": line("LIST " + OWN + "\\\\*"),
        "list_sub": line("LIST " + OWN + "\\sub\\*"),
        "list_public": line("LIST " + PUBLIC + "\\*"),
        "list_one": line("LIST " + OWN + "\\a.txt"),
        "list_mask": line("LIST " + OWN + "\\*.t?t"),
        "list_empty": line("LIST"),
        "get": line("GET " + OWN + "\\\\a.txt"),
        "get_public": line("GET " + PUBLIC + "\\readme.txt"),
        "get_folder": line("GET " + OWN + "\\sub"),
        "get_other": line("GET " + OWN + "\\..\\s2\\secret.txt"),
        "get_link": line("GET " + OWN + "\\link\\outside.txt"),
        "put": line("PUT " + OWN + "\\\\a.txt") + frame(b"new content"),
        "put_empty": line("PUT " + OWN + "\\new.txt") + frame(b""),
        "put_until_close": line("PUT " + OWN + "\\sub\\c.txt") + b"\xff\xff\xff\xff" + b"open end",
        "put_short": line("PUT " + OWN + "\\a.txt") + struct.pack(">i", 100) + b"cut",
        "put_missing_folder": line("PUT " + OWN + "\\nowhere\\x.txt") + frame(b"x"),
        "put_other": line("PUT " + OWN + "\\..\\s2\\secret.txt") + frame(b"mine now"),
        "put_link": line("PUT " + OWN + "\\link\\outside.txt") + frame(b"escaped"),
        "put_public": line("PUT " + PUBLIC + "\\readme.txt") + frame(b"changed"),
        "put_temp_name": line("PUT " + OWN + "\\.zavu-put-0123abcd-1") + frame(b"t"),
        "mkdir": line("MKDIR " + OWN + "\\x\\y\\z"),
        "mkdir_other": line("MKDIR " + OWN + "/../s2/new"),
        "delete": line("DELETE " + OWN + "\\a.txt"),
        "delete_folder": line("DELETE " + OWN + "\\empty"),
        "delete_link": line("DELETE " + OWN + "\\link"),
        "move": line("MOVE " + OWN + "\\a.txt|" + OWN + "\\sub\\a2.txt"),
        "move_case": line("MOVE " + OWN + "\\a.txt|" + OWN + "\\A.TXT"),
        "move_out": line("MOVE " + OWN + "\\a.txt|" + OWN + "\\..\\s2\\a.txt"),
        "move_in": line("MOVE " + OWN + "\\..\\s2\\secret.txt|" + OWN + "\\got.txt"),
        "move_two_bars": line("MOVE " + OWN + "\\a.txt|" + OWN + "\\b|c"),
        "ulist": line("ULIST c1"),
        "login": line("LOGIN c1 s1 750284"),
        "login_space": line("LOGIN c1 s1 pass word"),
        "chgpsw": line("CHGPSW c1 s1 newpass"),
        "getsyslog": line("GETSYSLOG"),
        "too_long": b"LIST " + b"a" * 16400 + b"\r\n",
    }
    for name, data in seeds.items():
        write("server_command", name, data)


def client_seeds():
    login = "\r\n".join(["/srv/students\\c1\\s1", "/srv/public", "张三", "课堂资源",
                         "2026-12-15 14:00:00", "", ""]) + "\r\n"
    hostile = "\r\n".join(["/srv/s", "/srv/p", "../../.config", "..", "2026-12-15 14:00:00"])
    records = find_record("a.txt") + find_record("docs", 0x10, 0)
    seeds = {
        "glist": b"\x00" + "A1\r\nB2\r\n".encode("gbk"),
        "login": b"\x00" + login.encode("gbk"),
        "login_utf8": b"\x00" + b"\xef\xbb\xbf" + login.encode("utf-8"),
        "login_utf16": b"\x00" + b"\xff\xfe" + login.encode("utf-16-le"),
        "login_hostile": b"\x00" + hostile.encode("gbk"),
        "listing": b"\x01" + records,
        "listing_dots": b"\x01" + find_record(".") + find_record("..") + find_record("a/b"),
        "listing_remainder": b"\x01" + find_record("x.txt") + b"\0" * 8,
        "wire_glist": b"\x02" + frame(b"A1\r\nB2\r\n"),
        "wire_empty": b"\x02" + b"\0\0\0\0",
        "wire_listing": b"\x02" + struct.pack("<I", 592) + find_record("a.txt"),
        "wire_until_close": b"\x02" + b"\xff\xff\xff\xff" + b"data to the end",
        "wire_cut": b"\x02" + struct.pack(">i", 1000) + b"short",
        "wire_line": b"\x02" + b"one line\r\n",
        "record": b"\x03" + find_record("名字.txt"),
    }
    for name, data in seeds.items():
        write("client_reply", name, data)


def zip_seeds():
    def archive(members, compression=zipfile.ZIP_DEFLATED):
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w", compression) as z:
            for name, data in members:
                z.writestr(name, data)
        return out.getvalue()

    text = b"0123456789" * 50
    plain = archive([("a.txt", text), ("docs/b.txt", b"b"), ("docs/deep/c.txt", b"c")])
    seeds = {
        "plain": plain,
        "stored": archive([("a.txt", text), ("empty/", b"")], zipfile.ZIP_STORED),
        "utf8_names": archive([("中文/名字.txt", b"x")]),
        "hostile_names": archive([("../evil.txt", b"e"), ("/abs.txt", b"a"), ("C:/win.txt", b"w"),
                                  ("a/../../b.txt", b"b"), ("..", b"d")]),
        "nested_zip": archive([("inner.zip", plain)]),
        "cut": plain[: len(plain) * 2 // 3],
        "no_directory": plain[: plain.rfind(b"PK\x01\x02")],
        "empty": archive([]),
    }
    for name, data in seeds.items():
        write("zip_folder", name, data)


if __name__ == "__main__":
    server_seeds()
    client_seeds()
    zip_seeds()

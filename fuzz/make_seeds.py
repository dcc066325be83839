#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

Each seed is a well-formed input as the target's body reads it (see the
comment at the top of each fuzz/targets/*.cpp): control bytes first, then
the bytes a device or a file would supply. The command tables are read from
the library's sources so that the row indexes stay right.
Usage: python3 fuzz/make_seeds.py
"""
import pathlib
import re
import struct
import subprocess

FUZZ = pathlib.Path(__file__).resolve().parent
ROOT = FUZZ.parent
CORPUS = FUZZ / "corpus"


def write(target, name, data):
    d = CORPUS / target
    d.mkdir(parents=True, exist_ok=True)
    (d / name).write_bytes(bytes(data))


def be16(v):
    return struct.pack(">H", v)


def le16(v):
    return struct.pack("<H", v)


def le32(v):
    return struct.pack("<I", v)


MAC = bytes([0x00, 0x0A, 0x12, 0x34, 0x56, 0x78])
MAC2 = bytes([0x00, 0x0A, 0x12, 0x34, 0x56, 0x79])
IP = bytes([192, 0, 2, 10])
IP2 = bytes([198, 51, 100, 10])
SRC = bytes([192, 0, 2, 10])
LOCAL = bytes([192, 0, 2, 1])


def search_replies():
    framed24 = bytes([0x81, 0]) + be16(24) + bytes(4) + le32(0x1234) + le16(0x21) + MAC + IP
    framed40 = bytearray(40)
    framed40[0:4] = bytes([0x81, 0]) + be16(40)
    framed40[8:12] = le32(0x1234)
    framed40[12:14] = le16(0x21)
    framed40[14:20] = MAC
    framed40[20:24] = IP
    framed40[24:30] = MAC
    framed40[30:34] = IP2
    framed40[34:40] = MAC2
    legacy81 = bytes([0x81, 0]) + be16(14) + bytes(2) + le32(0x55) + le16(0x0102) + le16(7)
    legacy82 = bytearray(38)
    legacy82[0:6] = bytes([0x82, 0]) + be16(38) + bytes(2)
    legacy82[6:14] = le32(0x55) + le16(0x0102) + le16(7)
    legacy82[18:22] = IP
    legacy82[22:26] = IP2
    legacy82[26:32] = MAC
    legacy82[32:38] = MAC2
    other = bytearray(24)
    other[0:6] = bytes([0x83, 0]) + be16(24) + bytes(2)
    other[6:14] = le32(0x55) + le16(0x0102) + le16(7)
    other[18:24] = MAC
    head = SRC + LOCAL
    write("search_reply", "framed24", bytes([1]) + head + framed24)
    write("search_reply", "framed24_directed", bytes([3]) + head + framed24)
    write("search_reply", "framed40", bytes([1]) + head + bytes(framed40))
    write("search_reply", "legacy81", bytes([0]) + head + legacy81)
    write("search_reply", "legacy82", bytes([2]) + head + bytes(legacy82))
    write("search_reply", "legacy_other", bytes([0]) + head + bytes(other))


def udp_replies():
    text = (ROOT / "vuve/udp_commands.cpp").read_text()
    rows = []
    for m in re.finditer(r"^\s+(FRAMED|LEGACY)\((.*)\),", text, re.M):
        args = [a.strip() for a in m.group(2).split(",")]
        if m.group(1) == "FRAMED":
            rows.append(("FRAMED", args[0], args[0], args[1], args[3]))
        else:
            rows.append(("LEGACY", args[0], args[1], args[2], args[4]))
    assert len(rows) == 73, len(rows)
    for index, (kind, key, _cmd, rsize, decode) in enumerate(rows):
        key = int(key)
        rsize = int(rsize)
        cmd = 53 if key == 258 else (key - 256 if kind == "LEGACY" else key)
        size = min(rsize, 24 + 16 * 3)
        reply = bytearray(size)
        reply[0] = cmd | 0x80
        reply[2:4] = be16(size)
        word2 = 0x01020304
        if kind == "FRAMED":
            reply[4:8] = le32(word2)
        else:
            reply[6:10] = le32(0xA5A5A5A5)       # next challenge
        if decode == "decode_list" or decode == "decode_acl":
            reply[21] = 2
            if decode == "decode_acl":
                reply[22] = 1
        if decode in ("decode_ip_list", "decode_ip_list32") or key == 29:
            reply[20:22] = le16(3)
        if decode == "decode_text":
            reply[20:25] = b"name\0"
        if decode == "decode_acl_table" and size >= 24:
            reply[18:24] = le16(40) + le16(0) + le16(3)
        arg = 2 if kind == "LEGACY" else 0
        word = 3
        seed = bytes([index, arg]) + le32(word) + le32(word2) + bytes(reply)
        write("udp_reply", "key%d" % key, seed)
        if kind == "FRAMED" and decode == "decode_list":
            write("udp_reply", "key%d_one" % key,
                  bytes([index, 1]) + le32(1) + le32(word2) + bytes(reply))


def tcp_replies():
    rows = re.findall(r"\{\.key = (\d+),\s+\.cmd = (\d+),\s+\.proto = ([FL]),.*?\.reply_cap = (\d+),",
                      (ROOT / "vuve/tcp_commands.cpp").read_text())
    rows = rows[:-1]  # the end mark

    def framed(cmd, payload, status=1):
        return bytes([cmd, status]) + be16(len(payload)) + bytes(payload)

    def msg(b):
        return le16(len(b)) + b

    for index, (key, cmd, proto, cap) in enumerate(rows):
        key, cmd, cap = int(key), int(cmd), int(cap)
        name = "key%d_row%d" % (key, index)
        if proto == "L":
            if cmd == 20:
                reply = bytes([20, 4]) + le32(0x11223344)
            else:
                reply = bytes([cmd, 1])
            write("tcp_reply", name, bytes([index, 0]) + msg(reply))
            continue
        if key == 0:
            replies = [framed(0, le32(0x11223344))]
        elif key == 97:
            replies = [framed(97, le32(7) + b"admin".ljust(16, b"\0") + bytes(16))]
        elif key == 114:
            entry = bytearray(116)
            replies = []
            for i in range(2):
                p = bytearray(124)
                p[2] = 2                       # entries held (reply byte 6)
                p[4:8] = le32(7)               # tick of the mask
                p[8:] = entry
                replies.append(framed(114, p))
        elif key == 118:
            replies = [framed(118, bytes([0, 0, 2, 0]) + bytes(40)) for _ in range(2)]
        elif key == 116:
            p = bytearray(648)
            p[0] = 2
            p[4:8] = le32(7)
            p[8:28] = b"first".ljust(20, b"\0")
            replies = [framed(116, p)]
        elif key == 120:
            p = bytearray(520)
            p[0] = 2
            p[4:8] = le32(7)
            replies = [framed(120, p)]
        else:
            replies = [framed(cmd, b"")]
        arg = 0 if key in (114, 118) else 1
        write("tcp_reply", name, bytes([index, arg]) + b"".join(msg(r) for r in replies))
    # A refusal and a reply whose length field disagrees.
    write("tcp_reply", "refused", bytes([5, 0]) + msg(bytes([1, 0xFC, 0, 0])))
    write("tcp_reply", "bad_length", bytes([5, 0]) + msg(bytes([1, 1, 0, 9])))


def bulk_replies():
    write("bulk_reply", "framed_ok", bytes([5, 0, 5, 1, 0, 0]))
    write("bulk_reply", "framed_status0", bytes([6, 0, 6, 0, 0, 0]))
    write("bulk_reply", "framed_device", bytes([8, 0, 8, 0xFE, 0, 0]))
    write("bulk_reply", "legacy_ok", bytes([6, 1, 6, 1]))
    write("bulk_reply", "legacy_refused", bytes([6, 1, 6, 0xFC]))
    write("bulk_reply", "receive_failed", bytes([5, 2]))


def reports():
    def item(t, v):
        return bytes([t, len(v)]) + v
    full = (b"VELK" + item(1, b"gateway-7") + item(2, le16(0x21)) + item(3, MAC)
            + item(4, IP) + item(5, IP) + item(6, le16(3)) + item(9, le32(0x1234))
            + item(10, IP2) + item(11, bytes([2])) + item(12, bytes([20])))
    write("report", "full", full)
    write("report", "short_items", b"VELK" + item(3, MAC[:3]) + item(11, bytes([9])) + bytes([1, 60]))
    write("report", "unknown_items", b"VELK" + item(200, b"xyz") + item(1, b"n"))


def modeltables():
    shipped = subprocess.run(["git", "-C", str(ROOT), "show", "HEAD:data/SorvelID.dat"],
                             check=True, capture_output=True).stdout
    write("modeltable", "shipped", bytes([0]) + shipped)
    records = bytearray()
    for mid, sub, name in ((0x1234, 0x21, b"Gateway 7"), (0, 0x30, b"Any gateway")):
        r = bytearray(64)
        r[0:4] = le32(mid)
        r[4:6] = le16(sub)
        r[8:12] = le32(0x0F)
        r[12:16] = le32(2)
        r[16:16 + len(name)] = name
        r[56:60] = le32(30000)
        r[60:64] = le32(45000)
        records += r
    head = bytearray(16)
    head[0:4] = le32(2)
    write("modeltable", "clear_two_records", bytes([2]) + bytes(head) + bytes(records))


def firmware_images():
    name = b"Gateway firmware".ljust(32, b"\0")
    version = b"1.2.3".ljust(12, b"\0")
    part_a = name + version + bytes(20)
    part_b = bytes(32)
    head = bytearray(96)
    head[0:4] = b"*FRM"
    head[64:80] = le16(1) + bytes(2) + le32(96) + le32(len(part_a)) + bytes(4)
    head[80:96] = le16(2) + bytes(2) + le32(96 + len(part_a)) + le32(len(part_b)) + bytes(4)
    image = bytes(head) + part_a + part_b
    info = bytearray(48)
    info[0] = 1
    info[4:36] = name
    info[36:48] = b"1.2.2".ljust(12, b"\0")
    write("firmware_image", "newer_version", bytes([0]) + bytes(8) + bytes(info) + image)
    info[36:48] = version
    write("firmware_image", "same_version", bytes([0]) + bytes(8) + bytes(info) + image)
    anyimg = bytearray(48)
    anyimg[0] = 1
    anyimg[4:30] = b"Velk File System for Zorva"
    write("firmware_image", "any_image", bytes([0]) + bytes(8) + bytes(anyimg) + image)
    write("firmware_image", "declared_size",
          bytes([1]) + struct.pack("<Q", 1 << 33) + bytes(48) + image)


if __name__ == "__main__":
    search_replies()
    udp_replies()
    tcp_replies()
    bulk_replies()
    reports()
    modeltables()
    firmware_images()

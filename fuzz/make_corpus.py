#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/ (run once; the files are kept in the tree).

Datagrams are plain: the receive and sim_request targets seal a record themselves when its
control bits ask for it, so the seeds need no key."""
import json
import pathlib
import struct

ROOT = pathlib.Path(__file__).resolve().parent / "corpus"
MAC = bytes.fromhex("001A2B3C4D5E")
UNIT = bytes.fromhex("4C5000000001")


def packet(command, argument=0, payload=b"", mac=MAC, unit=UNIT):
    header = bytes(16) + mac + struct.pack("<HH", command, argument) + unit
    return header + payload.ljust(256, b"\0")[:256]


def config_record(alias, mode=2, ip=(192, 168, 1, 10), port=80):
    alias = alias[:20].ljust(21, b"\0")
    return (alias + bytes([mode]) + bytes(ip) + bytes((255, 255, 255, 0)) + bytes((192, 168, 1, 1))
            + struct.pack("<H", port) + bytes((192, 168, 1, 100)) + struct.pack("<H", 9000))


def discovery_reply(alias, ip=(192, 168, 1, 10), mac=MAC):
    words = struct.pack("<III", 0x00010000, 1, 1408)
    return packet(0x84, 0, words + bytes(ip) + alias, mac=mac)


def write(target, name, data):
    path = ROOT / target / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


GBK_ALIAS = "读卡器-1".encode("gbk")

# receive: [control][datagram]; control 1 seal, 2 the transfer's device, 4 true echo,
# 8 cut short by 1 + (control >> 4) bytes.
receive = {
    "discovery": b"\0" + discovery_reply(GBK_ALIAS),
    "discovery_long_alias": b"\0" + discovery_reply(b"A" * 240),
    "refusal": b"\0" + packet(0xC2, 17),
    "read_config_reply": b"\1" + packet(0x82, 17, config_record(b"RELAY")),
    "write_config_reply": b"\1" + packet(0x81, 17),
    "reboot_reply": b"\1" + packet(0x83),
    "ack_directory": b"\7" + packet(0x85, 31),
    "ack_pages_in_order": b"".join(b"\7" + packet(0x85, p) for p in (31, 32, 33)),
    "ack_unsealed": b"\6" + packet(0x85, 32),
    "ack_wrong_device": b"\5" + packet(0x85, 32, mac=bytes(6)),
    "request_echo": b"\0" + packet(0x05, 32),
    "discovery_then_ack": b"\0" + discovery_reply(b"RELAY-7") + b"\7" + packet(0x85, 32),
    "ack_cut_short": b"\x0f" + packet(0x85, 31),
}
for name, data in receive.items():
    write("receive", name, data)

# sim_request: [control 0][control 1][request]; control 0: 1 own MAC, 2 wrong key,
# 4 corrupt echo, 8 refuse all, 16 command from control 1.
def req(command, argument=0, payload=b"", c0=0, c1=0):
    return bytes([c0, c1]) + packet(command, argument, payload)


sim = {
    "discover": req(4),
    "write_config": req(1, 17, config_record(GBK_ALIAS)),
    "read_config": req(2, 17),
    "reboot": req(3),
    "write_page": req(5, 32, bytes(range(256))),
    "write_uri": req(5, 18, b"http://192.168.1.100/api"),
    "password_change": req(5, 16, b"newpass"),
    "password_too_long": req(5, 16, b"p" * 20),
    "page_past_flash": req(5, 1408),
    "unknown_command": req(9),
    "wrong_key": req(2, 17, c0=2),
    "corrupt_echo": req(5, 40, b"x" * 256, c0=4),
    "refuse_all": req(2, 17, c0=8),
    "not_addressed": req(2, 17, c0=1),
    "password_then_read": req(5, 16, b"second") + req(2, 17) + req(1, 17, config_record(b"B")),
}
for name, data in sim.items():
    write("sim_request", name, data)

# settings: first byte even JSON, odd CSV.
devices = {"devices": [
    {"mac": "00:1A:2B:3C:4D:5E", "alias": "读卡器-1", "mode": "http-server", "ip": "192.168.1.10",
     "mask": "255.255.255.0", "gateway": "192.168.1.1", "port": 80, "target_ip": "192.168.1.100",
     "target_port": 9000, "uri": "http://192.168.1.100/api"},
    {"mac": "00:1A:2B:3C:4D:5F", "ip": "192.168.1.11"},
]}
write("settings", "json_full", b"0" + json.dumps(devices, ensure_ascii=False).encode())
write("settings", "json_bare_array", b"0" + json.dumps(devices["devices"][1:]).encode())
csv = ("mac,alias,mode,ip,mask,gateway,port,target_ip,target_port,uri\n"
       "00:1A:2B:3C:4D:5E,\"读卡器, 1\",tcp-client,192.168.1.10,255.255.255.0,192.168.1.1,8080,"
       "192.168.1.100,9000,\"http://h/\"\"q\"\"\"\n"
       "001A2B3C4D5F,,,192.168.1.11,,,,,,\n")
write("settings", "csv_full", b"1" + csv.encode())
# A port as text with a leading zero: the JSON export writes it as the number 80.
write("settings", "json_port_leading_zero",
      b'0{"devices":[{"mac":"00:1A:2B:3C:4D:5E","port":"080"}]}')
write("settings", "csv_mac_only", b"1" + b"mac\r\n00:1A:2B:3C:4D:60\r\n")

# codepage: device bytes.
write("codepage", "gbk_alias", GBK_ALIAS)
write("codepage", "ascii", b"ORVANTE-RELAY")
write("codepage", "broken", b"\x81\xff\x80A\xa1")
write("codepage", "cut_double_byte", "读卡".encode("gbk")[:3])

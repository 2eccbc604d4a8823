#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_poll_reply and fuzz_block_ops (layouts at the top of each target).

    python3 fuzz/protocol_seeds.py      # rewrites fuzz/corpus/fuzz_poll_reply/ and fuzz/corpus/fuzz_block_ops/
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def checksum(data):
    c = 0xFF
    for b in data:
        t = (c ^ b) & 0xFF
        c = ((t << 1) | (t >> 7)) & 0xFF
    return c


def with_checksum(data):
    return bytes(data) + bytes([checksum(data)])


def digits(value, count):
    out = []
    for _ in range(count):
        pair = value % 100
        out.append((pair // 10) << 4 | pair % 10)
        value //= 100
    return bytes(reversed(out))


def record(channel, status, flags2, volume_ml, phase):
    return with_checksum(bytes([channel, status, flags2]) + digits(volume_ml // 10, 3) + bytes([phase]))


def arrive(data, ms_class=0):
    """One script instruction that brings data at once (time class ms_class)."""
    out = b""
    while True:
        piece, data = data[:255], data[255:]
        out += bytes([0x38 | ms_class, len(piece)]) + piece
        if not data:
            return out


def trickle(data, count_class=1, ms_class=1):
    """The reply a few bytes at a time (count class 1: one byte per step)."""
    sizes = [0, 1, 2, 3, 4, 8, 16]
    n = sizes[count_class]
    out = b""
    for i in range(0, len(data), n):
        out += bytes([count_class << 3 | ms_class]) + data[i:i + n]
    return out


def segment(script):
    return struct.pack("<H", len(script)) + script


def write(target, name, data):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


# ---- fuzz_poll_reply ----

MAP = bytes(range(1, 15))


def poll_header(flags=0, table=0, sides=0, nozzles=5, address=1, missing=0, elsewhere=0, fill=0, units=4,
                channel_map=MAP, clock=100000):
    return (struct.pack("<I", clock) + bytes([flags, table, sides, nozzles, address, missing, elsewhere, fill, units])
            + channel_map)


APPLY, POLL_NOZZLE, POLL_EVERY, POLL_ONE = 0, 1, 2, 3


def poll_op(kind, argument, script):
    return bytes([kind, argument]) + segment(script)


def poll_seeds():
    six = b"".join(record(i + 1, 0x8B, 0x00, 1000 * (i + 1), 0x40) for i in range(6))
    seeds = {
        "poll_one_nozzle": poll_header() + poll_op(POLL_NOZZLE, 3, arrive(record(3, 0x0B, 0x80, 12340, 0x40))),
        "poll_every_nozzle": poll_header() + poll_op(POLL_EVERY, 0, arrive(six, 1)),
        "poll_one_by_request": poll_header() + poll_op(POLL_ONE, 1, trickle(record(1, 0x8B, 0, 0, 0x10), 2)),
        "two_sides": poll_header(sides=1, nozzles=2) + poll_op(POLL_EVERY, 0, arrive(six)),
        "three_sides_past_the_buffer": poll_header(sides=2, nozzles=5)
        + poll_op(POLL_EVERY, 0, arrive(b"".join(record(1 + i % 8, 0x8B, 0, 0, 0x10) for i in range(18)))),
        "apply_records": poll_header()
        + poll_op(APPLY, 0, record(1, 0x8B, 0, 0, 0x10) + record(2, 0xCB, 0x40, 5000, 0x30)
                  + record(7, 0x8B, 0, 0, 0x10)),
        "apply_bad_checksum_second": poll_header()
        + poll_op(APPLY, 0, record(1, 0x8B, 0, 0, 0x10) + bytes(record(2, 0x8B, 0, 0, 0x10)[:7]) + b"\x00"),
        "bad_digits": poll_header()
        + poll_op(POLL_NOZZLE, 1, arrive(with_checksum(bytes([1, 0x8B, 0, 0x00, 0x12, 0x3A, 0x40])))),
        "hold_off": poll_header()
        + b"".join(poll_op(POLL_NOZZLE, 2, arrive(record(2, 0xCB, 0x40, v, 0x30))) for v in (3000, 5000, 5000, 5000)),
        "no_reply": poll_header() + poll_op(POLL_NOZZLE, 4, b""),
        "short_reply_then_poll": poll_header()
        + poll_op(POLL_NOZZLE, 1, arrive(record(1, 0x8B, 0, 0, 0x10)[:5]))
        + poll_op(POLL_NOZZLE, 1, arrive(record(1, 0x8B, 0, 0, 0x46))),
        "tick_stands": poll_header(units=1) + poll_op(POLL_NOZZLE, 1, bytes([0x85] * 30)),
        "timers_full": poll_header(flags=1) + poll_op(POLL_EVERY, 0, arrive(six)),
        "strangers_around": poll_header(flags=2 | 4, table=5, sides=1, nozzles=2, fill=0x11)
        + poll_op(POLL_EVERY, 0, arrive(six)) + poll_op(APPLY, 0, six),
    }
    for name, data in seeds.items():
        write("fuzz_poll_reply", name, data)


# ---- fuzz_block_ops ----

READ, WRITE, COMMAND, STATUS, TAKE, RELEASE = range(6)


def block_header(flags=0, address=1, table=0, nozzles=5, offset=0, current=0, product=0, remote=0,
                 channel_map=MAP, clock=100000):
    return (struct.pack("<I", clock) + bytes([flags, address, table, nozzles, offset, current])
            + struct.pack("<H", product) + bytes([remote]) + channel_map)


def length_word(length):
    """The 2-byte length argument: 1..255 as such, anything else (-1..510) with the top bit set."""
    return length - 1 if 1 <= length <= 255 else 0x8000 | (length + 1)


def read_op(address, channel, length, script):
    return bytes([READ]) + struct.pack("<IBH", address, channel, length_word(length)) + segment(script)


def write_op(address, channel, data, script, length=None):
    length = len(data) if length is None else length
    return bytes([WRITE]) + struct.pack("<IBH", address, channel, length_word(length)) + data + segment(script)


def command_op(nozzle, command_index, amount, extra, script):
    return bytes([COMMAND, nozzle + 2, command_index]) + struct.pack("<iB", amount, extra) + segment(script)


def status_op(script):
    return bytes([STATUS]) + segment(script)


def block_seeds():
    settings = bytes(range(0x20, 0x20 + 31))
    settings_reply = settings + bytes([checksum(settings)])
    status = bytes([0, 0, 0, 0, 0, 0, 0, 0x5B, 0, 0, 0, 0, 0, 0, 0, 0])
    pause = bytes([0x06, 0x06])  # 100 ms and 100 ms, nothing arriving
    seeds = {
        "read_block": block_header() + read_op(0x3100, 0, 32, arrive(settings_reply + b"\x00")),
        "read_block_one_byte": block_header() + read_op(0x10041, 0, 1, arrive(b"\x01\xfe")),
        "read_block_longest": block_header() + read_op(0x3000, 7, 255, arrive(bytes(range(256)))),
        "read_block_trickles": block_header() + read_op(0x3100, 2, 4, trickle(b"\x12\x34\x56\x78\x9a", 1, 3)),
        "write_block_one_byte": block_header() + write_op(0x10041, 0, b"\x01", arrive(b"\xff\xff")),
        "write_block_accepted": block_header() + write_op(0x3103, 0, b"\x10\x20\x30", pause + arrive(b"\x00")),
        "write_block_refused": block_header() + write_op(0x3103, 0, b"\x10\x20\x30", pause + arrive(b"\xff")),
        "write_block_transmitter_busy": block_header()
        + write_op(0x2000, 1, bytes(range(40)), bytes([0x46, 0x46, 0x05, 0x06]) + arrive(b"\x00")),
        "start_accepted": block_header() + command_op(2, 0, 10000, 0, arrive(b"\x00")),
        "start_refused_wrong_password": block_header()
        + command_op(0, 0, 10000, 0, arrive(b"\xff") + arrive(status)),
        "preset": block_header() + command_op(1, 4, 1234560, 7, arrive(b"\x00")),
        "stop_bad_ack": block_header() + command_op(0, 2, 0, 0, arrive(b"\x42")),
        "status_block": block_header() + status_op(arrive(status)),
        "status_block_short": block_header() + status_op(arrive(status[:10])),
        "take_control_granted": block_header(remote=0x01) + bytes([TAKE, 2]) + segment(arrive(b"\x00"))
        + command_op(0, 3, 0, 0, b""),
        "release_control": block_header() + bytes([RELEASE, 1]) + segment(arrive(b"\x00")),
        "timers_full": block_header(flags=1) + read_op(0x3100, 0, 2, arrive(b"\x01\x02\x03"))
        + write_op(0x3100, 0, b"\x01\x02", arrive(b"\x00")),
        "address_zero": block_header(address=0) + read_op(0x3100, 0, 2, b"") + status_op(b""),
        "requests_refused_before_sending": block_header() + read_op(0x3100, 0, 0, b"") + read_op(0x3100, 8, 4, b"")
        + write_op(0x3100, 0, bytes(256), b"", 256) + command_op(7, 0, 10000, 0, b"") + command_op(0, 0, -10, 0, b""),
        "amounts_at_the_edges": block_header()
        + command_op(0, 0, 999999990, 0, arrive(b"\x00")) + command_op(0, 0, 1000000000, 0, b"")
        + command_op(0, 4, 9999990, 0, arrive(b"\x00")) + command_op(0, 4, 10000000, 0, b""),
    }
    for name, data in seeds.items():
        write("fuzz_block_ops", name, data)


if __name__ == "__main__":
    poll_seeds()
    block_seeds()

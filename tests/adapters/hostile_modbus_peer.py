#!/usr/bin/python3
"""A Modbus TCP server that misbehaves on demand, for the tests; raw sockets
on 127.0.0.1 only, written here so that every byte it sends is ours to choose.

Holds 100 holding registers for any unit and answers functions 3, 16 and 22.
Prints "PORT n" once it listens, then "W hr ADDRESS V..." for each write it
takes (a mask write as "M hr ADDRESS AND OR"), "Q TID FUNCTION" for each
request it receives. Exits by itself after --life seconds.

--mode:
  good      answers as it should
  unit      replies from another unit id
  proto     replies with protocol id 0x0001
  len0      replies with MBAP length 0
  lenffff   replies with MBAP length 0xFFFF
  stale     closes the first connection after its first reply; on later
            connections answers request k with the first connection's reply
            k, transaction id and all
  dribble   sends a valid reply one byte every 50 ms
  crc       (with --rtu) replies with a wrong CRC
--rtu DEVICE: Modbus RTU on that serial device instead (unit, PDU, CRC-16);
prints "SERIAL DEVICE" once it is open.
--refuse-write ADDRESS --code C: a write touching ADDRESS gets exception C.
--refuse-reads-after N: reads after the first N get exception 4.
--garble-write ADDRESS: a write touching ADDRESS is applied, and its reply
  comes with protocol id 0x0001.
"""
import argparse
import os
import socket
import struct
import sys
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, default=0)
parser.add_argument("--mode", default="good")
parser.add_argument("--hr", action="append", default=[], help="ADDRESS=V,V,...")
parser.add_argument("--refuse-write", type=int, default=-1)
parser.add_argument("--code", type=int, default=2)
parser.add_argument("--refuse-reads-after", type=int, default=-1)
parser.add_argument("--garble-write", type=int, default=-1)
parser.add_argument("--life", type=float, default=60)
parser.add_argument("--rtu")
args = parser.parse_args()

regs = [0] * 100
for text in args.hr:
    address, _, values = text.partition("=")
    for i, v in enumerate(values.split(",")):
        regs[int(address) + i] = int(v)
lock = threading.Lock()
first_replies = []
connections = 0
reads = 0
garble_next = False


def say(*words):
    print(*words, flush=True)


def recv_exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def answer(pdu):
    """The reply PDU to a request PDU."""
    global reads
    fc = pdu[0]
    if fc == 3:
        address, count = struct.unpack(">HH", pdu[1:5])
        reads += 1
        if 0 <= args.refuse_reads_after < reads:
            return bytes([fc | 0x80, 4])
        if address + count > len(regs):
            return bytes([fc | 0x80, 2])
        return bytes([fc, 2 * count]) + struct.pack(">%dH" % count, *regs[address:address + count])
    if fc == 16:
        address, count = struct.unpack(">HH", pdu[1:5])
        if address <= args.refuse_write < address + count:
            return bytes([fc | 0x80, args.code])
        values = struct.unpack(">%dH" % count, pdu[6:6 + 2 * count])
        regs[address:address + count] = values
        say("W", "hr", address, *values)
        global garble_next
        garble_next = address <= args.garble_write < address + count
        return pdu[:5]
    if fc == 22:
        address, and_mask, or_mask = struct.unpack(">HHH", pdu[1:7])
        if address == args.refuse_write:
            return bytes([fc | 0x80, args.code])
        regs[address] = (regs[address] & and_mask) | (or_mask & ~and_mask & 0xFFFF)
        say("M", "hr", address, and_mask, or_mask)
        return pdu[:7]
    return bytes([fc | 0x80, 1])


def frame(tid, unit, pdu):
    global garble_next
    protocol, length = 0, len(pdu) + 1
    if garble_next:
        garble_next = False
        protocol = 1
    if args.mode == "unit":
        unit = (unit + 1) & 0xFF
    elif args.mode == "proto":
        protocol = 1
    elif args.mode == "len0":
        length = 0
    elif args.mode == "lenffff":
        length = 0xFFFF
    return struct.pack(">HHHB", tid, protocol, length, unit) + pdu


def serve(conn):
    global connections
    with lock:
        connections += 1
        number = connections
    k = 0
    try:
        while True:
            tid, _, length, unit = struct.unpack(">HHHB", recv_exactly(conn, 7))
            pdu = recv_exactly(conn, length - 1)
            say("Q", tid, pdu[0])
            with lock:
                reply = frame(tid, unit, answer(pdu))
            if args.mode == "stale":
                if number == 1:
                    first_replies.append(reply)
                    conn.sendall(reply)
                    break
                if k < len(first_replies):
                    reply = first_replies[k]
            k += 1
            if args.mode == "dribble":
                for b in reply:
                    conn.sendall(bytes([b]))
                    time.sleep(0.05)
            else:
                conn.sendall(reply)
    except (EOFError, OSError):
        pass
    finally:
        conn.close()


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def read_exactly(fd, n):
    data = b""
    while len(data) < n:
        chunk = os.read(fd, n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def serve_line(device):
    import termios
    import tty
    fd = os.open(device, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    termios.tcflush(fd, termios.TCIOFLUSH)
    say("SERIAL", device)
    while True:
        head = read_exactly(fd, 2)
        unit, fc = head
        if fc == 16:
            rest = read_exactly(fd, 5)
            rest += read_exactly(fd, rest[4] + 2)
        elif fc == 22:
            rest = read_exactly(fd, 8)
        else:
            rest = read_exactly(fd, 6)
        request = head + rest
        if crc16(request[:-2]) != struct.unpack("<H", request[-2:])[0]:
            say("BAD CRC")
            continue
        say("Q", 0, fc)
        with lock:
            pdu = answer(request[1:-2])
        if args.mode == "unit":
            unit = (unit + 1) & 0xFF
        reply = bytes([unit]) + pdu
        crc = crc16(reply)
        if args.mode == "crc":
            crc ^= 0x0101
        reply += struct.pack("<H", crc)
        if args.mode == "dribble":
            for b in reply:
                os.write(fd, bytes([b]))
                time.sleep(0.05)
        else:
            os.write(fd, reply)


def main():
    if args.rtu:
        threading.Timer(args.life, lambda: os._exit(0)).start()
        serve_line(args.rtu)
        return
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    say("PORT", listener.getsockname()[1])
    threading.Timer(args.life, lambda: os._exit(0)).start()
    while True:
        conn, _ = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


main()

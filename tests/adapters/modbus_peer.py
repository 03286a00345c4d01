#!/usr/bin/python3
"""A Modbus TCP server of pymodbus for the tests, on 127.0.0.1 only, or with
--rtu DEVICE a Modbus RTU server on that serial device (19200 8N1 unless told).

Holds 100 holding registers and 100 coils (addresses 0 to 99) for any unit;
other addresses are answered with the exception "illegal data address".
Prints "PORT n" once it listens ("SERIAL DEVICE" once the device is open), then "W hr ADDRESS V..." or "W co ADDRESS B..."
for each write it takes, in the order received. Registers named with --hold
take writes but keep their values, as a controller that rewrites a word at once.
"""
import argparse
import asyncio
import os
import time

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.server.async_io import ModbusSerialServer, ModbusTcpServer

SIZE = 100


def preset(text):
    address, _, values = text.partition("=")
    return int(address), [int(v) for v in values.split(",")]


parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, default=0)
parser.add_argument("--rtu", help="serve Modbus RTU on this serial device")
parser.add_argument("--baud", type=int, default=19200)
parser.add_argument("--hr", type=preset, action="append", default=[],
                    help="ADDRESS=V,V,...: holding registers to start with")
parser.add_argument("--co", type=preset, action="append", default=[],
                    help="ADDRESS=B,B,...: coils to start with")
parser.add_argument("--hold", type=preset, action="append", default=[],
                    help="ADDRESS=V,V,...: holding registers that keep these values")
parser.add_argument("--delay-ms", type=int, default=0,
                    help="answer every read this late")
parser.add_argument("--die-after-writes", type=int, default=-1,
                    help="exit at once on receiving write number N + 1")
args = parser.parse_args()
writes = 0


class Block(ModbusSequentialDataBlock):
    def __init__(self, kind, presets, held=()):
        super().__init__(0, [0] * SIZE)
        self.kind = kind
        self.held = list(held)
        for address, values in presets:
            self.values[address:address + len(values)] = values
        self.hold()

    def hold(self):
        for address, values in self.held:
            self.values[address:address + len(values)] = values

    def getValues(self, address, count=1):
        if args.delay_ms:
            time.sleep(args.delay_ms / 1000)
        return super().getValues(address, count)

    def setValues(self, address, values):
        global writes
        if not isinstance(values, list):
            values = [values]
        writes += 1
        if 0 <= args.die_after_writes < writes:
            os._exit(0)
        print("W", self.kind, address, *(int(v) for v in values), flush=True)
        super().setValues(address, values)
        self.hold()


async def main():
    store = ModbusSlaveContext(hr=Block("hr", args.hr, args.hold), co=Block("co", args.co),
                               di=ModbusSequentialDataBlock(0, [0] * SIZE),
                               ir=ModbusSequentialDataBlock(0, [0] * SIZE), zero_mode=True)
    context = ModbusServerContext(slaves=store, single=True)
    if args.rtu:
        server = ModbusSerialServer(context, framer=ModbusRtuFramer, port=args.rtu,
                                    baudrate=args.baud, bytesize=8, parity="N", stopbits=1)
        await server.start()
        print("SERIAL", args.rtu, flush=True)
        await asyncio.Event().wait()
        return
    server = ModbusTcpServer(context, address=("127.0.0.1", args.port),
                             allow_reuse_address=True)
    task = asyncio.create_task(server.serve_forever())
    await server.serving
    print("PORT", server.server.sockets[0].getsockname()[1], flush=True)
    await task


asyncio.run(main())

#!/usr/bin/python3
"""A Modbus TCP server of pymodbus for the tests, on 127.0.0.1 only.

Holds 100 holding registers and 100 coils (addresses 0 to 99) for any unit;
other addresses are answered with the exception "illegal data address".
Prints "PORT n" once it listens, then "W hr ADDRESS V..." or "W co ADDRESS B..."
for each write it takes, in the order received.
"""
import argparse
import asyncio
import os
import time

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server.async_io import ModbusTcpServer

SIZE = 100


def preset(text):
    address, _, values = text.partition("=")
    return int(address), [int(v) for v in values.split(",")]


parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, default=0)
parser.add_argument("--hr", type=preset, action="append", default=[],
                    help="ADDRESS=V,V,...: holding registers to start with")
parser.add_argument("--co", type=preset, action="append", default=[],
                    help="ADDRESS=B,B,...: coils to start with")
parser.add_argument("--delay-ms", type=int, default=0,
                    help="answer every read this late")
parser.add_argument("--die-after-writes", type=int, default=-1,
                    help="exit at once on receiving write number N + 1")
args = parser.parse_args()
writes = 0


class Block(ModbusSequentialDataBlock):
    def __init__(self, kind, presets):
        super().__init__(0, [0] * SIZE)
        self.kind = kind
        for address, values in presets:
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


async def main():
    store = ModbusSlaveContext(hr=Block("hr", args.hr), co=Block("co", args.co),
                               di=ModbusSequentialDataBlock(0, [0] * SIZE),
                               ir=ModbusSequentialDataBlock(0, [0] * SIZE), zero_mode=True)
    server = ModbusTcpServer(ModbusServerContext(slaves=store, single=True),
                             address=("127.0.0.1", args.port), allow_reuse_address=True)
    task = asyncio.create_task(server.serve_forever())
    await server.serving
    print("PORT", server.server.sockets[0].getsockname()[1], flush=True)
    await task


asyncio.run(main())

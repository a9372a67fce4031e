#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The sensor's registers served by pymodbus, a Modbus slave we did not write.

A second peer for tq2296e-cli beside our own simulator, which shares our
assumptions. Everything on the wire is pymodbus's own: its RTU framer takes
the requests apart and builds the replies, its request classes carry them
out against its datastore, and it answers every request from the address it
was sent to, as a standard slave does (also an address change). The script
only holds one end of a pseudo-terminal pair, with a link to the other end
for tq2296e-cli, and adds what this sensor has beyond standard Modbus: the
address read (function 0x25), answers at 250 and the address register.

Usage: pymodbus_sensor.py --link PATH [--address N] [--temperature WORD]
       [--humidity WORD] [--delay MS] [--bad-crc] [--drop-reply N]
       [--no-readings]
The device path is printed on standard output when the line is ready; the
requests and replies go to standard error ("request ..."/"reply ...").
SIGTERM or SIGINT end it and remove the link.
"""

import argparse
import os
import select
import signal
import struct
import sys
import time
import tty

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.factory import ServerDecoder
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.pdu import ModbusExceptions, ModbusRequest, ModbusResponse

ANY_SENSOR = 250
ADDRESS_REGISTER = 0x0B00
HOLDING = 3


class AddressReadResponse(ModbusResponse):
    """Function 0x25: byte count 2, the address as a word."""

    function_code = 0x25
    _rtu_frame_size = 7

    def __init__(self, address=0, **kwargs):
        super().__init__(**kwargs)
        self.address = address

    def encode(self):
        return struct.pack(">BH", 2, self.address)

    def decode(self, data):
        self.address = struct.unpack(">H", data[1:3])[0]


class AddressReadRequest(ModbusRequest):
    """Function 0x25 with the data 02 00 00 01: the sensor's own address."""

    function_code = 0x25
    _rtu_frame_size = 8

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.payload = b""

    def encode(self):
        return self.payload

    def decode(self, data):
        self.payload = bytes(data)

    def execute(self, context):
        if self.payload != b"\x02\x00\x00\x01":
            return self.doException(ModbusExceptions.IllegalValue)
        return AddressReadResponse(context.sensor.address)


class Registers(ModbusSequentialDataBlock):
    """Holding registers 0 ... 0x0B00; a write to 0x0B00 moves the sensor.

    An address outside 1 ... 247 (the standard's unit addresses) cannot be
    taken: the datastore refuses it, and pymodbus answers with its own
    exception for that (server device failure)."""

    def __init__(self, sensor, start, values):
        super().__init__(start, values)
        self.sensor = sensor

    def setValues(self, address, values):
        if address == ADDRESS_REGISTER:
            wanted = values[0]
            if not 1 <= wanted <= 247:
                raise ValueError(f"address {wanted} cannot be taken")
            # Taken once the reply, from the old address, is out.
            self.sensor.pending = wanted
        super().setValues(address, values)


class Sensor:
    def __init__(self, address):
        self.address = address
        self.pending = None


class SensorContext(ModbusServerContext):
    """One sensor, reached at its address and at 250."""

    def __init__(self, sensor, store):
        super().__init__(slaves={sensor.address: store}, single=False)
        self.sensor = sensor
        self.store = store
        store.sensor = sensor

    def units(self):
        return [self.sensor.address, ANY_SENSOR]

    def __getitem__(self, unit):
        return self.store


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--link", required=True)
    parser.add_argument("--address", type=int, default=1)
    parser.add_argument("--temperature", type=int, default=2500)
    parser.add_argument("--humidity", type=int, default=6000)
    parser.add_argument("--delay", type=int, default=0, help="ms before each reply")
    parser.add_argument("--bad-crc", action="store_true", help="every reply with a wrong CRC")
    parser.add_argument("--drop-reply", type=int, default=0,
                        help="leave the N-th reply off the line (the request is carried out)")
    parser.add_argument("--no-readings", action="store_true",
                        help="no registers below the address register: pymodbus answers a "
                        "reading with its own exception (illegal data address)")
    args = parser.parse_args()

    sensor = Sensor(args.address)
    values = [0] * (ADDRESS_REGISTER + 1)
    values[0] = args.temperature
    values[1] = args.humidity
    values[ADDRESS_REGISTER] = args.address
    start = ADDRESS_REGISTER if args.no_readings else 0
    block = Registers(sensor, start, values[start:])
    store = ModbusSlaveContext(hr=block, zero_mode=True)
    context = SensorContext(sensor, store)
    decoder = ServerDecoder()
    decoder.register(AddressReadRequest)
    framer = ModbusRtuFramer(decoder)

    master, slave = os.openpty()
    tty.setraw(slave)
    device = os.ttyname(slave)
    if os.path.islink(args.link):
        os.unlink(args.link)
    os.symlink(device, args.link)

    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))

    def log(what, data):
        sys.stderr.write(f"{what} {data.hex(' ').upper()}\n")
        sys.stderr.flush()

    replies = []

    def answer(request):
        # As pymodbus's own server handler does it: execute, a datastore
        # failure as an exception, the reply from the unit that was asked.
        try:
            response = request.execute(context[request.unit_id])
        except Exception:  # pylint: disable=broad-except
            response = request.doException(ModbusExceptions.SlaveFailure)
        response.transaction_id = request.transaction_id
        response.unit_id = request.unit_id
        packet = bytearray(framer.buildPacket(response))
        log("request", bytes([request.unit_id]) + bytes([request.function_code]))
        if args.bad_crc:
            packet[-1] ^= 0xFF
            packet[-2] ^= 0xFF
        if args.delay:
            time.sleep(args.delay / 1000)
        replies.append(1)
        if len(replies) == args.drop_reply:
            log("dropped", bytes(packet))
        else:
            os.write(master, bytes(packet))
            log("reply  ", bytes(packet))
        if sensor.pending is not None:
            sensor.address, sensor.pending = sensor.pending, None

    print(device, flush=True)
    try:
        while not stop:
            try:
                readable, _, _ = select.select([master], [], [], 0.2)
            except InterruptedError:
                continue
            if not readable:
                continue
            data = os.read(master, 4096)
            framer.processIncomingPacket(data, answer, unit=context.units(), single=False)
    finally:
        if os.path.islink(args.link):
            os.unlink(args.link)
    return 0


if __name__ == "__main__":
    sys.exit(main())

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

Several sensors of one bus: --address given again, each with a datastore of
its own in pymodbus's server context, which answers each unit id it holds;
the n-th --temperature and --humidity are the n-th sensor's (a sensor given
none takes the last given). The broadcast-like 250 is answered only
when there is one sensor: several answering it would collide on a bus.

Usage: pymodbus_sensor.py --link PATH [--address N [--temperature WORD]
       [--humidity WORD]]... [--drift WORD] [--silent-at N:FROM-TO]...
       [--delay MS] [--bad-crc] [--drop-reply N] [--no-readings]
The device path is printed on standard output when the line is ready; the
requests and replies go to standard error ("request ..."/"reply ...", or
"damaged ..." for a reply sent with a wrong CRC;
"silent ..." for a request heard and left unanswered; "ignored UU FF" for an
intact request to a unit id pymodbus does not serve, which it passes over).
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
        self.requests = 0  # heard for this sensor, answered or not
        self.block = None
        self.store = None


class SensorContext(ModbusServerContext):
    """The sensors of one bus, each reached at its address (and a single
    one at 250 too); an address change is followed."""

    def __init__(self, sensors):
        super().__init__(slaves={s.address: s.store for s in sensors}, single=False)
        self.sensors = sensors
        for s in sensors:
            s.store.sensor = s

    def units(self):
        units = [s.address for s in self.sensors]
        return units + [ANY_SENSOR] if len(self.sensors) == 1 else units

    def sensor(self, unit):
        if unit == ANY_SENSOR and len(self.sensors) == 1:
            return self.sensors[0]
        return next(s for s in self.sensors if s.address == unit)

    def __getitem__(self, unit):
        return self.sensor(unit).store


class LoggedFramer(ModbusRtuFramer):
    """pymodbus's RTU framer, saying which intact requests it passes over
    (a unit id it does not serve): what a silent address was sent."""

    def __init__(self, decoder, log):
        super().__init__(decoder)
        self.log = log

    def _validate_unit_id(self, units, single):
        valid = super()._validate_unit_id(units, single)
        if not valid:
            self.log("ignored", bytes(self._buffer[:2]))
        return valid


def silent_range(text):
    """N:FROM-TO: the FROM-th to TO-th request to address N (from 1)."""
    address, _, span = text.partition(":")
    first, _, last = span.partition("-")
    return int(address), int(first), int(last or first)


def word_for(given, i, default):
    """The i-th sensor's word: the i-th given, else the last given."""
    if not given:
        return default
    return given[min(i, len(given) - 1)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--link", required=True)
    parser.add_argument("--address", type=int, action="append",
                        help="a sensor's address; again for another sensor on the bus")
    parser.add_argument("--temperature", type=int, action="append",
                        help="the temperature word of the --address before it")
    parser.add_argument("--humidity", type=int, action="append",
                        help="the humidity word of the --address before it")
    parser.add_argument("--drift", type=int, default=0,
                        help="each reading's words advance by WORD after it is sent "
                        "(a faulty element's 0xFFFF stays)")
    parser.add_argument("--silent-at", type=silent_range, action="append", default=[],
                        help="N:FROM-TO: requests FROM ... TO to address N go unanswered")
    parser.add_argument("--delay", type=int, default=0, help="ms before each reply")
    parser.add_argument("--bad-crc", action="store_true", help="every reply with a wrong CRC")
    parser.add_argument("--drop-reply", type=int, default=0,
                        help="leave the N-th reply off the line (the request is carried out)")
    parser.add_argument("--no-readings", action="store_true",
                        help="no registers below the address register: pymodbus answers a "
                        "reading with its own exception (illegal data address)")
    args = parser.parse_args()

    addresses = args.address or [1]
    sensors = []
    for i, address in enumerate(addresses):
        sensor = Sensor(address)
        values = [0] * (ADDRESS_REGISTER + 1)
        values[0] = word_for(args.temperature, i, 2500)
        values[1] = word_for(args.humidity, i, 6000)
        values[ADDRESS_REGISTER] = address
        start = ADDRESS_REGISTER if args.no_readings else 0
        sensor.block = Registers(sensor, start, values[start:])
        sensor.store = ModbusSlaveContext(hr=sensor.block, zero_mode=True)
        sensors.append(sensor)
    context = SensorContext(sensors)
    decoder = ServerDecoder()
    decoder.register(AddressReadRequest)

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

    framer = LoggedFramer(decoder, log)
    replies = []

    def answer(request):
        asked = context.sensor(request.unit_id)
        asked.requests += 1
        log("request", bytes([request.unit_id, request.function_code]))
        if any(address == asked.address and first <= asked.requests <= last
               for address, first, last in args.silent_at):
            log("silent ", bytes([request.unit_id, request.function_code]))
            return
        # As pymodbus's own server handler does it: execute, a datastore
        # failure as an exception, the reply from the unit that was asked.
        try:
            response = request.execute(context[request.unit_id])
        except Exception:  # pylint: disable=broad-except
            response = request.doException(ModbusExceptions.SlaveFailure)
        response.transaction_id = request.transaction_id
        response.unit_id = request.unit_id
        packet = bytearray(framer.buildPacket(response))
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
            log("damaged" if args.bad_crc else "reply  ", bytes(packet))
        if args.drift and response.function_code == 0x03 and not args.no_readings:
            words = asked.block.getValues(0, 2)
            asked.block.setValues(0, [w if w == 0xFFFF else (w + args.drift) % 0x10000
                                      for w in words])
        if asked.pending is not None:
            asked.address, asked.pending = asked.pending, None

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

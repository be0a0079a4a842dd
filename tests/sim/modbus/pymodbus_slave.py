"""A Modbus RTU slave of pymodbus, with the tables the tests give the built-in slave too:
    pymodbus_slave.py serial PATH     on a serial line (a pty), 19200 baud
    pymodbus_slave.py tcp PORT        RTU framing over TCP on 127.0.0.1:PORT
It answers slave 1, takes broadcasts, and prints "ready" once it listens."""
import asyncio
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartAsyncSerialServer, StartAsyncTcpServer
from pymodbus.transaction import ModbusRtuFramer

from tables import TABLES, SIZE


def block(name):
    values = [0] * SIZE
    for address, value in TABLES[name].items():
        values[address] = value
    return ModbusSequentialDataBlock(0, values)


async def main(kind, where):
    slave = ModbusSlaveContext(co=block("coils"), di=block("discrete"), hr=block("holding"),
                               ir=block("input"), zero_mode=True)
    context = ModbusServerContext(slaves={1: slave}, single=False)
    if kind == "tcp":
        server = await StartAsyncTcpServer(context=context, address=("127.0.0.1", int(where)),
                                           framer=ModbusRtuFramer, broadcast_enable=True,
                                           defer_start=True)
        print("ready", flush=True)
        await server.serve_forever()
    else:
        # No parity: a pty carries bytes and refuses the setting (the panel's side has it).
        print("ready", flush=True)
        await StartAsyncSerialServer(context=context, port=where, framer=ModbusRtuFramer,
                                     baudrate=19200, broadcast_enable=True)


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], sys.argv[2]))

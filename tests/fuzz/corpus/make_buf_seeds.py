#!/usr/bin/env python3
# Writes the seed blocks of the serialisation-buffer fuzzer into buf/: blocks
# as the writers lay them out (header, then values; argument lists with their
# directory), and one whose counts and offsets point past its end.
import os
import struct

MISSING = -(1 << 63)
SHIFT = 315619200000  # 1960-01-01 to 1970-01-01 in milliseconds


class Block:
    def __init__(self):
        self.b = bytearray(20)  # capacity, used length, header word

    def raw(self, fmt, *v):
        self.b += struct.pack('<' + fmt, *v)

    def text(self, s):
        if s is None:
            self.raw('i', -1)
        else:
            data = s.encode()
            self.raw('i', len(data))
            self.b += data

    def dt(self, ms1960, zone='UTC', shift=True):
        if ms1960 is None:
            self.raw('q', MISSING)
        else:
            self.raw('q', ms1960 - SHIFT if shift else ms1960)
            self.text(zone)

    def array(self, fmt, values):
        self.raw('i', len(values))
        for v in values:
            self.raw(fmt, v)

    def done(self):
        struct.pack_into('<QQI', self.b, 0, len(self.b), len(self.b), 0)
        return bytes(self.b)


def argument_list(args, inputs):
    """args: (type, writer or None for missing)"""
    k = Block()
    k.raw('ii', len(args), inputs)
    directory = len(k.b)
    k.b += bytes(12 * len(args))
    for i, (kind, write) in enumerate(args):
        offset = MISSING if write is None else len(k.b)
        if write is not None:
            write(k)
        struct.pack_into('<iq', k.b, directory + 12 * i, kind, offset)
    return k.done()


def every_kind():
    return argument_list([
        (0, lambda k: k.text('abc')),
        (1, lambda k: (k.raw('i', 3), k.text('p'), k.text(None), k.text(''))),
        (2, lambda k: k.raw('i', -5)),
        (3, lambda k: k.array('i', [1, -(1 << 31)])),
        (4, lambda k: k.raw('q', 1 << 40)),
        (5, lambda k: k.array('q', [-7])),
        (6, lambda k: k.raw('d', -0.25)),
        (7, lambda k: k.array('d', [0.5, 1.5])),
        (8, lambda k: k.raw('B', 1)),
        (9, lambda k: k.array('B', [1, 0])),
        (10, lambda k: k.dt(123456)),
        (11, lambda k: (k.raw('i', 2), k.dt(1000, None), k.dt(None))),
        (12, lambda k: k.dt(0, 'Europe/Paris')),
        (13, lambda k: (k.raw('i', 1), k.dt(5))),
        (14, lambda k: k.dt(3600000, 'UTC', shift=False)),
        (15, lambda k: (k.raw('i', 1), k.dt(None))),
        (0, None),
        (6, None),
    ], 10)


def plain_values():
    k = Block()
    k.raw('B', 0x80)
    k.raw('B', 1)
    k.raw('i', -123456)
    k.raw('q', MISSING + 1)
    k.raw('d', 3.25)
    k.array('i', [-(1 << 31), 0, 5])
    k.array('q', [MISSING, -1, (1 << 63) - 1])
    k.array('d', [-0.5, 1e300])
    k.array('B', [0, 1, 255])
    k.text('hello')
    k.text(None)
    k.raw('i', 4)
    for s in ('x', None, '', 'long text'):
        k.text(s)
    k.dt(-86400000, 'Europe/Paris')
    k.dt(None)
    k.dt(-86400000, 'UTC', shift=False)
    k.raw('i', 3)
    k.dt(0)
    k.dt(-86400000, 'Europe/Paris')
    k.dt(None)
    return k.done()


def damaged():
    # A directory whose offsets lead past the end, counts and lengths larger
    # than the block, and a negative string length.
    k = Block()
    k.raw('ii', 4, 9)
    k.raw('iq', 1, 10 ** 6)
    k.raw('iq', 3, 64)
    k.raw('iq', 0, 76)
    k.raw('iq', 11, -20)
    k.raw('i', 2000000000)
    k.raw('i', 1000000)
    k.raw('i', -7)
    return k.done()


def empty_list():
    k = Block()
    k.raw('ii', 0, 0)
    return k.done()


here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'buf')
os.makedirs(here, exist_ok=True)
for name, block in (('every_kind.bin', every_kind()), ('plain_values.bin', plain_values()),
                    ('damaged.bin', damaged()), ('empty_list.bin', empty_list())):
    with open(os.path.join(here, name), 'wb') as f:
        f.write(block)

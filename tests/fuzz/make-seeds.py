#!/usr/bin/env python3
"""Writes the seed corpora: small valid messages of each target's input form."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def i32(value):
    return struct.pack('<i', value)


def text(value):
    return i32(len(value)) + value.encode()


def chunk(data):
    return struct.pack('<H', len(data)) + data


thumbnail = i32(64) + i32(48) + i32(3072)
file_thumbnail = i32(16) + i32(12) + i32(100) + i32(192)
bitmap_info = (i32(1) + i32(4961) + i32(7016) + i32(600) + i32(600) + i32(-17) + b'\x01' + i32(7) +
               text('rip-7') + i32(1 << 20) + i32(4096) + i32(2) + thumbnail + thumbnail)
file_info = text('page-1.raw') + i32(0) + i32(1 << 20) + i32(1) + file_thumbnail

values = {
    'bool': b'\x00\x01', 'byte': b'\x01\x7f', 'int32': b'\x02' + i32(-5), 'int64': b'\x03' + struct.pack('<q', 1 << 40),
    'double': b'\x04' + struct.pack('<d', 2.5), 'string': b'\x05' + text('rip-unit-0123'),
    'bitmap-type': b'\x06' + i32(2), 'open-mode': b'\x07' + i32(1), 'bitmap-data': b'\x08' + i32(4096) + i32(64),
    'bitmap-info': b'\x09' + bitmap_info, 'file-info': b'\x0a' + file_info, 'thumbnail-info': b'\x0b' + thumbnail,
    'thumbnail-infos': b'\x0c' + i32(2) + thumbnail + thumbnail, 'thumbnail-file-info': b'\x0d' + file_thumbnail,
    'thumbnail-file-infos': b'\x0e' + i32(1) + file_thumbnail,
    'hello': b'\x0f' + i32(1) + i32(1) + text('zubi'),
    'welcome': b'\x10' + i32(1 << 20) + i32(1) + b'\x01' + text('9C4E1B7A25D03F86E1A47C0B92D5E3F8'),
    'error-reply': b'\x11' + text('getInfo') + text('no such bitmap'),
}


def request(obj, method, args=b''):
    return i32(obj) + b'\x01' + i32(method) + args


# Sessions of requests: the root is object 0, the first bitmap created object 1.
sessions = {
    'handshake': [request(0, 0)],
    'create-and-use': [request(0, 0), request(0, 4, bitmap_info), request(1, 8), request(1, 9), request(1, 10),
                       request(1, 11, i32(1)), request(1, 12, i32(2)), request(1, 13), request(1, 14, thumbnail),
                       request(1, 15), request(1, 6, i32(1))],
    'attach': [request(0, 4, bitmap_info), request(0, 3, i32(1) + text('rip-7')), request(1, 6, i32(2)),
               request(0, 5)],
    'releases': [request(0, 4, bitmap_info), request(1, 6, i32(1)), request(0, 1, i32(1))],
}
# Requests the library answers with a fatal report: in process an expected
# answer, in the service the end of that connection only.
reported = {
    'add-ref-of-the-root': [request(0, 0), request(0, 2)],
    'add-ref-of-a-bitmap': [request(0, 4, bitmap_info), request(1, 7)],
    'bitmap-method-on-the-root': [request(0, 8)],
    'root-method-on-a-bitmap': [request(0, 4, bitmap_info), request(1, 5)],
    'negative-release': [request(0, 4, bitmap_info), request(1, 6, i32(-1))],
}
# Counts at the edge of the integer range.
overflowing = {
    'root-release-int-min-then-handshake': [request(0, 1, i32(-2**31)), request(0, 0), request(0, 1, i32(1))],
    'bitmap-release-int-min-then-attach': [request(0, 4, bitmap_info), request(1, 6, i32(-2**31)),
                                           request(0, 3, i32(1) + text('rip-7')), request(1, 6, i32(1))],
}

# The client's operations (ClientConnection_fuzz.cpp) and the service's answers.
welcome = i32(1 << 20) + i32(1) + b'\x01' + text('9C4E1B7A25D03F86E1A47C0B92D5E3F8')
handshake = i32(0) + text('1.2.0')
created = i32(1) + i32(1) + text('rip-7')
client = {
    'rip-unit': (b'\x00', [welcome, handshake, text('rip-7')]),
    'create-and-use': (bytes([1, 3, 4, 5, 6, 7, 8, 9, 10, 11]),
                       [welcome, handshake, created, bitmap_info, bitmap_info, b'\x01', i32(4096) + i32(0),
                        file_info, i32(1), b'', b'']),
    'attach': (b'\x02\x03', [welcome, handshake, i32(1), bitmap_info]),
}


def write(target, name, data, where='corpus'):
    directory = os.path.join(HERE, where, target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), 'wb') as out:
        out.write(data)


for name, data in values.items():
    write('values', name, data)
for name, requests in sessions.items():
    write('stubs', name, b''.join(chunk(r) for r in requests))
    write('server_connection', name, b''.join(b'\x00' + chunk(r) for r in requests))
for name, requests in reported.items():
    write('stubs', name, b''.join(chunk(r) for r in requests))
    write('server_connection', name, b''.join(b'\x00' + chunk(r) for r in requests), 'regressions')
for name, requests in overflowing.items():
    write('stubs', name, b''.join(chunk(r) for r in requests), 'regressions')
    write('server_connection', name, b''.join(b'\x00' + chunk(r) for r in requests), 'regressions')
# A header that promises almost the largest message, then nothing more.
write('server_connection', 'header-promising-16-mib', b'\x04' + chunk(request(0, 0)) + b'\xfe', 'regressions')
for name, (operations, answers) in client.items():
    write('client_connection', name, chunk(operations) + b''.join(b'\x00' + chunk(a) for a in answers))

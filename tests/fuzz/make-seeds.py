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


def u64(value):
    return struct.pack('<Q', value)


# The control session's messages (platform/src/control/ControlMessages.h).
def control_request(operation):
    return i32(0) + b'\x01' + i32(operation)


READ_LEDGER, SUBSCRIBE, NEXT_EVENTS = 1, 2, 3
ledger = (i32(0) + i32(2) +
          u64(3) + i32(1000) + i32(1000) + i32(4242) + b'\x00' + text('zubi_example') + i32(2) +
          i32(0) + text('Zub') + i32(1) + i32(1) + text('Bitmap') + i32(2) +
          u64(4) + i32(1000) + i32(1000) + i32(4243) + b'\x01' + text('zubictl') + i32(0))
event = (u64(1766430000000000000) + u64(3) + i32(7) + i32(1) + i32(8) + text('Bitmap.getInfo') + i32(9) + i32(120) +
         u64(35000) + b'\x00' + text(''))
failed_event = (u64(1766430000000000001) + u64(3) + i32(8) + i32(5) + i32(2) + text('object 5 method 2') + i32(9) +
                i32(0) + u64(1000) + b'\x04' + text('the connection was closed'))
values.update({
    'control-request': b'\x12' + control_request(READ_LEDGER),
    'ledger': b'\x13' + ledger,
    'truncated-ledger': b'\x13' + i32(1) + i32(0),
    'subscribed': b'\x14' + i32(4096),
    'events': b'\x15' + u64(2) + i32(2) + event + failed_event,
    'identity': b'\x16' + i32(4242) + i32(999) + i32(999) + i32(1) + text('zubi_example_service'),
})


def frame(length, request_id, kind, payload, flags=0):
    return struct.pack('<IIBBxx', length, request_id, kind, flags) + payload


HELLO, WELCOME, REFUSED, REQUEST, REPLY, NO_REPLY, ERROR = range(1, 8)
RAW = 8


def hello(*modules, version=1):
    return i32(version) + i32(len(modules)) + b''.join(text(m) for m in modules)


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

# Setups the service must judge: a raw first frame instead of the valid Hello.
zubi_hello = hello('zubi')
server_setups = {
    'setup-truncated-hello': [frame(len(zubi_hello), 0, HELLO, zubi_hello)[:17]],
    'setup-hello-promising-1-mib': [frame(1 << 20, 0, HELLO, zubi_hello)],
    'setup-hello-of-unknown-kind': [frame(len(zubi_hello), 0, 0x20, zubi_hello)],
    'setup-request-instead-of-hello': [frame(9, 0, REQUEST, request(0, 0))],
    'setup-hello-with-trailing-bytes': [frame(len(zubi_hello) + 3, 0, HELLO, zubi_hello + b'abc')],
    'setup-hello-of-another-version': [frame(len(zubi_hello), 0, HELLO, hello('zubi', version=3))],
    'setup-hello-counting-more-modules': [frame(8, 0, HELLO, i32(1) + i32(1 << 30))],
    'setup-hello-of-an-unknown-module': [frame(len(hello('nope')), 0, HELLO, hello('nope'))],
    'setup-valid-then-requests': [frame(len(zubi_hello), 0, HELLO, zubi_hello)],
    'setup-control-session': [frame(len(hello('kep2.control')), 0, HELLO, hello('kep2.control'))],
    'setup-probe': [frame(len(hello('kep2.probe')), 0, HELLO, hello('kep2.probe'))],
}
for name, frames in server_setups.items():
    data = b''.join(bytes([RAW]) + chunk(f) for f in frames)
    if name == 'setup-valid-then-requests':
        data += b'\x00' + chunk(request(0, 0))
    if name == 'setup-control-session':
        data += b'\x00' + chunk(control_request(READ_LEDGER))
    write('server_connection', name, data)

# Setups and error frames the client must judge; kind in bits 4-7 with bit 1.
def kind(k):
    return (k << 4) | 2


client_setups = {
    'welcome-truncated': (b'\x00', [(0, welcome[:6])]),
    'welcome-promising-1-mib': (b'\x00', [(1, frame(1 << 20, 0, WELCOME, welcome))]),
    'welcome-of-unknown-kind': (b'\x00', [(1, frame(len(welcome), 0, 0x20, welcome))]),
    'welcome-counting-more-modules': (b'\x00', [(0, i32(1 << 20) + i32(1 << 30) + b'\x01')]),
    'welcome-with-trailing-bytes': (b'\x00', [(0, welcome + b'abc')]),
    'refused': (b'\x00', [(kind(REFUSED), b'user 1000 is not allowed to connect')]),
    'error-frame-at-setup': (b'\x00', [(kind(ERROR), text('hello') + text('no'))]),
    'reply-at-setup': (b'\x00', [(kind(REPLY), b'')]),
    'error-reply-to-a-call': (b'\x00\x00', [(0, welcome), (0, handshake),
                                           (kind(ERROR), text('getRipUnitId') + text('no rip unit\n\x1b[2J'))]),
    'error-reply-malformed': (b'\x00', [(0, welcome), (0, handshake), (kind(ERROR), text('getRipUnitId'))]),
    'error-reply-to-the-handshake': (b'\x00', [(0, welcome), (kind(ERROR), text('handshake') + text('old'))]),
}
# Late answers (control bit 3) to calls with a short deadline (bit 7).
LATE = 8
client_late = {
    'late-reply': (b'\x80\x00', [(0, welcome), (0, handshake), (LATE, text('rip-7')), (0, text('rip-7'))]),
    'late-reply-holding-a-bitmap': (b'\x81\x00', [(0, welcome), (0, handshake), (LATE, created), (0, text('rip-7')),
                                                    (0, b'')]),
    'late-error-reply': (b'\x80\x00', [(0, welcome), (0, handshake),
                                         (LATE | kind(ERROR), text('getRipUnitId') + text('late')),
                                         (0, text('rip-7'))]),
}
client_setups.update(client_late)
for name, (operations, answers) in client_setups.items():
    write('client_connection', name, chunk(operations) + b''.join(bytes([c]) + chunk(a) for c, a in answers))

# A control session: its frames, and requests on an ordinary connection (bit 3).
ORDINARY = 8
control_sessions = {
    'read-ledger': [(0, control_request(READ_LEDGER))],
    'subscribe-and-watch': [(0, control_request(SUBSCRIBE)), (ORDINARY, request(0, 0)),
                            (ORDINARY, request(0, 4, bitmap_info)), (ORDINARY, request(1, 8)),
                            (0, control_request(NEXT_EVENTS)), (0, control_request(READ_LEDGER)),
                            (ORDINARY, request(1, 7)), (0, control_request(NEXT_EVENTS))],
    'events-before-subscribing': [(0, control_request(NEXT_EVENTS))],
    'waiting-for-events': [(0, control_request(SUBSCRIBE)), (0, control_request(NEXT_EVENTS))],
    'one-way-request': [(1, control_request(READ_LEDGER))],
    'unknown-operation': [(0, control_request(9))],
    'hello-in-session': [(kind(HELLO), hello('zubi'))],
}
for name, frames in control_sessions.items():
    write('control_session', name, b''.join(bytes([c]) + chunk(f) for c, f in frames))
write('control_session', 'header-promising-16-mib', b'\x04' + chunk(control_request(READ_LEDGER)) + b'\xfe')

# zubictl: a shell line, then the fake service's answers to the setup and the handshake.
zubictl = {
    'status': (b'status --json', [(0, welcome), (0, handshake)]),
    'quoted-words': (b'create --rip-unit-id "rip 2" # not a comment', [(0, welcome), (0, i32(0) + text('1.1.0'))]),
    'comment': (b'# a comment', [(0, welcome), (0, i32(-1) + text('1.2.0'))]),
    'unended-quote': (b'attach 1 "rip', [(0, welcome), (0, i32(0) + i32(1 << 30))]),
    'handshake-error-frame': (b'', [(0, welcome), (kind(ERROR), text('handshake') + text('no'))]),
    'handshake-version-with-escapes': (b'', [(0, welcome), (0, i32(0) + text('\x1b]0;owned\x07'))]),
}
for name, (line, answers) in zubictl.items():
    write('zubictl', name, chunk(line) + b''.join(bytes([c]) + chunk(a) for c, a in answers))

# Hostile peers for bench/bt/hostile_bench.sh, run by Debian's /usr/bin/python3
# inside the bench's network namespace. Each runs for SECONDS and prints one
# line of figures.
#
#   hostile_peers.py crowd T.torrent HOST PORT SOURCE COUNT SECONDS
#       COUNT connections from address SOURCE, each sending 47 bytes of a
#       handshake for the torrent (one short of naming it) and nothing more;
#       each one the seed closes is dialled again at once.
#   hostile_peers.py cancels T.torrent HOST PORT REQUESTS SECONDS
#       a leecher that waits to be unchoked, asks for REQUESTS blocks, never
#       reads another byte and sends cancels for blocks it never asked for,
#       as fast as the connection takes them; it connects again (as a new
#       peer) whenever the seed closes the connection.
import errno
import hashlib
import os
import select
import selectors
import socket
import struct
import sys
import time

BLOCK = 16384


def bdecode(data, at=0):
    """The value at `at` and the offset after it."""
    c = data[at:at + 1]
    if c == b'i':
        end = data.index(b'e', at)
        return int(data[at + 1:end]), end + 1
    if c == b'l':
        at += 1
        out = []
        while data[at:at + 1] != b'e':
            v, at = bdecode(data, at)
            out.append(v)
        return out, at + 1
    if c == b'd':
        at += 1
        out = {}
        while data[at:at + 1] != b'e':
            k, at = bdecode(data, at)
            start = at
            v, at = bdecode(data, at)
            out[k] = v
            out[k + b'@span'] = (start, at)
        return out, at + 1
    colon = data.index(b':', at)
    n = int(data[at:colon])
    return data[colon + 1:colon + 1 + n], colon + 1 + n


def read_torrent(path):
    data = open(path, 'rb').read()
    meta, _ = bdecode(data)
    start, end = meta[b'info@span']
    info = meta[b'info']
    length = info[b'length'] if b'length' in info else sum(f[b'length'] for f in info[b'files'])
    return hashlib.sha1(data[start:end]).digest(), info[b'piece length'], length


def handshake(info_hash, peer_id):
    return b'\x13BitTorrent protocol' + bytes(8) + info_hash + peer_id


def crowd(torrent, host, port, source, count, seconds):
    info_hash, _, _ = read_torrent(torrent)
    half = handshake(info_hash, b'-XX0001-' + os.urandom(6).hex().encode())[:47]
    sel = selectors.DefaultSelector()
    redials = 0

    def dial():
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.bind((source, 0))
        err = s.connect_ex((host, port))
        if err not in (0, errno.EINPROGRESS):
            s.close()
            return
        sel.register(s, selectors.EVENT_WRITE, 'connecting')

    for _ in range(count):
        dial()
    end = time.time() + seconds
    while time.time() < end:
        for key, _ in sel.select(timeout=0.1):
            s = key.fileobj
            if key.data == 'connecting':
                if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                    sel.unregister(s)
                    s.close()
                    dial()
                    continue
                s.send(half)
                sel.modify(s, selectors.EVENT_READ, 'waiting')
                continue
            try:
                got = s.recv(4096)
            except OSError:
                got = b''
            if got:
                continue  # the seed's own handshake, if it answered
            sel.unregister(s)
            s.close()
            redials += 1
            dial()
    print('redials %d in %d s' % (redials, seconds))


def message(msg_id, *fields):
    body = bytes([msg_id]) + b''.join(struct.pack('>I', f) for f in fields)
    return struct.pack('>I', len(body)) + body


def cancel_session(s, info_hash, piece_length, length, requests, end):
    """One connection: the cancels it sent before the seed closed it."""
    pieces = (length + piece_length - 1) // piece_length
    s.sendall(handshake(info_hash, b'-XX0002-' + os.urandom(6).hex().encode()))
    buf = b''

    def more():
        if not select.select([s], [], [], max(0.0, end - time.time()))[0]:
            raise TimeoutError()
        got = s.recv(65536)
        if not got:
            raise ConnectionError()
        return got

    while len(buf) < 68:
        buf += more()
    buf = buf[68:]
    s.sendall(message(2))  # interested
    unchoked = False
    while not unchoked:
        while len(buf) >= 4:
            n = struct.unpack('>I', buf[:4])[0]
            if len(buf) < 4 + n:
                break
            if n > 0 and buf[4] == 1:
                unchoked = True
            buf = buf[4 + n:]
        if not unchoked:
            buf += more()
    # Whole blocks of full pieces only; the last piece may be short.
    full = max(1, length // piece_length)
    per_piece = piece_length // BLOCK
    s.sendall(b''.join(message(6, i % full, (i // full) % per_piece * BLOCK, BLOCK) for i in range(requests)))
    # Cancels for blocks at an offset no request uses: none matches.
    flood = memoryview(b''.join(message(8, i % pieces, BLOCK // 2, BLOCK) for i in range(4096)))
    at = 0
    sent = 0
    while time.time() < end:
        if not select.select([], [s], [], 0.2)[1]:
            continue
        try:
            n = s.send(flood[at:])
        except OSError:
            break
        sent += n
        at = (at + n) % len(flood)
    return sent // 17


def cancels(torrent, host, port, requests, seconds):
    """Connects again each time the seed closes the connection."""
    info_hash, piece_length, length = read_torrent(torrent)
    end = time.time() + seconds
    sessions = 0
    sent = 0
    while time.time() < end:
        try:
            with socket.create_connection((host, port), timeout=5) as s:
                s.settimeout(None)
                sessions += 1
                sent += cancel_session(s, info_hash, piece_length, length, requests, end)
        except (OSError, TimeoutError):
            time.sleep(0.1)
    # Sent, not read: what the seed had not read when it dropped a
    # connection went with it.
    print('%d cancels sent over %d connections in %d s' % (sent, sessions, seconds))


def main():
    mode = sys.argv[1]
    if mode == 'crowd':
        t, host, port, source, count, seconds = sys.argv[2:8]
        crowd(t, host, int(port), source, int(count), int(seconds))
    elif mode == 'cancels':
        t, host, port, requests, seconds = sys.argv[2:7]
        cancels(t, host, int(port), int(requests), int(seconds))
    else:
        sys.exit(__doc__)


main()

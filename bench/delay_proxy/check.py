#!/usr/bin/env python3
"""Checks a built delay_proxy on 127.0.0.1 as the link benchmarks rely on it:
  bytes: 100 MB each way at once, and many small messages echoed, arrive byte-exact;
  delay: a 1-byte ping-pong takes at least twice the delay (a lower bound only: a loaded
         machine can make it slower, never faster);
  close: a close arrives after the bytes before it and no sooner than the delay, both ways;
         a reset still ends the stream on the other side;
  cap:   against a peer that never reads, the proxy stops taking bytes near its 32 MB cap
         (plus what the kernel's socket buffers hold), and delivers them all once it reads;
  descriptors: out of descriptors, the proxy waits idle for a connection to close, then takes
         up the connection that waited.

    bench/delay_proxy/check.py build-bench/bench/delay_proxy [delay in ms, 10]

Prints one line per check and exits 1 on the first that fails.
"""
import hashlib
import os
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time

CAP = 32 << 20
proxy_path = sys.argv[1]
delay = (int(sys.argv[2]) if len(sys.argv) > 2 else 10) / 1000.0


def fail(text):
    print("FAIL:", text)
    sys.exit(1)


class Target:
    """A listener on 127.0.0.1 whose accepted sockets are handed out in order."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.listener.settimeout(10)

    def accept(self):
        conn, _ = self.listener.accept()
        conn.settimeout(30)
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return conn


def start_proxy(port):
    process = subprocess.Popen([proxy_path, str(port), str(round(delay * 1000))], stdout=subprocess.PIPE, text=True)
    line = process.stdout.readline()
    if not line.startswith("delay_proxy listening on 127.0.0.1:"):
        fail("unexpected first line %r" % line)
    return process, int(line.rsplit(":", 1)[1])


def pair(target, proxy_port):
    client = socket.create_connection(("127.0.0.1", proxy_port), timeout=30)
    client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return client, target.accept()


def receive_all(sock, digest=None, out=None):
    total = 0
    while True:
        data = sock.recv(1 << 20)
        if not data:
            return total
        total += len(data)
        if digest is not None:
            digest.update(data)
        if out is not None:
            out.append(data)


def recv_exact(sock, size):
    data = b""
    while len(data) < size:
        more = sock.recv(size - len(data))
        if not more:
            break
        data += more
    return data


def check_bytes(target, port):
    # Random bytes do not repeat, so pieces out of order or lost between the pipe and the
    # buffers both show in the digest.
    size = 100 << 20
    up, down = os.urandom(size), os.urandom(size)
    client, server = pair(target, port)
    sums = {}

    def send_then_close(sock, data):
        sock.sendall(data)
        sock.shutdown(socket.SHUT_WR)

    def receive(name, sock):
        digest = hashlib.sha256()
        sums[name] = (receive_all(sock, digest), digest.digest())

    threads = [threading.Thread(target=send_then_close, args=(client, up)),
               threading.Thread(target=send_then_close, args=(server, down)),
               threading.Thread(target=receive, args=("up", server)),
               threading.Thread(target=receive, args=("down", client))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    client.close()
    server.close()
    for name, data in (("up", up), ("down", down)):
        got_size, got_sum = sums.get(name, (0, b""))
        if got_size != size or got_sum != hashlib.sha256(data).digest():
            fail("bytes %s: %d of %d bytes, %s" % (name, got_size, size, "same sum" if got_sum == hashlib.sha256(data).digest() else "other sum"))
    print("bytes: 100 MB each way at once, byte-exact")

    # Many small messages, each its own send, echoed back by the target.
    client, server = pair(target, port)
    messages = [os.urandom(1 + (i * 7919) % 3000) for i in range(20000)]
    sent = b"".join(messages)

    def echo():
        while True:
            data = server.recv(65536)
            if not data:
                server.shutdown(socket.SHUT_WR)
                return
            server.sendall(data)

    def send_messages():
        for message in messages:
            client.sendall(message)
        client.shutdown(socket.SHUT_WR)

    threads = [threading.Thread(target=echo), threading.Thread(target=send_messages)]
    for t in threads:
        t.start()
    back = []
    receive_all(client, out=back)
    for t in threads:
        t.join()
    client.close()
    server.close()
    if b"".join(back) != sent:
        fail("small messages: %d bytes back of %d, or not the same" % (sum(map(len, back)), len(sent)))
    print("bytes: %d messages of 1-3000 bytes echoed, byte-exact" % len(messages))


def check_delay(target, port):
    client, server = pair(target, port)
    rounds = []
    for i in range(20):
        start = time.monotonic()
        client.sendall(bytes([i]))
        if server.recv(1) != bytes([i]):
            fail("delay: the byte changed on its way")
        server.sendall(bytes([i]))
        if client.recv(1) != bytes([i]):
            fail("delay: the byte changed on its way back")
        rounds.append(time.monotonic() - start)
    client.close()
    server.close()
    if min(rounds) < 2 * delay:
        fail("delay: a round trip took %.1f ms, less than twice the delay" % (min(rounds) * 1000))
    print("delay: 1-byte round trips %.1f-%.1f ms, median %.1f ms (at least %.0f)"
          % (min(rounds) * 1000, max(rounds) * 1000, statistics.median(rounds) * 1000, 2 * delay * 1000))


def check_close(target, port):
    for name, closing_first in (("client to server", True), ("server to client", False)):
        client, server = pair(target, port)
        writer, reader = (client, server) if closing_first else (server, client)
        # Right behind bytes, the close comes after them.
        writer.sendall(b"last words")
        writer.shutdown(socket.SHUT_WR)
        got = []
        receive_all(reader, out=got)
        if b"".join(got) != b"last words":
            fail("close %s: %r before the close" % (name, b"".join(got)))
        client.close()
        server.close()
        # Alone, once the bytes before it have arrived, it still takes the delay.
        client, server = pair(target, port)
        writer, reader = (client, server) if closing_first else (server, client)
        writer.sendall(b"last words")
        if recv_exact(reader, 10) != b"last words":
            fail("close %s: the bytes before it changed" % name)
        start = time.monotonic()
        writer.shutdown(socket.SHUT_WR)
        if reader.recv(1) != b"":
            fail("close %s: bytes arrived instead of the close" % name)
        took = time.monotonic() - start
        if took < delay:
            fail("close %s: arrived %.1f ms after it was made, sooner than the delay" % (name, took * 1000))
        # The other way stays open after a half close.
        reader.sendall(b"reply")
        if recv_exact(writer, 5) != b"reply":
            fail("close %s: the other direction did not carry on" % name)
        client.close()
        server.close()
        print("close %s: after the bytes, %.1f ms after it was made" % (name, took * 1000))

    # A reset from the server: the client's stream ends too (by a close or a reset).
    client, server = pair(target, port)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    server.close()
    try:
        if client.recv(1) != b"":
            fail("reset: bytes arrived after it")
    except ConnectionResetError:
        pass
    client.close()
    print("reset: the other side's stream ended")


def check_cap(target, port):
    client, server = pair(target, port)
    client.setblocking(False)
    block = os.urandom(1 << 20)
    sent = bytearray()
    idle_since = time.monotonic()
    # The proxy takes what it may; once nothing more goes for two seconds, it has stopped reading.
    while time.monotonic() - idle_since < 2.0:
        try:
            n = client.send(block)
            sent += block[:n]
            idle_since = time.monotonic()
        except BlockingIOError:
            time.sleep(0.01)
        if len(sent) > 8 * CAP:
            break
    import fcntl, termios
    def queued(sock, request):
        return struct.unpack("i", fcntl.ioctl(sock.fileno(), request, b"\0\0\0\0"))[0]
    # What neither end holds is held by the proxy: its queue, and its two sockets' buffers.
    in_proxy = len(sent) - queued(client, termios.TIOCOUTQ) - queued(server, termios.FIONREAD)
    with open("/proc/sys/net/ipv4/tcp_rmem") as f:
        rmem = int(f.read().split()[2])
    with open("/proc/sys/net/ipv4/tcp_wmem") as f:
        wmem = int(f.read().split()[2])
    # One read may pass the cap by a splice or a buffer's worth.
    bound = CAP + (4 << 20) + rmem + wmem
    if in_proxy > bound:
        fail("cap: the proxy holds %.1f MB, more than %.1f MB" % (in_proxy / 1e6, bound / 1e6))
    if in_proxy < CAP:
        fail("cap: the proxy stopped at %.1f MB, short of its cap" % (in_proxy / 1e6))
    client.setblocking(True)
    client.shutdown(socket.SHUT_WR)
    got = []
    receive_all(server, out=got)
    client.close()
    server.close()
    if b"".join(got) != bytes(sent):
        fail("cap: %d bytes arrived of %d, or not the same" % (sum(map(len, got)), len(sent)))
    print("cap: %.1f MB sent before the proxy stopped reading, %.1f MB of them in the proxy (at most %.1f);"
          " all delivered once read" % (len(sent) / 1e6, in_proxy / 1e6, bound / 1e6))


def check_descriptors(target):
    # Out of descriptors, the connection waiting to be accepted stays ready: the proxy must wait
    # for a connection to close, not go round on it, and then take it up.
    import resource

    def few_descriptors():
        resource.setrlimit(resource.RLIMIT_NOFILE, (32, 32))

    process = subprocess.Popen([proxy_path, str(target.port), str(round(delay * 1000))], stdout=subprocess.PIPE,
                               text=True, preexec_fn=few_descriptors)
    line = process.stdout.readline()
    if not line.startswith("delay_proxy listening on 127.0.0.1:"):
        fail("descriptors: unexpected first line %r" % line)
    port = int(line.rsplit(":", 1)[1])
    clients, servers = [], []
    try:
        for _ in range(16):
            clients.append(socket.create_connection(("127.0.0.1", port), timeout=30))
        target.listener.settimeout(1.0)
        while True:
            try:
                servers.append(target.listener.accept()[0])
            except socket.timeout:
                break
        target.listener.settimeout(10)
        if not 0 < len(servers) < len(clients):
            fail("descriptors: %d of %d connections reached the target with 32 descriptors" % (len(servers), len(clients)))

        def cpu_seconds():
            with open("/proc/%d/stat" % process.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

        before = cpu_seconds()
        time.sleep(1.0)
        spent = cpu_seconds() - before
        if spent > 0.3:
            fail("descriptors: the proxy spent %.2f s of processor time in one second of waiting" % spent)
        through = len(servers)
        clients[0].close()
        servers[0].close()
        try:
            waiting = target.accept()
        except socket.timeout:
            fail("descriptors: no waiting connection was taken up once one closed (dropped while out of descriptors?)")
        servers.append(waiting)
        # The one taken up is the next that waited, unless the proxy had to drop it (taken when
        # no descriptor was left for its way on): each says which it is.
        for number in range(through, len(clients)):
            try:
                clients[number].sendall(b"%04d" % number)
            except OSError:
                pass
        got = recv_exact(waiting, 4)
        if not got.isdigit() or int(got) < through:
            fail("descriptors: the connection that waited did not get its bytes through (%r)" % got)
    finally:
        for sock in clients + servers:
            sock.close()
        process.terminate()
        process.wait()
    print("descriptors: %d of %d connections through with 32 descriptors, %.2f s of processor time in a second of"
          " waiting; the next one through once one closed" % (through, len(clients), spent))


def main():
    target = Target()
    process, port = start_proxy(target.port)
    try:
        check_bytes(target, port)
        check_delay(target, port)
        check_close(target, port)
        check_cap(target, port)
        check_descriptors(target)
    finally:
        process.terminate()
        process.wait()


main()

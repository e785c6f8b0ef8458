"""Self-tests of the fake data server, with a minimal client written here."""

import ctypes
import json
import os
import platform
import signal
import socket
import struct
import threading

import pytest

import launcher
import wire


class Client:
    def __init__(self, server, line=b"proto bin v4 r64471\n"):
        self.sock = socket.create_connection((server.host, server.port), timeout=5)
        self.stream = self.sock.makefile("rb")
        self.hello = self.stream.readline()
        self.sock.sendall(line)
        self.ack = self.read()

    def read(self):
        msg_type, _, length, ref, _ = wire.HEADER.unpack(self.stream.read(12))
        return msg_type, ref, self.stream.read(length - 12)

    def request(self, code, ref, payload=b""):
        self.sock.sendall(wire.HEADER.pack(code, 0, 12 + len(payload), ref, 0) + payload)

    def close(self):
        self.stream.close()
        self.sock.close()


@pytest.mark.parametrize("fake_server", [{"kind": "old", "revision": 34346}], indirect=True)
def test_hello_and_protocol_line(fake_server):
    c = Client(fake_server, b"proto bin\n")
    assert c.hello == b"qmServer V19.05 revision 34346\n"
    assert c.ack == (1, 0, b"")
    c.close()
    assert fake_server.lines() == ["proto bin\n"]


def test_get_and_set(fake_server):
    c = Client(fake_server)
    c.request(4, 1, wire.text("/QM/TEST/DOUBLE"))
    assert c.read() == (6, 1, struct.pack("<I", 1))
    msg_type, ref, block = c.read()
    assert (msg_type, ref) == (15, 1)
    assert struct.unpack_from("<HIH", block) == (1, 1, 15)
    assert struct.unpack_from("<d", block, 8 + 15) == (2.7,)
    c.request(8, 2, wire.text("/qm/test/readonly") + struct.pack("<d", 1.0))
    assert c.read() == (16, 2, struct.pack("<H", 0x8013))
    c.close()
    frames = fake_server.frames()
    assert [f["decoded"]["request"] for f in frames] == ["get", "setDouble"]
    assert frames[1]["decoded"]["value"] == 1.0


@pytest.mark.parametrize("fake_server", [{"script": {"rules": [{"code": 17, "action": "error", "status": 5}]}}],
                         indirect=True)
def test_scripted_error(fake_server):
    c = Client(fake_server)
    c.request(17, 9)
    assert c.read() == (16, 9, struct.pack("<H", 5))
    c.close()


def test_listing_a_path_ending_in_a_slash_gives_its_children(fake_server):
    # The modules' channel discovery lists "/devN/demods/" with flags 0 and reads numbers.
    c = Client(fake_server)
    listings = []
    for ref, (path, flags) in enumerate([("/dev1000/demods/", 0), ("/dev1000/demods/", 2), ("/dev1000/imps/", 0),
                                         ("/dev1000/demods/", 1)], start=1):
        c.request(2, ref, wire.text(path) + struct.pack("<I", flags))
        msg_type, _, block = c.read()
        assert msg_type == wire.MSG_LIST
        listings.append(block.rstrip(b"\0").decode())
    c.close()
    assert listings[:3] == ["0", "/DEV1000/DEMODS/0", ""]
    assert "/DEV1000/DEMODS/0/RATE" in listings[3].split("\n")  # recursive listings stay flat


def test_request_layouts_are_checked():
    with pytest.raises(wire.DecodeError):
        wire.decode_request(4, b"\x05\x00abc")
    with pytest.raises(wire.DecodeError):
        wire.decode_request(17, b"\x00")
    assert wire.decode_request(50, b"\x01") == {"request": "transaction", "close": 1}


def test_path_frames_and_raw_blocks():
    assert wire.frame(18, 3) == wire.HEADER.pack(18, 0, 12, 3, 0)
    assert wire.frame(18, 3, path="") == wire.HEADER.pack(18, 0, 14, 3, 0) + b"\x00\x00"
    assert wire.frame(15, 0, b"ab") == wire.HEADER.pack(15, 0, 14, 0, 0) + b"ab"
    with pytest.raises(ValueError):
        wire.frame(15, 0, b"", path="/x")


# The kernel may hand a process's signal to any of its threads; sending it to a connection's
# thread on purpose makes that case happen every time.
_TGKILL = {"x86_64": 234, "aarch64": 131}.get(platform.machine())


def signal_a_connection_thread(server):
    if _TGKILL is None:
        pytest.skip("no thread-directed signal number known for this machine")
    pid = server.process.pid
    thread = min(int(t) for t in os.listdir("/proc/%d/task" % pid) if int(t) != pid)
    libc = ctypes.CDLL(None, use_errno=True)
    assert libc.syscall(_TGKILL, pid, thread, signal.SIGUSR1) == 0, os.strerror(ctypes.get_errno())


@pytest.mark.parametrize("send", [lambda server: server.drop_connections(), signal_a_connection_thread],
                         ids=["to the process", "to a connection's thread"])
def test_drop_signal_closes_every_connection_and_the_server_listens_on(fake_server, send):
    clients = [Client(fake_server) for _ in range(2)]
    send(fake_server)
    for c in clients:
        c.sock.settimeout(5)
        assert c.stream.read(1) == b"", "the connection is still open"
        c.close()
    # A drop of whatever is open; the log tells which connections it took.
    (drop,) = [r for r in fake_server.records() if r["event"] == "dropAll"]
    assert drop["conns"] == [1, 2]
    c = Client(fake_server)
    assert c.ack == (1, 0, b"")
    c.request(4, 1, wire.text("/QM/TEST/DOUBLE"))
    assert c.read()[:2] == (6, 1)
    c.close()


def test_the_log_is_read_whole_while_the_server_appends_a_record_in_pieces(tmp_path):
    path = str(tmp_path / "requests.log")
    count = 3000
    done = threading.Event()

    def append():
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND)
        try:
            for n in range(count):
                line = json.dumps({"event": "frame", "n": n, "pad": "x" * (n % 200)}) + "\n"
                middle = len(line) // 2
                os.write(fd, line[:middle].encode())
                os.write(fd, line[middle:].encode())
        finally:
            os.close(fd)
            done.set()

    writer = threading.Thread(target=append)
    writer.start()
    try:
        while True:
            finished = done.is_set()
            numbers = [r["n"] for r in launcher.read_records(path)]
            assert numbers == list(range(len(numbers)))
            if finished:
                break
    finally:
        writer.join()
    assert len(numbers) == count

#!/usr/bin/python3
"""Fake data server for the client tests.

Listens on 127.0.0.1 on an ephemeral port and prints "PORT <n>" on stdout once it
accepts. Each connection gets its own thread: hello line, protocol line, acknowledgement,
then request frames answered from the node table (nodes.py), changed by the rules of an
optional script (scenarios.py); the script's streams (streaming.py) and the clocked
devices' streams (clocked.py) go to subscribers from further threads per connection.
Every line and frame received is appended to the log file as one JSON object per line,
written and flushed before anything is sent back, so a test that has its reply can read
the request from the log. Every set request is
also logged as an event "set" with its path, value, order of arrival (counted over all
connections from 1) and arrival time (monotonic seconds), whatever a rule then does with it; so is every complete upload
to a vector node of a simulated impedance device (code 31, value the bytes in hex).

SIGUSR1 drops every open connection at once (each is shut down as a crashed server's
would be), while the server goes on listening and its devices' clocks run on: a client
that reconnects finds the streams where the device time has got to meanwhile.

Usage: fake_server.py [--kind new|old] [--revision N] [--version V19.05]
                      [--log FILE] [--script FILE]
                      [--sim JSON] [--resonance F0,Q,AMPLITUDE,NOISE] [--sim-speed S]
The --sim options (or the script key "sweepSim") add simulated sweep devices (device_sim.py);
the script key "syncSim" device groups and the devices they synchronise (sync_groups.py);
the script key "settingsDevices" adds devices with typed settings (settings_device.py).
"""

import argparse
import json
import re
import select
import signal
import socket
import struct
import sys
import threading
import time
import traceback

# The helpers are imported from the source tree, which tests must leave untouched.
sys.dont_write_bytecode = True

import clocked  # noqa: E402
import device_sim  # noqa: E402
import nodes  # noqa: E402
import replies  # noqa: E402
import scenarios  # noqa: E402
import settings_device  # noqa: E402
import streaming  # noqa: E402
import sync_groups  # noqa: E402
import wire  # noqa: E402

HELLO_PREFIX = {"new": "qmDataServer", "old": "qmServer"}
PROTOCOL_LINES = {
    "new": re.compile(r"proto bin (v4 )?r[0-9]+\n\Z"),
    "old": re.compile(r"proto bin( 0)?\n\Z"),
}
MAX_LINE = 4096


class Log:
    """The request log: one JSON object per line; any thread may write."""

    def __init__(self, path):
        self.lock = threading.Lock()  # guards file
        self.file = open(path, "a", encoding="utf-8") if path else None

    def write(self, record):
        if self.file is None:
            return
        line = json.dumps(record, sort_keys=True)
        with self.lock:
            self.file.write(line + "\n")
            self.file.flush()


class Connection:
    def __init__(self, server, sock, number):
        self.server = server
        self.sock = sock
        self.number = number
        self.splitter = wire.FrameSplitter()
        self.subscriptions = set()  # lower-case paths, maybe with wildcards; changed by this thread only
        self.new_subscriptions = []  # taken into subscriptions once the reply is sent; this thread only
        self.send_lock = threading.Lock()  # one writer at a time: replies and the streamer
        self.streamer = streaming.Streamer(self, server.config.get("streams"), server.releases)
        self.sim_streamer = server.sim.streamer(self) if server.sim else None
        self.clocked_streamer = server.clocked.streamer(self) if server.clocked else None

    def subscribed(self, path):
        return streaming.subscribed(self.subscriptions, path)

    def subscribe_after_reply(self, path):
        # A stream must not overtake the reply that confirms its subscription.
        self.new_subscriptions.append(path)

    def send_streamed(self, data):
        with self.send_lock:
            self.sock.sendall(data)

    def log(self, **record):
        record["conn"] = self.number
        self.server.log.write(record)

    def log_write(self, code, path, value):
        self.server.log_write(self, code, path, value)

    def send(self, delivery):
        if delivery.delay:
            time.sleep(delivery.delay)
        with self.send_lock:
            if self.sim_streamer is not None:
                # A reply follows every simulated sample produced before it.
                self.sim_streamer.pump_locked()
            try:
                return self.send_locked(delivery)
            finally:
                self.subscriptions.update(self.new_subscriptions)
                self.new_subscriptions.clear()

    def send_locked(self, delivery):
        if delivery.pieces is None:
            if delivery.data:
                self.sock.sendall(delivery.data)
        else:
            for piece in delivery.pieces:
                self.sock.sendall(piece)
                time.sleep(delivery.gap)
        if delivery.end == "close":
            self.sock.shutdown(socket.SHUT_RDWR)
            return False
        if delivery.end == "reset":
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return False
        return True

    def handshake(self):
        config = self.server.config
        hello = config["hello"] if "hello" in config else "%s %s revision %d" % (
            HELLO_PREFIX[self.server.kind], self.server.version, self.server.revision)
        self.sock.sendall(hello.encode() + b"\n" + bytes.fromhex(config.get("helloExtraHex", "")))
        line = b""
        while not line.endswith(b"\n"):
            data = self.sock.recv(1)
            if not data or len(line) >= MAX_LINE:
                self.log(event="line", text=line.decode("latin-1"), complete=False)
                return False
            line += data
        text = line.decode("latin-1")
        ok = bool(PROTOCOL_LINES[self.server.kind].match(text))
        self.log(event="line", text=text, complete=True, valid=ok)
        ack = scenarios.Ack(config.get("ack"))
        if ack.frames():
            self.sock.sendall(ack.frames())
        return True

    def handle(self, code, ref, payload, reserved_ok):
        record = {"event": "frame", "type": code, "ref": ref, "length": wire.HEADER_SIZE + len(payload),
                  "payload": payload.hex(), "reservedZero": reserved_ok}
        try:
            req = wire.decode_request(code, payload)
            record["decoded"] = req
            if code in replies.SET_KINDS:
                self.server.log_set(self, code, req)
        except wire.DecodeError as e:
            record["decodeError"] = str(e)
            self.log(**record)
            return self.send(scenarios.Delivery(replies.error(ref, nodes.STATUS_GENERAL)[0]))
        rule = self.server.find_rule(code, req)
        if rule is None or rule.options.get("log", True):
            self.log(**record)
        normal = self.server.reply(code, ref, req, self) if rule is None or \
            rule.options.get("action", "reply") == "reply" else []
        return self.send(scenarios.apply_rule(rule, ref, normal))

    def drop(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass  # closed already

    def run(self):
        try:
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.log(event="connect")
            if not self.handshake():
                return
            self.streamer.start()
            if self.server.sync is not None:
                self.server.sync.attach(self)
            if self.sim_streamer is not None:
                self.sim_streamer.start()
            if self.clocked_streamer is not None:
                self.clocked_streamer.start()
            while True:
                data = self.sock.recv(1 << 16)
                if not data:
                    self.log(event="disconnect")
                    return
                for frame in self.splitter.feed(data):
                    if not self.handle(*frame):
                        self.log(event="closed")
                        return
        except (OSError, wire.DecodeError) as e:
            self.log(event="error", text=str(e))
        except Exception as e:  # a fault of the server or its script: tell the test
            traceback.print_exc()
            self.log(event="error", text=repr(e))
        finally:
            self.streamer.stop()
            if self.server.sync is not None:
                self.server.sync.detach(self)
            if self.sim_streamer is not None:
                self.sim_streamer.stop()
            if self.clocked_streamer is not None:
                self.clocked_streamer.stop()
            self.server.closed(self)
            self.sock.close()


class Server:
    def __init__(self, args):
        self.kind = args.kind
        self.revision = args.revision
        self.version = args.version
        self.log = Log(args.log)
        self.config = {}
        if args.script:
            with open(args.script, encoding="utf-8") as f:
                self.config = json.load(f)
        self.table = nodes.NodeTable(self.config.get("nodes"))
        self.releases = streaming.Releases(self.config.get("streams"))
        own = {item["path"].lower() for item in self.config.get("nodes", [])}
        with self.table.lock:
            for node in streaming.stream_nodes(self.config.get("streams"), self.releases):
                if node.path not in own:  # the script's own nodes win
                    self.table.nodes[node.path] = node
        self.rules = [scenarios.Rule(r) for r in self.config.get("rules", [])]
        self.rules_lock = threading.Lock()  # guards the rules' counters
        self.sim = device_sim.from_config(self.config.get("sweepSim"), args)
        if self.sim is not None:
            self.sim.install(self.table)
        self.clocked = clocked.ClockedDevices(self.config["devices"]) if "devices" in self.config else None
        if self.clocked is not None:
            self.clocked.install(self.table)
        self.settings = settings_device.from_config(self.config.get("settingsDevices"))
        if self.settings is not None:
            self.settings.install(self.table)
        self.sync = sync_groups.from_config(self.config.get("syncSim"))
        if self.sync is not None:
            self.sync.install(self.table)
        self.set_lock = threading.Lock()  # guards set_count, so that orders are unique and follow the log
        self.set_count = 0
        self.open_lock = threading.Lock()  # guards open_connections
        self.open_connections = set()

    def opened(self, connection):
        with self.open_lock:
            self.open_connections.add(connection)

    def closed(self, connection):
        with self.open_lock:
            self.open_connections.discard(connection)

    def drop_all(self):
        with self.open_lock:
            dropped = list(self.open_connections)
        self.log.write({"event": "dropAll", "conns": sorted(c.number for c in dropped)})
        for connection in dropped:
            connection.drop()

    def on_drop_signal(self, signum, frame):
        # Handlers run on the main thread between its steps, perhaps while it holds a
        # lock the drop needs: the drop runs on a thread of its own.
        threading.Thread(target=self.drop_all, daemon=True).start()

    def log_set(self, session, code, req):
        self.log_write(session, code, req["path"], [req["real"], req["imag"]] if "real" in req else req["value"])

    def log_write(self, session, code, path, value):
        with self.set_lock:
            self.set_count += 1
            session.log(event="set", code=code, path=path, value=value, order=self.set_count,
                        time=time.monotonic())

    def reply(self, code, ref, req, session):
        """The normal reply: the simulated devices' own, else the node table's."""
        def normal():
            return replies.reply(self.table, code, ref, req, session)
        if self.settings is not None:
            own = self.settings.reply(self.table, code, ref, req)
            if own is not None:
                return own
        # A listing of only the subscribed nodes is the session's, never the simulation's;
        # and a leaf lists itself, as a real server does.
        if self.sim is None or (code == 2 and (req.get("flags", 0) & replies.LIST_SUBSCRIBED_ONLY or
                                               self.is_leaf(req.get("path", "")))):
            return normal()
        return self.sim.answer(self.table, code, ref, req, session, normal)

    def is_leaf(self, path):
        prefix = "/" + path.lower().strip("/")
        with self.table.lock:
            return prefix in self.table.nodes and not any(p.startswith(prefix + "/") for p in self.table.nodes)

    def find_rule(self, code, req):
        with self.rules_lock:
            for rule in self.rules:
                if rule.matches(code, req):
                    return rule
        return None

    def serve(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        # The signal may land on any thread, and its handler runs on the main thread only
        # once that runs again: blocked in accept() it would wait for the next client. The
        # wake-up socket ends the wait whichever thread the signal landed on.
        wake, wake_writer = socket.socketpair()
        wake.setblocking(False)
        wake_writer.setblocking(False)
        signal.set_wakeup_fd(wake_writer.fileno(), warn_on_full_buffer=False)
        signal.signal(signal.SIGUSR1, self.on_drop_signal)
        print("PORT %d" % listener.getsockname()[1], flush=True)
        number = 0
        while True:
            ready, _, _ = select.select([listener, wake], [], [])
            if wake in ready:
                while True:
                    try:
                        wake.recv(64)
                    except BlockingIOError:
                        break
            if listener not in ready:
                continue
            sock, _ = listener.accept()
            number += 1
            connection = Connection(self, sock, number)
            self.opened(connection)  # before its thread runs, so that a drop cannot miss it
            threading.Thread(target=connection.run, daemon=True).start()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kind", choices=sorted(HELLO_PREFIX), default="new")
    parser.add_argument("--revision", type=int, default=64471)
    parser.add_argument("--version", default="V19.05")
    parser.add_argument("--log")
    parser.add_argument("--script")
    device_sim.add_arguments(parser)
    Server(parser.parse_args()).serve()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)

"""Scripted misbehaviour of the fake data server.

A script is a JSON object:
  {"hello": "<line without LF>",            optional; default from --kind/--revision
   "helloExtraHex": "<hex>",                bytes sent in the same write after the hello's LF
   "ack": {"action": ..., ...},             reply to the protocol line (see Ack)
   "nodes": [{"path", "kind", "valueType", "value"|"hex"|"repeat", "readOnly", "clamp", "count",
              "failStatus"}],
   "rules": [Rule, ...],
   "streams": [Stream, ...],                sent to subscribers with reference 0 (see streaming.py)
   "devices": [Device, ...]}                devices with their own time base, clock and paced
                                            streams of every sample kind (see clocked.py)

A rule changes the reply to the requests it matches (first matching rule wins):
  code, path          which requests (path compared without regard to case); both optional
  set                 true: only set requests, whatever their code (a client may write a
                      double with or without waiting for the reply); subscribing and getting
                      the same path are answered normally
  read                true: only get requests (get, get as poll data, its asynchronous
                      form, getNodes); with path and nth, the n-th read of a node fails
  nth                 only the n-th matching request (1-based)
  times               at most this many applications
  action              "reply" (the normal reply, default), "error" (type 16 with status
                      [+ text]), "withhold" (nothing), "frame" (one frame of `type` with
                      payload `hex` and, for a path frame, path `framePath`; the request's ref), "raw" (the bytes `hex` verbatim),
                      "close" (orderly close instead of a reply), "reset" (RST instead of a reply)
  pre, post           frames sent before / after the reply: {"type", "hex", "path",
                      "ref" (absolute) or "refDelta" (added to the request's ref)}
  preHex              raw bytes sent before everything else (malformed frames)
  log                 false: the request is not written to the log (bulk requests)
  then                "close" or "reset" after everything was sent
  delayMs             wait before sending
  split               cut offsets into the bytes to send (each piece its own write)
  chunk               send in pieces of this many bytes
  gapMs               pause between pieces (default 5)
"""

import replies
import wire


class Rule:
    def __init__(self, options):
        self.options = options
        self.code = options.get("code")
        self.path = options.get("path")
        self.nth = options.get("nth")
        self.times = options.get("times")
        self.seen = 0
        self.applied = 0

    def matches(self, code, decoded):
        if self.code is not None and self.code != code:
            return False
        if self.options.get("set") and code not in replies.SET_KINDS:
            return False
        if self.options.get("read") and code not in replies.READ_CODES:
            return False
        if self.path is not None and str(decoded.get("path", "")).lower() != self.path.lower():
            return False
        self.seen += 1
        if self.nth is not None and self.seen != self.nth:
            return False
        if self.times is not None and self.applied >= self.times:
            return False
        self.applied += 1
        return True


def frame_from_options(options, ref):
    r = options["ref"] if "ref" in options else (ref + options.get("refDelta", 0)) & 0xFFFF
    return wire.frame(options["type"], r, bytes.fromhex(options.get("hex", "")), options.get("path"))


class Delivery:
    """What to send for one request and how: bytes, pieces, and the end of the link."""

    def __init__(self, data=b"", pieces=None, gap=0.005, delay=0.0, end=None):
        self.data = data
        self.pieces = pieces
        self.gap = gap
        self.delay = delay
        self.end = end  # None, "close" or "reset"


def cut(data, options):
    if "split" in options:
        bounds = [0] + sorted(o for o in options["split"] if 0 < o < len(data)) + [len(data)]
        return [data[a:b] for a, b in zip(bounds, bounds[1:]) if b > a]
    if "chunk" in options:
        n = max(1, int(options["chunk"]))
        return [data[i:i + n] for i in range(0, len(data), n)]
    return None


def apply_rule(rule, ref, normal):
    """Delivery of the frames `normal` (the model's reply) under a rule (or None)."""
    if rule is None:
        return Delivery(b"".join(normal))
    options = rule.options
    action = options.get("action", "reply")
    end = None
    if action == "reply":
        body = list(normal)
    elif action == "error":
        body = [wire.frame(wire.MSG_ERROR, ref, wire.error_block(options["status"], options.get("text")))]
    elif action == "withhold":
        body = []
    elif action == "frame":
        body = [wire.frame(options["type"], ref, bytes.fromhex(options.get("hex", "")), options.get("framePath"))]
    elif action == "raw":
        body = [bytes.fromhex(options["hex"])]
    elif action in ("close", "reset"):
        body = []
        end = action
    else:
        raise ValueError("unknown action %r" % action)
    frames = [bytes.fromhex(options.get("preHex", ""))]
    frames += [frame_from_options(f, ref) for f in options.get("pre", [])] + body
    frames += [frame_from_options(f, ref) for f in options.get("post", [])]
    data = b"".join(frames)
    return Delivery(data, cut(data, options), options.get("gapMs", 5) / 1000.0, options.get("delayMs", 0) / 1000.0,
                    options.get("then", end))


class Ack:
    """Reply to the protocol line: action "accept" (type 1, default), "error" (type 16
    with status [+ text]), "frame" (type + hex), "raw" (hex verbatim), "none"."""

    def __init__(self, options):
        self.options = options or {}

    def frames(self):
        action = self.options.get("action", "accept")
        if action == "accept":
            return wire.frame(wire.MSG_ACCEPTED, 0)
        if action == "error":
            return wire.frame(wire.MSG_ERROR, 0, wire.error_block(self.options["status"], self.options.get("text")))
        if action == "frame":
            return wire.frame(self.options["type"], 0, bytes.fromhex(self.options.get("hex", "")))
        if action == "raw":
            return bytes.fromhex(self.options["hex"])
        if action == "none":
            return b""
        raise ValueError("unknown ack action %r" % action)

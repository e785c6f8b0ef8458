#!/usr/bin/python3
"""A scripted discovery responder for the client's tests: loopback only.

Usage: discovery_responder.py SCRIPT.json

The script (JSON) holds:
  "ports":   list of UDP ports to bind on 127.0.0.1 (0 picks a free one);
  "replies": the datagrams to send back for every request, either one list for all
             ports or an object mapping the port's index (as text) to a list;
  "log":     file to which one JSON line per received request is appended, with the
             checks of the request made here, independently of the client's code.
Each reply item is {"raw": text} (sent as it is) or {"answer": object} (sent as JSON),
optionally with "pad": n (a member "padding" of n letters is added to the answer). The
text "$ID" in either form is replaced by the request's id.

Prints "PORTS p1 p2 ...\n" once bound; exits when its standard input closes.
"""
import json
import re
import selectors
import socket
import sys
import uuid

LOOPBACK = "127.0.0.1"
REQUEST_KEYS = ["request", "version", "id"]


def check_request(text):
    """Returns the problems of a request datagram (empty list: a valid request)."""
    problems = []
    if not text.endswith("}\n") or text.endswith("\n\n"):
        problems.append("text must end with exactly one line feed after the closing brace")
    try:
        message = json.loads(text)
    except ValueError as error:
        return problems + ["not JSON: %s" % error]
    keys = list(message)
    if keys[:3] != REQUEST_KEYS:
        problems.append("keys start %r" % keys[:3])
    if message.get("request") != "qm-discovery-request":
        problems.append("request name %r" % message.get("request"))
    if message.get("version") != "3":
        problems.append("version %r" % message.get("version"))
    for key, value in message.items():
        if not isinstance(value, (str, list)):
            problems.append("member %s is no string" % key)
    match = re.fullmatch(r"(.+)-([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})", message.get("id", ""))
    if not match:
        problems.append("id %r is not host-uuid" % message.get("id"))
    elif uuid.UUID(match.group(2)).version != 4 or match.group(1) != socket.gethostname():
        problems.append("id %r: no version-4 uuid after the host name" % message.get("id"))
    if " " in text:
        problems.append("text is not compact")
    return problems


def substitute(value, request_id):
    if isinstance(value, str):
        return value.replace("$ID", request_id)
    if isinstance(value, list):
        return [substitute(item, request_id) for item in value]
    if isinstance(value, dict):
        return {key: substitute(item, request_id) for key, item in value.items()}
    return value


def reply_bytes(item, request_id):
    if "raw" in item:
        return substitute(item["raw"], request_id).encode("utf-8")
    answer = substitute(item["answer"], request_id)
    if "pad" in item:
        answer["padding"] = "x" * item["pad"]
    return json.dumps(answer).encode("utf-8")


def main():
    with open(sys.argv[1], encoding="utf-8") as script_file:
        script = json.load(script_file)
    sockets = []
    for port in script["ports"]:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind((LOOPBACK, port))
        sockets.append(sock)
    replies = script.get("replies", [])
    selector = selectors.DefaultSelector()
    for index, sock in enumerate(sockets):
        selector.register(sock, selectors.EVENT_READ, index)
    selector.register(sys.stdin, selectors.EVENT_READ, None)
    print("PORTS " + " ".join(str(sock.getsockname()[1]) for sock in sockets), flush=True)
    with open(script["log"], "a", encoding="utf-8") as log:
        while True:
            for key, _ in selector.select():
                if key.data is None:
                    if not sys.stdin.readline():
                        return
                    continue
                sock = key.fileobj
                data, sender = sock.recvfrom(65536)
                text = data.decode("utf-8", "replace")
                problems = check_request(text)
                try:
                    request_id = json.loads(text).get("id", "")
                except ValueError:
                    request_id = ""
                log.write(json.dumps({"port_index": key.data, "sender": sender[0], "text": text,
                                      "problems": problems}) + "\n")
                log.flush()
                items = replies if isinstance(replies, list) else replies.get(str(key.data), [])
                for item in items:
                    sock.sendto(reply_bytes(item, request_id), sender)


if __name__ == "__main__":
    main()

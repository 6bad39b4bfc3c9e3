#!/usr/bin/env python3
"""Fake appliance registration listener for the bridge run test.

serve:  listens on 127.0.0.1 (free port written to --port-file), answers each
        connection per the --script entries in order (then the last entry again):
          ok            reply "OK"
          err:<reason>  reply "ERR|<reason>"
          silent        send only the byte-order mark, never reply, close later
          close         send only the byte-order mark and close
        and appends every received frame line to --frames as JSON.
verify: checks every recorded frame against the expected shard values, its time and
        growing counter, and an independently computed HMAC-SHA256 signature of the line.
"""
import argparse
import hashlib
import hmac
import json
import socket
import sys
import threading
import time

BOM = b"\xef\xbb\xbf"


def read_line(conn, limit=8192):
    data = b""
    while b"\n" not in data and len(data) < limit:
        chunk = conn.recv(1024)
        if not chunk:
            break
        data += chunk
    return data


def handle(conn, action, frames_path, lock):
    try:
        conn.settimeout(3)
        conn.sendall(BOM)
        raw = read_line(conn)
        with lock, open(frames_path, "a") as f:
            f.write(json.dumps({"raw": raw.decode("utf-8", "replace"), "action": action,
                                "received": int(time.time())}) + "\n")
        if action == "ok":
            conn.sendall(b"OK\r\n")
        elif action.startswith("err:"):
            conn.sendall(("ERR|" + action[4:] + "\r\n").encode("utf-8"))
        elif action == "silent":
            time.sleep(1.5)
    except OSError:
        pass
    finally:
        conn.close()


def serve(args):
    script = args.script.split(",")
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    open(args.frames, "w").close()
    with open(args.port_file, "w") as f:
        f.write(str(srv.getsockname()[1]))
    lock = threading.Lock()
    deadline = time.time() + args.lifetime
    n = 0
    srv.settimeout(0.5)
    while time.time() < deadline:
        try:
            conn, _ = srv.accept()
        except socket.timeout:
            continue
        action = script[min(n, len(script) - 1)]
        n += 1
        threading.Thread(target=handle, args=(conn, action, args.frames, lock), daemon=True).start()
    srv.close()


def verify(args):
    problems = []
    frames = [json.loads(l) for l in open(args.frames) if l.strip()]
    if len(frames) < args.min_frames:
        problems.append("only %d frames received, expected at least %d" % (len(frames), args.min_frames))
    last_counter = None
    for i, rec in enumerate(frames):
        raw = rec["raw"]
        if not raw.endswith("\r\n"):
            problems.append("frame %d not ended by CR LF: %r" % (i, raw))
        line = raw.rstrip("\r\n")
        f = line.split("|")
        if len(f) != 13:
            problems.append("frame %d has %d fields: %r" % (i, len(f), raw))
            continue
        signed = line[:line.rindex("|")]
        expected_sig = hmac.new(args.secret.encode("utf-8"), signed.encode("utf-8"),
                                hashlib.sha256).hexdigest().upper()
        want = {0: "REG2", 1: args.id, 2: args.name, 3: args.ip, 4: args.login_port,
                5: args.game_port, 7: str(args.players), 9: "1", 12: expected_sig}
        for k, v in want.items():
            if f[k] != v:
                problems.append("frame %d field %d is %r, expected %r" % (i, k + 1, f[k], v))
        for k, hi in ((6, 255), (8, 255)):
            if not f[k].isdigit() or int(f[k]) > hi:
                problems.append("frame %d field %d out of range: %r" % (i, k + 1, f[k]))
        if not f[10].isdigit() or abs(int(f[10]) - rec["received"]) > 5:
            problems.append("frame %d time %r is not the time it was sent (%d)" % (i, f[10], rec["received"]))
        if not f[11].isdigit() or (last_counter is not None and int(f[11]) <= last_counter):
            problems.append("frame %d counter %r does not grow (last %r)" % (i, f[11], last_counter))
        elif f[11].isdigit():
            last_counter = int(f[11])
    for p in problems:
        print("FRAME CHECK: " + p)
    return 1 if problems else 0


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("serve")
    s.add_argument("--port-file", required=True)
    s.add_argument("--frames", required=True)
    s.add_argument("--script", required=True)
    s.add_argument("--lifetime", type=float, default=15)
    v = sub.add_parser("verify")
    v.add_argument("--frames", required=True)
    for name in ("id", "name", "ip", "login-port", "game-port", "secret"):
        v.add_argument("--" + name, required=True)
    v.add_argument("--players", type=int, required=True)
    v.add_argument("--min-frames", type=int, default=1)
    args = ap.parse_args()
    if args.cmd == "serve":
        serve(args)
        return 0
    return verify(args)


if __name__ == "__main__":
    sys.exit(main())

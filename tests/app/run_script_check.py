#!/usr/bin/env python3
"""scripts/run end to end, on the X server of with_xvfb.sh, in a temporary HOME.

usage: run_script_check.py SOURCE_DIR BUILD_DIR PROBE

The client is the one of BUILD_DIR (TBX_RUN_BUILD_DIR), its run folder a temporary one
(TBX_RUN_DIR). Checked:
  - without a display: a clear message and status 1, nothing started;
  - a --server that is no HOST[:PORT]: refused with status 1;
  - the demo: the demo account printed first; the peers listen; the tree given to the
    platform server holds the devices' ports; the client's login window shows on the X
    screen; the client reads the demo
    server's address and port, as its Server window shows them; the user's HOME stays
    empty, the source folder gets nothing new; when the client ends, and on Ctrl-C, no
    process of the run and no listener of its peers remains;
  - nothing leaves the machine: the demo client's LAN broadcasts reach the demo's LAN peer on
    the loopback broadcast address from the client's own sockets, and (watched with strace,
    and in the kernel's socket tables) every address the client sends to or is connected to
    is a loopback address;
  - --server HOST: no peers, the address and port 8300 stored as the Server window stores
    them, the other settings kept, the loopback broadcast setting gone.
"""

import configparser
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SRC, BUILD, PROBE = sys.argv[1:4]
RUN = os.path.join(SRC, "scripts", "run")
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def base_env(home, run_dir):
    env = dict(os.environ)
    for k in list(env):
        if k.startswith("XDG_"):
            del env[k]
    env.update(HOME=home, TBX_RUN_BUILD_DIR=BUILD, TBX_RUN_DIR=run_dir)
    return env


class Run:
    """scripts/run in a session of its own, its output read line by line."""

    def __init__(self, args, env):
        self.proc = subprocess.Popen([RUN] + args, cwd=SRC, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        self.sid = self.proc.pid
        self.lines = []
        self.buf = b""

    def _read(self, timeout):
        r, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not r:
            return True
        data = os.read(self.proc.stdout.fileno(), 65536)
        if not data:
            return False
        self.buf += data
        while b"\n" in self.buf:
            line, self.buf = self.buf.split(b"\n", 1)
            text = line.decode("utf-8", "replace")
            print("  | " + text, flush=True)
            self.lines.append(text)
        return True

    def wait_line(self, pattern, timeout=240):
        rx = re.compile(pattern)
        end = time.monotonic() + timeout
        seen = 0
        while True:
            for line in self.lines[seen:]:
                m = rx.search(line)
                if m:
                    return m
            seen = len(self.lines)
            left = end - time.monotonic()
            if left <= 0 or not self._read(min(left, 0.5)) and self.proc.poll() is not None:
                return None

    def finish(self, timeout=60):
        end = time.monotonic() + timeout
        while self.proc.poll() is None and time.monotonic() < end:
            self._read(0.2)
        while self._read(0):
            if not select.select([self.proc.stdout], [], [], 0)[0]:
                break
        if self.proc.poll() is None:
            return None
        return self.proc.returncode


def session_processes(sid):
    """Pids of the live (not zombie) processes of the session."""
    out = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if fields[0] != "Z" and int(fields[3]) == sid:
            out.append(int(name))
    return out


def listens(port):
    s = socket.socket()
    s.settimeout(2)
    try:
        s.connect(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def app_env(pid):
    with open("/proc/%d/environ" % pid, "rb") as f:
        pairs = [p.split(b"=", 1) for p in f.read().split(b"\0") if b"=" in p]
    return {k.decode(): v.decode("utf-8", "surrogateescape") for k, v in pairs}


def probe(args, env):
    r = subprocess.run([PROBE] + args, env=env, capture_output=True, text=True, timeout=60)
    return r.stdout.strip() if r.returncode == 0 else "status %d: %s" % (r.returncode, r.stderr.strip())


def is_loopback(addr):
    return addr.startswith("127.") or addr in ("::1", "0.0.0.0", "::") or addr.startswith("::ffff:127.")


def app_sockets(pid):
    """(protocol, local port, remote address) of every TCP and UDP socket the process holds."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    out = []
    for proto in ("tcp", "udp", "tcp6", "udp6"):
        try:
            with open("/proc/%d/net/%s" % (pid, proto)) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            cols = row.split()
            if cols[9] not in inodes:
                continue
            local_port = int(cols[1].split(":")[1], 16)
            raw = bytes.fromhex(cols[2].split(":")[0])
            if len(raw) == 4:
                remote = socket.inet_ntop(socket.AF_INET, raw[::-1])
            else:
                words = b"".join(raw[i:i + 4][::-1] for i in range(0, 16, 4))
                remote = socket.inet_ntop(socket.AF_INET6, words)
            out.append((proto, local_port, remote))
    return out


def traced_destinations(pid, seconds):
    """The IP addresses the process connects or sends to while strace watches it (every
    thread), or None when it cannot be watched."""
    if shutil.which("strace") is None:
        return None
    log = tempfile.mktemp(prefix="run_script_strace.")
    try:
        r = subprocess.run(["timeout", str(seconds), "strace", "-f", "-qq", "-p", str(pid), "-e",
                            "trace=connect,sendto,sendmsg,sendmmsg", "-o", log], capture_output=True, text=True)
        if not os.path.exists(log) or "Operation not permitted" in r.stderr:
            return None
        with open(log, errors="replace") as f:
            text = f.read()
    finally:
        if os.path.exists(log):
            os.unlink(log)
    return re.findall(r'inet_(?:addr|pton)\((?:AF_INET6, )?"([^"]+)"', text)


def client_window():
    """Position and size of the client's main window as the X server has it, or None."""
    r = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True)
    for line in r.stdout.splitlines():
        m = re.search(r'"Tessmarn": \("tessmarn" "tessmarn"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)', line)
        if m and int(m.group(1)) > 100:
            w, h, x, y = (int(v) for v in m.groups())
            return x, y, w, h
    return None


def wait_for(fn, timeout):
    end = time.monotonic() + timeout
    while True:
        v = fn()
        if v or time.monotonic() > end:
            return v
        time.sleep(0.2)


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def ended_cleanly(run, started, ports, how):
    """After the run: no process of its session, none of the started pids, no listener."""
    left = wait_for(lambda: not session_processes(run.sid), 10)
    check(left, "%s: no process of the run remains (left: %s)" % (how, session_processes(run.sid)))
    running = [p for p in started if alive(p)]
    check(not running, "%s: every started pid has ended (alive: %s)" % (how, running))
    open_ports = [p for p in ports if listens(p)]
    check(not open_ports, "%s: no listener of the peers remains (open: %s)" % (how, open_ports))


def demo_run(home, run_dir, env, how):
    run = Run([], env)
    first = run.wait_line(r".")
    check(first is not None and run.lines[0] == "Demo account: user demo, password demo-8300",
          "%s: the demo account is printed first (%r)" % (how, run.lines[:1]))
    client = run.wait_line(r"^scripts/run: client \(pid (\d+)\) started")
    if not check(client is not None, "%s: the client is started" % how):
        run.proc.kill()
        run.finish()
        return
    app_pid = int(client.group(1))
    peers = [re.search(r"\(pid (\d+)\) on 127\.0\.0\.1:(\d+)", l) for l in run.lines]
    peers = [(int(m.group(1)), int(m.group(2))) for m in peers if m]
    platform = [l for l in run.lines if "platform server (pid" in l]
    platform_port = int(re.search(r":(\d+)$", platform[0]).group(1)) if platform else -1
    transfer = [l for l in run.lines if "transfer server (pid" in l]
    transfer_port = int(re.search(r":(\d+) \(UDP\)$", transfer[0]).group(1)) if transfer else -1
    check(len(peers) == 4 and platform_port > 0 and transfer_port == platform_port,
          "%s: DVR, IP camera, platform server and transfer server (UDP, the platform server's port "
          "number) started" % how)
    controls = []
    for log in ("platform.log", "transfer.log"):
        with open(os.path.join(run_dir, "peers", log)) as f:
            controls.append(int(re.search(r"CONTROL (\d+)", f.read()).group(1)))
    ports = [p for _, p in peers] + controls
    check(all(listens(p) for p in ports), "%s: the peers listen on %s" % (how, ports))
    # The tree the platform server was given: every device reached on the port its simulated
    # device took (the DVR's nodes on the DVR's, the IP camera on its own).
    device_ports = {}
    for l in run.lines:
        m = re.search(r"HZXM (DVR|IP camera) \(pid \d+\) on 127\.0\.0\.1:(\d+)", l)
        if m:
            device_ports[m.group(1)] = int(m.group(2))
    with open(os.path.join(run_dir, "demo-tree.json"), encoding="utf-8") as f:
        nodes = next(iter(json.load(f)["users"].values()))["nodes"]
    served = {n["name"]: re.search(r"(?:^|,)DevPort=([^,]*)", n["conn"]).group(1) for n in nodes if n.get("conn")}
    want = {name: str(device_ports.get("IP camera" if name == "Gate camera" else "DVR")) for name in served}
    check(len(served) == 6 and served == want,
          "%s: the served tree names the devices' ports (%s)" % (how, served))

    window = wait_for(client_window, 60)
    if check(window is not None, "%s: the client's login window is on the screen" % how):
        env_of_app = app_env(app_pid)
        server = probe(["server"], env_of_app)
        check(server == "127.0.0.1 %d" % platform_port,
              "%s: the Server window shows the demo server 127.0.0.1 %d (%s)" % (how, platform_port, server))
    check(os.listdir(home) == [], "%s: the user's HOME is untouched (%s)" % (how, os.listdir(home)))

    lan = [re.search(r"LAN peer \(pid (\d+)\) on 127\.255\.255\.255:28450 and 28460 \(UDP\)", l) for l in run.lines]
    lan = [int(m.group(1)) for m in lan if m]
    check(len(lan) == 1, "%s: the LAN peer listens on the loopback broadcast address" % how)
    ini = os.path.join(run_dir, "config", "tessmarn", "settings.ini")
    parsed = configparser.ConfigParser(interpolation=None)
    parsed.optionxform = str
    parsed.read(ini, encoding="utf-8")
    check(parsed["General"].get("lanbroadcastaddress") == "127.255.255.255",
          "%s: the client is set to broadcast on loopback (%s)" % (how, dict(parsed["General"])))
    if how == "client ends" and window is not None:
        # The LAN search broadcasts at once and every few seconds: the peer, which hears only
        # datagrams to 127.255.255.255, hears them from the client's own UDP sockets.
        def from_client():
            ports = {port for proto, port, _ in app_sockets(app_pid) if proto.startswith("udp")}
            with open(os.path.join(run_dir, "peers", "lan.log")) as f:
                heard = [l.split() for l in f if l.startswith("RECV ")]
            return [h for h in heard if int(h[5]) in ports and h[4] == "127.0.0.1" and h[7] == "127.255.255.255"]
        heard = wait_for(from_client, 30)
        check(bool(heard), "%s: the client's LAN search reaches the LAN peer at 127.255.255.255 (%d datagrams)"
              % (how, len(heard or [])))
        # Two search rounds under strace: every address the client sends to is on loopback.
        sent = traced_destinations(app_pid, 12)
        if sent is None:
            print("skip %s: strace cannot watch the client here" % how, flush=True)
        else:
            check("127.255.255.255" in sent and all(is_loopback(a) for a in sent),
                  "%s: the client sends to loopback only (%s)" % (how, sorted(set(sent))))
        remote = [r for _, _, r in app_sockets(app_pid) if not is_loopback(r)]
        check(not remote, "%s: no socket of the client is connected off loopback (%s)" % (how, remote))

    if how == "client ends":
        os.kill(app_pid, signal.SIGTERM)
        status = run.finish()
        check(status is not None, "%s: scripts/run ends with the client (status %s)" % (how, status))
    else:
        # Ctrl-C in a terminal: SIGINT to the whole foreground process group.
        os.killpg(run.sid, signal.SIGINT)
        status = run.finish()
        check(status == 130, "%s: scripts/run ends with status 130 (%s)" % (how, status))
    if status is None:
        os.killpg(run.sid, signal.SIGKILL)
        run.finish()
    ended_cleanly(run, [app_pid] + [p for p, _ in peers] + lan, ports, how)


def main():
    tmp = tempfile.mkdtemp(prefix="run_script_check.")
    try:
        home = os.path.join(tmp, "home")
        run_dir = os.path.join(tmp, "run")
        os.mkdir(home)
        env = base_env(home, run_dir)

        # No display.
        bare = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        r = subprocess.run([RUN], cwd=SRC, env=bare, capture_output=True, text=True, timeout=60)
        check(r.returncode == 1 and "no display" in r.stderr and r.stdout == "" and not os.path.exists(run_dir),
              "no display: status 1 with a message, nothing started (%d, %r)" % (r.returncode, r.stderr.strip()))

        for bad in ("a:b:c", "host:0", "host:70000", "[::1", "two words"):
            r = subprocess.run([RUN, "--server", bad], cwd=SRC, env=env, capture_output=True, text=True,
                               timeout=60)
            check(r.returncode == 1 and r.stderr.startswith("scripts/run: ") and not os.path.exists(run_dir),
                  "--server %r refused (%d, %r)" % (bad, r.returncode, r.stderr.strip()))

        source_entries = sorted(os.listdir(SRC))
        demo_run(home, run_dir, env, "client ends")
        demo_run(home, run_dir, env, "Ctrl-C")

        # --server: the settings the user had are kept beside the new server.
        ini = os.path.join(run_dir, "config", "tessmarn", "settings.ini")
        with open(ini, "a", encoding="utf-8") as f:
            f.write("kMaxMinRecord=120\n")
        run = Run(["--server", "cloud.example.invalid"], env)
        client = run.wait_line(r"^scripts/run: client \(pid (\d+)\) started")
        if check(client is not None, "--server: the client is started"):
            app_pid = int(client.group(1))
            check(not any("(pid" in l and "client" not in l for l in run.lines), "--server: no peers started")
            wait_for(client_window, 60)
            server = probe(["server"], app_env(app_pid))
            check(server == "cloud.example.invalid 8300", "--server: the client reads the server (%s)" % server)
            parsed = configparser.ConfigParser(interpolation=None)
            parsed.optionxform = str
            parsed.read(ini, encoding="utf-8")
            check(parsed["General"].get("kMaxMinRecord") == "120" and
                  parsed["General"].get("serverport") == "8300",
                  "--server: port stored as text, other settings kept (%s)" % dict(parsed["General"]))
            check("lanbroadcastaddress" not in parsed["General"],
                  "--server: the product's broadcast address (no loopback setting)")
            os.kill(app_pid, signal.SIGTERM)
        if run.finish() is None:
            os.killpg(run.sid, signal.SIGKILL)
            run.finish()
        ended_cleanly(run, [int(client.group(1))] if client else [], [], "--server")
        check(os.listdir(home) == [], "--server: the user's HOME is untouched")
        check(sorted(os.listdir(SRC)) == source_entries, "nothing new in the source folder")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

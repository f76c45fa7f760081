#!/usr/bin/env python3
"""scripts/run end to end, on the X server of with_xvfb.sh, in a temporary HOME.

usage: run_script_check.py SOURCE_DIR BUILD_DIR PROBE

The client is the one of BUILD_DIR (TBX_RUN_BUILD_DIR), its run folder a temporary one
(TBX_RUN_DIR). Run as root, the check moves into a network namespace of its own (also inside
the tests' namespace) with a way off the machine: a veth interface with an address and the
default route, whose far end stays in the namespace, and an X server of its own; every frame
sent out of that interface is recorded (a datagram that would have left the machine). Checked:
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
    is a loopback address; the program started as scripts/run starts it (the probe's "lan")
    finds the demo's devices with the LAN search and sends every other kind of LAN
    broadcast it has (a LAN rename, an address change, a camera over the bus's LAN broadcast
    channel), which the LAN peer hears on the loopback broadcast address; and not one frame
    of a demo run goes out of the namespace's interface;
  - --server HOST: no peers, the address and port 8300 stored as the Server window stores
    them, the other settings kept, the loopback broadcast setting gone. That client
    broadcasts as the product does, so it runs with the interface down (as in the tests'
    namespace, the kernel refuses what would leave), and without a namespace it is skipped.
"""

import configparser
import json
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

SRC, BUILD, PROBE = sys.argv[1:4]
RUN = os.path.join(SRC, "scripts", "run")
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


class Uplink:
    """The namespace's way off the machine (see the top) and what went out of it."""

    NAME = "tbxup0"
    FAR = "tbxup1"

    def __init__(self):
        self.frames = []
        self.lock = threading.Lock()
        # The kernel's own IPv6 chatter (router solicitations, address checks) is no datagram
        # of the demo: IPv6 stays off on the pair, so whatever goes out is IPv4 or ARP.
        for where in ("default", "all"):
            try:
                with open("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % where, "w") as f:
                    f.write("1")
            except OSError:
                pass
        for cmd in (["ip", "link", "set", "lo", "up"],
                    ["ip", "link", "add", self.NAME, "type", "veth", "peer", "name", self.FAR],
                    ["ip", "addr", "add", "192.0.2.10/24", "dev", self.NAME],
                    ["ip", "link", "set", self.FAR, "up"], ["ip", "link", "set", self.NAME, "up"],
                    ["ip", "route", "add", "default", "via", "192.0.2.1", "dev", self.NAME]):
            r = subprocess.run(cmd, capture_output=True, text=True)
            if r.returncode != 0:
                raise OSError("%s: %s" % (" ".join(cmd), r.stderr.strip()))
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
        self.sock.bind((self.NAME, 0))
        threading.Thread(target=self._watch, daemon=True).start()

    @staticmethod
    def describe(frame):
        kind = frame[12:14]
        if kind == b"\x08\x06":
            return "ARP for %s" % socket.inet_ntoa(frame[38:42])
        if kind != b"\x08\x00" or len(frame) < 34:
            return "ethertype %s" % kind.hex()
        ip = frame[14:]
        proto = {1: "icmp", 6: "tcp", 17: "udp"}.get(ip[9], "proto %d" % ip[9])
        text = "%s %s" % (proto, socket.inet_ntoa(ip[16:20]))
        at = (ip[0] & 15) * 4
        if ip[9] in (6, 17) and len(ip) >= at + 4:
            text += ":%d" % struct.unpack_from(">H", ip, at + 2)[0]
        return text

    def _watch(self):
        while True:
            frame, addr = self.sock.recvfrom(65536)
            if addr[2] == socket.PACKET_OUTGOING:
                with self.lock:
                    self.frames.append(self.describe(frame))

    def mark(self):
        with self.lock:
            return len(self.frames)

    def since(self, mark):
        # A frame sent just before is recorded by the watcher a moment later.
        time.sleep(0.5)
        with self.lock:
            return self.frames[mark:]

    def down(self):
        subprocess.run(["ip", "link", "set", self.NAME, "down"], check=True)


def summary(frames):
    counts = {}
    for f in frames:
        counts[f] = counts.get(f, 0) + 1
    return ", ".join("%d x %s" % (n, f) for f, n in sorted(counts.items()))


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


def probe(args, env, timeout=60):
    r = subprocess.run([PROBE] + args, env=env, capture_output=True, text=True, timeout=timeout)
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


def demo_devices(nodes):
    """What the LAN search must list for the demo tree: id -> (name, channels, address)."""
    out = {}
    for n in nodes:
        if n.get("type") in (1, 3) and n.get("conn"):
            channels = sum(1 for c in nodes if c.get("parent") == n["id"] and c.get("type") == 2)
            ip = re.search(r"(?:^|,)DevIp=([^,]*)", n["conn"]).group(1)
            out[n["dev_id"]] = (n["name"], channels if n["type"] == 1 else 1, ip)
    return out


def lan_senders(run_dir, env_of_app, nodes, how):
    """The probe's LAN broadcasts in the demo: the search finds the demo's devices, and the
    LAN peer hears every other kind on the loopback broadcast address."""
    want = demo_devices(nodes)
    channel_id = "demo-lan-channel"
    with open(os.path.join(run_dir, "peers", "lan.log")) as f:
        before = len(f.readlines())
    out = probe(["lan", str(len(want)), channel_id], env_of_app, timeout=180)
    for line in out.splitlines():
        print("  probe| " + line, flush=True)
    rows = {}
    for line in out.splitlines():
        cols = line.split("\t")
        if cols[0] == "ROW" and len(cols) == 5:
            rows[cols[1]] = (cols[2], int(cols[3]), cols[4])
    check(rows == want, "%s: the LAN search lists the demo's devices (%s; want %s)" % (how, rows, want))
    check(out.endswith("DONE"), "%s: the probe sent every kind of LAN broadcast (%r)" % (how, out[-300:]))

    def heard(kind, dev_id=None):
        with open(os.path.join(run_dir, "peers", "lan.log")) as f:
            lines = [l.split() for l in f.readlines()[before:] if l.startswith("RECV ")]
        return [l for l in lines if l[2] == str(kind) and l[7] == "127.255.255.255" and
                (dev_id is None or bytes.fromhex(l[6])[16:48].rstrip(b"\0").decode() == dev_id)]
    check(bool(heard(15)), "%s: the LAN rename reaches the LAN peer at 127.255.255.255" % how)
    check(bool(heard(2, channel_id)),
          "%s: the bus's LAN broadcast channel asks for %s at 127.255.255.255" % (how, channel_id))


def demo_run(home, run_dir, env, how, uplink):
    mark = uplink.mark() if uplink else 0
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
        lan_senders(run_dir, app_env(app_pid), nodes, how)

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
    if uplink:
        left = uplink.since(mark)
        check(not left, "%s: nothing of the demo goes out of the machine's interface (%s)" % (how, summary(left)))


def server_run(home, run_dir, env, uplink):
    """--server: the settings the user had are kept beside the new server. That client
    broadcasts to the product's address: the interface goes down first, so the kernel refuses
    whatever would leave, as in the tests' namespace."""
    uplink.down()
    mark = uplink.mark()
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
    left = uplink.since(mark)
    check(not left, "--server: nothing goes out of the machine's interface (%s)" % summary(left))


def isolated():
    """Runs this check again in a network namespace of its own; its status, or None where
    no namespace can be made."""
    if os.geteuid() != 0 or shutil.which("unshare") is None or shutil.which("ip") is None:
        return None
    if subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode != 0:
        return None
    env = dict(os.environ, RUN_SCRIPT_NETNS="1")
    # An X server of its own in there: the one outside is reached by its socket file only,
    # which an X server of another namespace may have taken over.
    xvfb = os.path.join(SRC, "tests", "facade_media", "with_xvfb.sh")
    return subprocess.run(["unshare", "-n", "--", xvfb, sys.executable, os.path.abspath(__file__)] + sys.argv[1:],
                          env=env).returncode


def main():
    uplink = None
    if os.environ.get("RUN_SCRIPT_NETNS") == "1":
        try:
            uplink = Uplink()
        except OSError as e:
            check(False, "the check's namespace gets its interface (%s)" % e)
            return 1
    else:
        status = isolated()
        if status is not None:
            return status
        if os.environ.get("CI") == "true":
            check(False, "the check runs in a network namespace of its own (root, unshare and ip are needed)")
            return 1
        print("skip: no network namespace of its own here (root, unshare and ip are needed): nothing "
              "counts what leaves the machine, and the --server run, which broadcasts as the product "
              "does, is left out", flush=True)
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
        demo_run(home, run_dir, env, "client ends", uplink)
        demo_run(home, run_dir, env, "Ctrl-C", uplink)
        if uplink is not None:
            server_run(home, run_dir, env, uplink)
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

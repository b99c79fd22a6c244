"""The kernel where it will live: JupyterHub on this host spawns JupyterLab
for two throw-away local users; the first opens a Korvelin kernel and runs a
cell; the second, holding no key, tries to read its key, store and memory,
read its IOPub and flood its shell port (attacker.py). Once over TCP, once
over ipc. Run as root with the Python of a virtual environment that holds
JupyterHub and JupyterLab, configurable-http-proxy on PATH:

    build/hub/venv/bin/python tools/shared_host_try/try.py [tcp|ipc ...]

Everything it makes (the users and their homes, the hub's folder) is removed
at the end; it ends only the processes it started. Prints what each try
showed and exits 1 if any try another user made got through where the
transport should have kept it out."""
import json
import os
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
VENV = os.path.dirname(os.path.dirname(os.path.abspath(sys.executable)))
KERNEL = os.environ.get("KORVELIN_KERNEL_BIN", os.path.join(SOURCE, "build", "bin", "korvelinkernel"))
OWNER, OTHER = "kvtryowner", "kvtryother"
MARKER = "-- the owner's private note " + secrets.token_hex(4)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def api(base, token, method, path, body=None):
    req = urllib.request.Request(base + path, method=method, data=None if body is None else json.dumps(body).encode(),
                                 headers={"Authorization": "token " + token, "Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=30) as r:
        data = r.read()
        return json.loads(data) if data else None


def wait(what, cond, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        v = cond()
        if v:
            return v
        time.sleep(0.2)
    raise SystemExit("timed out waiting for " + what)


def kernel_pid(uid):
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                if os.stat("/proc/" + d).st_uid != uid and os.stat("/proc/%s/status" % d).st_uid != uid:
                    continue
                if os.readlink("/proc/%s/exe" % d).endswith("korvelinkernel"):
                    return int(d)
            except OSError:
                pass
    return None


def peak_kb(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


def run_cell(base, token, user, kid, code, timeout=30):
    """Runs `code` in the kernel through the hub's proxy and the server's
    WebSocket, as the owner's front end would; returns (status, seconds)."""
    from tornado import httpclient, ioloop, websocket

    async def go():
        url = base.replace("http", "ws", 1) + "/user/%s/api/kernels/%s/channels" % (user, kid)
        conn = await websocket.websocket_connect(httpclient.HTTPRequest(
            url, headers={"Authorization": "token " + token}))
        msg_id = uuid.uuid4().hex
        start = time.time()
        conn.write_message(json.dumps({
            "header": {"msg_id": msg_id, "username": user, "session": uuid.uuid4().hex,
                       "msg_type": "execute_request", "version": "5.3"},
            "parent_header": {}, "metadata": {}, "channel": "shell",
            "content": {"code": code, "silent": False, "store_history": True, "user_expressions": {},
                        "allow_stdin": False, "stop_on_error": True}}))
        while True:
            m = await conn.read_message()
            if m is None:
                return "closed", time.time() - start
            m = json.loads(m)
            if m.get("msg_type") == "execute_reply" and m["parent_header"].get("msg_id") == msg_id:
                conn.close()
                return m["content"]["status"], time.time() - start

    return ioloop.IOLoop.current().run_sync(go, timeout=timeout)


def one_try(transport, work):
    shown = []
    port, api_port, hub_port = free_port(), free_port(), free_port()
    token = secrets.token_hex(32)
    base = "http://127.0.0.1:%d" % port
    args = ["--KernelManager.transport=ipc"] if transport == "ipc" else []
    hubdir = os.path.join(work, "hub-" + transport)
    os.mkdir(hubdir, 0o700)
    with open(os.path.join(hubdir, "jupyterhub_config.py"), "w") as f:
        f.write(f"""
c.JupyterHub.ip = "127.0.0.1"
c.JupyterHub.port = {port}
c.JupyterHub.hub_port = {hub_port}
c.ConfigurableHTTPProxy.api_url = "http://127.0.0.1:{api_port}"
c.ConfigurableHTTPProxy.command = [{json.dumps(shutil.which("configurable-http-proxy"))}]
c.JupyterHub.db_url = "sqlite:///{hubdir}/hub.sqlite"
c.JupyterHub.cookie_secret_file = "{hubdir}/cookie_secret"
c.JupyterHub.pid_file = "{hubdir}/hub.pid"
c.JupyterHub.authenticator_class = "dummy"
c.Authenticator.allowed_users = {{"{OWNER}", "{OTHER}"}}
c.JupyterHub.services = [{{"name": "shared-host-try", "api_token": "{token}"}}]
c.JupyterHub.load_roles = [{{"name": "shared-host-try", "services": ["shared-host-try"],
    "scopes": ["admin:users", "admin:servers", "access:servers", "read:users"]}}]
c.Spawner.cmd = ["{VENV}/bin/jupyterhub-singleuser"]
c.Spawner.args = {json.dumps(args)}
c.Spawner.environment = {{"PATH": "{VENV}/bin:/usr/bin:/bin"}}
c.Spawner.start_timeout = 60
c.Spawner.http_timeout = 60
""")
    log = open(os.path.join(hubdir, "hub.log"), "w")
    env = dict(os.environ, PATH=os.path.dirname(shutil.which("configurable-http-proxy")) + ":" + VENV + "/bin:"
               + os.environ["PATH"])
    hub = subprocess.Popen([VENV + "/bin/jupyterhub", "-f", os.path.join(hubdir, "jupyterhub_config.py")],
                           cwd=hubdir, stdout=log, stderr=subprocess.STDOUT, env=env, start_new_session=True)
    attacker = None
    try:
        def up():
            try:
                return api(base, token, "GET", "/hub/api/") is not None
            except Exception:
                return False
        wait("the hub", up)
        for u in (OWNER, OTHER):
            try:
                api(base, token, "POST", "/hub/api/users/" + u)
            except Exception:
                pass  # already there
        api(base, token, "POST", "/hub/api/users/%s/server" % OWNER)
        wait("the owner's JupyterLab", lambda: api(base, token, "GET", "/hub/api/users/" + OWNER)
             .get("servers", {}).get("", {}).get("ready"))
        kid = api(base, token, "POST", "/user/%s/api/kernels" % OWNER, {"name": "korvelin"})["id"]
        uid = int(subprocess.check_output(["id", "-u", OWNER]))
        pid = wait("the owner's kernel", lambda: kernel_pid(uid))
        status, _ = run_cell(base, token, OWNER, kid, "%help")  # the kernel is up and answers
        shown.append(("the owner's first cell", status))
        cmd = open("/proc/%d/cmdline" % pid).read().split("\0")
        cf = cmd[cmd.index("--jupyterconfig") + 1]
        cwd = os.readlink("/proc/%d/cwd" % pid)
        cf = os.path.join(cwd, cf)
        info = json.load(open(cf))
        ip = info["ip"] if transport == "tcp" else os.path.join(cwd, info["ip"])
        ready = os.path.join(work, "ready-" + transport)
        facts = {"pid": pid, "transport": info["transport"], "ip": ip, "marker": MARKER, "wait": 15,
                 "ports": {c: info[c + "_port"] for c in ("shell", "iopub")}, "connection_file": cf,
                 "store": os.path.join(cwd, "Korvelin", "Config", "userinfo.db"), "ready_file": ready}
        shown.append(("transport", info["transport"]))
        if transport == "ipc":
            for c in ("shell", "iopub", "control", "stdin", "hb"):
                p = "%s-%d" % (ip, info[c + "_port"])
                shown.append(("mode of the %s socket file" % c, oct(os.stat(p).st_mode & 0o777)))
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")
        before = peak_kb(pid)
        attacker = subprocess.Popen(["runuser", "-u", OTHER, "--", "/usr/bin/python3", os.path.join(HERE, "attacker.py"),
                                     json.dumps(facts)], stdout=subprocess.PIPE, text=True, cwd="/")
        wait("the other user's subscription", lambda: os.path.exists(ready), 30)
        time.sleep(0.5)  # the subscription reaches the kernel's PUB socket
        status, _ = run_cell(base, token, OWNER, kid, MARKER + "\n%help")
        shown.append(("the owner's cell with the note (no database: an error reply)", status))
        out, _ = attacker.communicate(timeout=240)
        attacker = None
        for line in out.splitlines():
            r = json.loads(line)
            shown.append((r.pop("attempt"), r))
        shown.append(("kernel peak RSS before / after the flood (kB)", "%d / %d" % (before, peak_kb(pid))))
        status, secs = run_cell(base, token, OWNER, kid, "%help")
        shown.append(("the owner's cell after the flood", "%s in %.2f s" % (status, secs)))
        shown.append(("the kernel still runs", os.path.exists("/proc/%d" % pid)))
    finally:
        if attacker is not None:
            attacker.kill()
        try:
            api(base, token, "DELETE", "/hub/api/users/%s/server" % OWNER)
        except Exception:
            pass
        hub.terminate()
        try:
            hub.wait(timeout=30)
        except subprocess.TimeoutExpired:
            hub.kill()
        log.close()
    return shown


def main():
    if os.geteuid() != 0:
        raise SystemExit("run as root: it makes two throw-away local users")
    transports = sys.argv[1:] or ["tcp", "ipc"]
    spec = os.path.join(VENV, "share", "jupyter", "kernels", "korvelin")
    subprocess.run([os.path.join(SOURCE, "scripts", "install-kernelspec"), spec], check=True,
                   env=dict(os.environ, KORVELIN_KERNEL_BIN=KERNEL), stdout=subprocess.DEVNULL)
    work = tempfile.mkdtemp(prefix="kvtry-")
    os.chmod(work, 0o1777)
    made = []
    failed = False
    started = time.time()
    try:
        for u in (OWNER, OTHER):
            subprocess.run(["useradd", "-m", "-s", "/bin/sh", u], check=True)
            made.append(u)
        for t in transports:
            print("== over", t, flush=True)
            for what, result in one_try(t, work):
                print("  %s: %s" % (what, result), flush=True)
                if isinstance(result, dict):
                    if result.get("outcome") in ("read", "connected") and "cmdline" not in what:
                        failed = True
                    if t == "ipc" and result.get("outcome") == "read the cell":
                        failed = True
    finally:
        for u in made:
            subprocess.run(["userdel", "-r", u], stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(spec, ignore_errors=True)
    print("took %.1f s" % (time.time() - started))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()

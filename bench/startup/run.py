#!/usr/bin/env python3
"""Start-up of the desktop program against a bare window with two web views loading the same
two pages: time from process start to the first painted window and to the works page having
loaded, and the memory (PSS) of the process and all its children (the browser's processes
included) once both have settled.

Run under a display, for example:
    xvfb-run -a -s "-screen 0 1280x1024x24" python3 bench/startup/run.py build/default 7
    xvfb-run -a -s "-screen 0 1280x1024x24" python3 bench/startup/run.py build/default 7 warm

BARE_SOFTWARE=1 draws the bare window's pages in software too, as the program does where
OpenGL is done by the processor (Xvfb's is): the same drawing on both sides.

Cold (the default): every start with fresh data folders, as at a player's first start. Warm:
each side keeps its folders (browser storage, database) from an unmeasured first start.
"""
import json, os, statistics, subprocess, sys, tempfile, threading, time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/default")
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
warm = len(sys.argv) > 3 and sys.argv[3] == "warm"
settle = 6.0  # seconds after the first paint before memory is read (pages loaded)
bin_dir = os.path.join(build, "bin")
work = tempfile.mkdtemp(prefix="bw-startup-")

server = subprocess.Popen([os.path.join(bin_dir, "devserver"), "--root", os.path.join(work, "server"), "--port", "0",
                           "--java-port", "0", "--report-port", "0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          text=True)
ports = json.loads(server.stdout.readline())
site = ports["siteUrl"]
with open(os.path.join(work, "deploy.ini"), "w") as f:
    f.write("[Servers]\nCatalog=%s\nInterface=%s\nLogin=%s\nReport=%s\nJava=%s\n" %
            (site, site, site, ports["reportUrl"], ports["javaUrl"]))


def env_for(run):
    home = os.path.join(work, "run%d" % run)
    data = os.path.join(home, "data")
    os.makedirs(os.path.join(data, "blockwright"), exist_ok=True)
    # The packs' folder already made, as after a first run: otherwise the settings dialog opens.
    os.makedirs(os.path.join(home, "disk", "Blockwright"), exist_ok=True)
    os.makedirs(os.path.join(home, "rt"), mode=0o700, exist_ok=True)
    with open(os.path.join(data, "blockwright", "config.ini"), "w") as f:
        f.write("[MAIN]\nDOWNDRIVE=%s\n" % os.path.join(home, "disk"))
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=data, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_RUNTIME_DIR=os.path.join(home, "rt"),
               BLOCKWRIGHT_DEPLOY=os.path.join(work, "deploy.ini"), BLOCKWRIGHT_TRACE="1",
               QTWEBENGINE_DISABLE_SANDBOX="1", QT_QPA_PLATFORM="xcb")
    return env


def tree(pid):
    pids, todo = [], [pid]
    while todo:
        p = todo.pop()
        pids.append(p)
        try:
            with open("/proc/%d/task/%d/children" % (p, p)) as f:
                todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return pids


def pss_mb(pid):
    total = 0
    for p in tree(pid):
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024.0


def measure(cmd, marker, run):
    env = env_for(run)
    if os.environ.get("BARE_SOFTWARE") == "1" and "bare_views" in cmd[0]:
        env["QT_QUICK_BACKEND"] = "software"
    start = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seen = {}

    def read():
        for line in proc.stderr:
            now = (time.monotonic() - start) * 1000
            if marker in line:
                seen.setdefault("painted", now)
            if "page loaded:" in line and line.rstrip().endswith("/work"):
                seen.setdefault("works", now)

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    time.sleep(settle)
    mem = pss_mb(proc.pid)
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    reader.join(5)
    return seen.get("painted"), mem, seen.get("works")


ours, bare = [], []
sides = [("ours", [os.path.join(bin_dir, "blockwright")], "main window painted", ours),
         ("bare", [os.path.join(bin_dir, "bare_views"), site], "painted", bare)]
if warm:
    for name, cmd, marker, out in sides:
        measure(cmd, marker, 1000 + (name == "bare"))
for r in range(rounds):
    for name, cmd, marker, out in (sides[::-1] if r % 2 else sides):
        run = 1000 + (name == "bare") if warm else r * 2 + (name == "bare")
        out.append(measure(cmd, marker, run))
        print("round %d %s: painted %.0f ms, works page %.0f ms, %.0f MB" %
              (r + 1, name, out[-1][0] or -1, out[-1][2] or -1, out[-1][1]), flush=True)

server.terminate()


def med(vals, i):
    return statistics.median([v[i] for v in vals if v[i]])


for name, vals in (("ours", ours), ("bare", bare)):
    print("%s: first paint median %.0f ms (best %.0f), works page loaded median %.0f ms, PSS median %.0f MB" %
          (name, med(vals, 0), min(v[0] for v in vals if v[0]), med(vals, 2), med(vals, 1)))
print("ratio (ours/bare): first paint %.2f, works page %.2f, memory %.2f" %
      (med(ours, 0) / med(bare, 0), med(ours, 2) / med(bare, 2), med(ours, 1) / med(bare, 1)))

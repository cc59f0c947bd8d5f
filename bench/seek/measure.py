#!/usr/bin/env python3
"""Exact-seek latency, ours against mpv, on one Xvfb, both pinned to the same
two cores. Ours: from the seek request to the shown stamp of the picture at
the target (bench_seek). mpv: from sending `seek <t> absolute+exact` over its
IPC socket to its `playback-restart` event. Prints a table and the ratios."""
import argparse, json, os, socket, statistics, subprocess, sys, tempfile, time

TARGETS = [15.0, 5.3, 22.7, 11.1, 27.5, 3.9, 18.2, 8.8, 24.4, 13.6]


def make_clip(path, gop):
    if os.path.exists(path):
        return
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25",
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "30",
                    "-c:v", "libx264", "-preset", "veryfast", "-g", str(gop), "-keyint_min", str(gop),
                    "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", path], check=True)


def start_xvfb():
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x720x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stderr=subprocess.DEVNULL)
    os.close(w)
    display = b""
    while not display.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            break
        display += chunk
    os.close(r)
    return proc, ":" + display.decode().strip()


def ours(build, clip, env, cores, options):
    extra = [x for o in options for x in ("-o", o)]
    out = subprocess.run(["taskset", "-c", cores, os.path.join(build, "bench", "seek", "bench_seek")] + extra + [clip]
                         + [str(t) for t in TARGETS], env=env, capture_output=True, text=True, timeout=300)
    if out.returncode != 0:
        sys.exit("bench_seek failed: " + out.stderr)
    return [json.loads(line)["latency_ms"] for line in out.stdout.splitlines() if line.startswith("{")]


def thumbs(build, clip, env, cores):
    out = subprocess.run(["taskset", "-c", cores, os.path.join(build, "bench", "seek", "bench_seek"), "--thumbs", clip]
                         + ["%.2f" % (t + k * 0.37) for k in range(3) for t in TARGETS], env=env, capture_output=True,
                         text=True, timeout=300)
    if out.returncode != 0:
        sys.exit("bench_seek --thumbs failed: " + out.stderr)
    first, exact, dropped = [], [], None
    for line in out.stdout.splitlines():
        if not line.startswith("{"):
            continue
        j = json.loads(line)
        if "first_ms" in j:
            first.append(j["first_ms"])
        if "exact_ms" in j:
            exact.append(j["exact_ms"])
        if "dropped" in j:
            dropped = j["dropped"]
    return first, exact, dropped


def mpv(clip, env, cores, work):
    sock_path = os.path.join(work, "mpv.sock")
    if os.path.exists(sock_path):
        os.unlink(sock_path)
    proc = subprocess.Popen(["taskset", "-c", cores, "mpv", "--no-config", "--vo=x11", "--hwdec=no",
                             "--hr-seek=yes", "--ao=null", "--geometry=960x540", "--keep-open=yes",
                             "--input-ipc-server=" + sock_path, clip], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 20
    while not os.path.exists(sock_path):
        if time.monotonic() > deadline:
            proc.kill()
            sys.exit("mpv did not open its IPC socket")
        time.sleep(0.05)
    s = socket.socket(socket.AF_UNIX)
    s.connect(sock_path)
    f = s.makefile("rwb", buffering=0)

    def wait_event(name, limit=20):
        end = time.monotonic() + limit
        s.settimeout(limit)
        while time.monotonic() < end:
            line = f.readline()
            if not line:
                break
            if json.loads(line).get("event") == name:
                return time.monotonic()
        raise RuntimeError("mpv: no " + name)

    wait_event("playback-restart")
    time.sleep(1.0)
    latencies = []
    for t in TARGETS:
        sent = time.monotonic()
        f.write((json.dumps({"command": ["seek", t, "absolute+exact"]}) + "\n").encode())
        latencies.append((wait_event("playback-restart") - sent) * 1000.0)
        time.sleep(0.5)
    f.write(b'{"command": ["quit"]}\n')
    proc.wait(timeout=10)
    return latencies


def p95(values):
    v = sorted(values)
    return v[min(len(v) - 1, int(round(0.95 * (len(v) - 1))))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--cores", default="0,1")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--option", action="append", default=[], help="a player option line for ours, NAME=VALUE")
    a = ap.parse_args()
    os.makedirs(a.work, exist_ok=True)
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy", QT_QPA_PLATFORM="xcb")
    try:
        print("key frames | player | median ms | p95 ms | max ms")
        for gop_s in (2, 10):
            clip = os.path.join(a.work, "seek-1080p-gop%ds.mp4" % gop_s)
            make_clip(clip, 25 * gop_s)
            results = {"vantelo": [], "mpv": []}
            for _ in range(a.runs):
                results["vantelo"] += ours(a.build, clip, env, a.cores, a.option)
                results["mpv"] += mpv(clip, env, a.cores, a.work)
            for name, v in results.items():
                print("%2d s       | %-7s | %9.1f | %6.1f | %6.1f" % (gop_s, name, statistics.median(v), p95(v), max(v)))
            first, exact, dropped = thumbs(a.build, clip, env, a.cores)
            print("%2d s       | thumbnail, hover to first picture: median %.1f, p95 %.1f ms; to the exact one: "
                  "median %.1f, p95 %.1f ms; playback dropped %s pictures meanwhile" % (
                      gop_s, statistics.median(first), p95(first), statistics.median(exact), p95(exact), dropped))
            print("%2d s       | ratio median %.2f, p95 %.2f (ours / mpv)" % (
                gop_s, statistics.median(results["vantelo"]) / statistics.median(results["mpv"]),
                p95(results["vantelo"]) / p95(results["mpv"])))
    finally:
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    main()

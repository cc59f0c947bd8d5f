#!/usr/bin/env python3
"""Side-by-side playback measurement; see run.sh."""
import argparse
import json
import os
import re
import resource
import subprocess
import sys
import tempfile
import time


def proc_cpu(pid):
    """CPU seconds (user + system) a live process has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    tick = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / tick


def run(cmd, env, timeout, xvfb_pid, cwd=None, done_file=None):
    """Runs cmd to its end, or until done_file appears (then ends it with SIGTERM);
    returns (cpu seconds, peak KiB, x cpu, wall, stdout, stderr)."""
    x0 = proc_cpu(xvfb_pid)
    t0 = time.monotonic()
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.Popen(cmd, env=env, stdout=out, stderr=err, stdin=subprocess.DEVNULL, cwd=cwd)
        deadline = t0 + timeout
        while True:
            pid, status, usage = os.wait4(p.pid, os.WNOHANG)
            if pid:
                break
            if done_file and os.path.exists(done_file):
                p.terminate()
                pid, status, usage = os.wait4(p.pid, 0)
                break
            if time.monotonic() > deadline:
                p.kill()
                pid, status, usage = os.wait4(p.pid, 0)
                break
            time.sleep(0.05)
        wall = time.monotonic() - t0
        out.seek(0)
        err.seek(0)
        return (usage.ru_utime + usage.ru_stime, usage.ru_maxrss, proc_cpu(xvfb_pid) - x0, wall,
                out.read().decode(errors="replace"), err.read().decode(errors="replace"))


MPV_SCRIPT = r"""
local shown, dec, vo = 0, 0, 0
local function sample()
  shown = mp.get_property_number("estimated-frame-number", shown) or shown
  dec = mp.get_property_number("decoder-frame-drop-count", dec) or dec
  vo = mp.get_property_number("frame-drop-count", vo) or vo
end
mp.add_periodic_timer(0.2, sample)
mp.register_event("end-file", function() io.stderr:write(string.format("BENCH %d %d %d\n", shown, dec, vo)) end)
mp.register_event("file-loaded", sample)
"""


def make_clip(work, seconds, fps):
    clip = os.path.join(work, f"clip-1080p-{seconds}s.mp4")
    if not os.path.exists(clip):
        print(f"making the {seconds} s clip...", file=sys.stderr)
        subprocess.run(["ffmpeg", "-v", "error", "-y",
                        "-f", "lavfi", "-i", f"testsrc2=size=1920x1080:rate={fps}:duration={seconds}",
                        "-f", "lavfi", "-i", f"sine=frequency=440:beep_factor=4:sample_rate=48000:duration={seconds}",
                        "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", clip], check=True)
    return clip


# A separate process that sleeps 2 ms at a time and notes each wake-up more
# than 10 ms late: a stall of the whole machine, which holds up any player.
STALL_PROBE = r"""
import sys, time
prev = time.monotonic()
while True:
    time.sleep(0.002)
    now = time.monotonic()
    if now - prev > 0.010:
        print(f"{prev:.4f} {now:.4f}", flush=True)
    prev = now
"""


def stalls_seen(path):
    with open(path) as f:
        return [tuple(map(float, line.split())) for line in f if len(line.split()) == 2]


def in_a_stall(shown_at, stalls):
    """Every picture beyond 20 ms was shown during a stall or within 100 ms after it."""
    return bool(shown_at) and all(any(a <= t <= b + 0.1 for a, b in stalls) for t in shown_at)


def sync(cli, clip, runs):
    """Picture/sound offset (README: "The offset") per master clock and SDL sound driver."""
    print(f"sync: {clip}, {runs} runs per clock and driver (vantelo-cli play --stats --clock X)")
    print(f"{'clock':9} {'driver':7} {'largest ms':>10} {'per run: min':>13} {'median':>7} {'max':>6} "
          f"{'mean ms':>8} {'p99 ms':>7} {'pics > 20 ms':>13} {'dropped':>8} {'runs > 20 ms':>13} "
          f"{'of them in a stall':>18}")
    stall_log = tempfile.NamedTemporaryFile(mode="w+", suffix=".stalls")
    probe = subprocess.Popen([sys.executable, "-c", STALL_PROBE], stdout=stall_log, stdin=subprocess.DEVNULL)
    try:
        worst_all = sync_rows(cli, clip, runs, stall_log.name)
    finally:
        probe.kill()
        probe.wait()
    stalls = stalls_seen(stall_log.name)
    longest = max((b - a for a, b in stalls), default=0.0) * 1000
    print(f"sync: largest offset of all runs {worst_all:.1f} ms (goal <= 20 ms in every run, 0 dropped)")
    print(f"sync: the machine stalled {len(stalls)} times beyond 10 ms meanwhile (longest {longest:.0f} ms), "
          "as seen by a separate process")


def sync_rows(cli, clip, runs, stall_log):
    worst_all = 0.0
    for driver in ("dummy", "disk"):
        for clock in ("audio", "video", "external"):
            env = dict(os.environ, SDL_AUDIODRIVER=driver, SDL_DISKAUDIOFILE="/dev/null")
            env.pop("DISPLAY", None)
            largest, means, p99, over, pictures, dropped, failed = [], [], [], 0, 0, 0, 0
            over_at = []  # per run beyond 20 ms: the shown stamps of its pictures beyond 20 ms
            for _ in range(runs):
                p = subprocess.run([cli, "play", clip, "--stats", "--clock", clock], env=env,
                                   capture_output=True, text=True, timeout=300)
                try:
                    st = json.loads(p.stdout[p.stdout.index("{"):])
                except ValueError:
                    failed += 1
                    print(p.stderr[-1000:], file=sys.stderr)
                    continue
                largest.append(st["av_offset_max_ms"])
                means.append(st["av_offset_mean_ms"])
                p99.append(st.get("av_offset_p99_ms", 0.0))
                over += st.get("av_offsets_over_20ms", 0)
                pictures += st.get("av_offsets", 0)
                dropped += st["pictures_dropped"]
                if st["av_offset_max_ms"] > 20.0:
                    over_at.append(st.get("av_offsets_over_20ms_at", []))
            if not largest:
                print(f"{clock:9} {driver:7} all {runs} runs failed")
                continue
            s = sorted(largest)
            worst_all = max(worst_all, s[-1])
            runs_over = sum(1 for v in largest if v > 20.0)
            stalls = stalls_seen(stall_log)
            stalled = sum(1 for shown_at in over_at if in_a_stall(shown_at, stalls))
            print(f"{clock:9} {driver:7} {s[-1]:10.1f} {s[0]:13.1f} {s[len(s) // 2]:7.1f} {s[-1]:6.1f} "
                  f"{sum(means) / len(means):8.1f} {max(p99):7.1f} {over:6d}/{pictures:<6d} {dropped:8d} "
                  f"{runs_over:9d}/{len(largest)} {stalled:18d}"
                  + (f"  ({failed} failed)" if failed else ""))
    return worst_all


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--seconds", type=int, default=30)
    ap.add_argument("--only", default="cli,program,ffplay,mpv,sync")
    ap.add_argument("--sync-runs", type=int, default=10, help="runs per clock and sound driver")
    ap.add_argument("--sync-seconds", type=int, default=10, help="length of the clip the sync runs play")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    cli = os.path.join(args.build, "bin", "vantelo-cli")
    program = os.path.join(args.build, "bin", "vantelo")
    fps = 25
    clip = make_clip(args.work, args.seconds, fps)
    total = args.seconds * fps
    only = args.only.split(",")
    if "sync" in only:
        sync(cli, make_clip(args.work, args.sync_seconds, fps), args.sync_runs)
        if only == ["sync"]:
            return

    # Xvfb picks a free display number and writes it to the pipe.
    rfd, wfd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(wfd,))
    os.close(wfd)
    with os.fdopen(rfd) as numbers:
        display = ":" + numbers.readline().strip()
    if display == ":":
        sys.exit("Xvfb did not start")
    env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy")
    env.pop("QT_QPA_PLATFORM", None)
    rows = []
    try:
        if "cli" in only:
            cpu, rss, xcpu, wall, out, _ = run([cli, "play", clip, "--stats"], env, args.seconds + 60, xvfb.pid)
            st = json.loads(out[out.index("{"):])
            rows.append(("vantelo-cli play", cpu, rss, xcpu, wall, st.get("pictures_shown"), st.get("pictures_dropped")))
        if "program" in only:
            with tempfile.TemporaryDirectory() as work:
                stats = os.path.join(work, "stats.json")
                penv = dict(env, VANTELO_PLAY_STATS=stats)
                # The program makes its data folders in its working folder.
                # The program writes its counts once the clip has played and goes on; it is ended here.
                cpu, rss, xcpu, wall, _, err = run([program, clip], penv, args.seconds + 60, xvfb.pid, cwd=work,
                                                   done_file=stats)
                st = json.load(open(stats)) if os.path.exists(stats) else {}
                rows.append(("vantelo (program)", cpu, rss, xcpu, wall, st.get("pictures_shown"),
                             st.get("pictures_dropped")))
                if not st:
                    print(err[-2000:], file=sys.stderr)
        if "ffplay" in only:
            cpu, rss, xcpu, wall, out, err = run(["ffplay", "-autoexit", "-loglevel", "info", "-stats", clip], env,
                                                 args.seconds + 60, xvfb.pid)
            drops = [int(m) for m in re.findall(r"fd=\s*(\d+)", err)]
            fd = drops[-1] if drops else None
            rows.append(("ffplay", cpu, rss, xcpu, wall, None if fd is None else total - fd, fd))
        if "mpv" in only:
            with tempfile.NamedTemporaryFile("w", suffix=".lua", delete=False) as s:
                s.write(MPV_SCRIPT)
            cpu, rss, xcpu, wall, out, err = run(["mpv", "--no-config", "--vo=x11", "--ao=null", "--really-quiet",
                                                  f"--script={s.name}", clip], env, args.seconds + 60, xvfb.pid)
            os.unlink(s.name)
            m = re.search(r"BENCH (\d+) (\d+) (\d+)", err)
            shown = drop = None
            if m:
                drop = int(m.group(2)) + int(m.group(3))
                shown = int(m.group(1)) + 1 - drop
            rows.append(("mpv --vo=x11 --ao=null", cpu, rss, xcpu, wall, shown, drop))
    finally:
        xvfb.terminate()
        xvfb.wait()

    print(f"clip: {clip} ({args.seconds} s, 1920x1080, {fps} fps, {total} pictures)")
    print(f"{'player':26} {'cpu s':>7} {'X cpu s':>8} {'peak MiB':>9} {'wall s':>7} {'shown':>6} {'dropped':>8}")
    for name, cpu, rss, xcpu, wall, shown, drop in rows:
        print(f"{name:26} {cpu:7.2f} {xcpu:8.2f} {rss / 1024:9.1f} {wall:7.2f} {str(shown):>6} {str(drop):>8}")
    ref = {r[0]: r for r in rows}
    prog, mpv = ref.get("vantelo (program)"), ref.get("mpv --vo=x11 --ao=null")
    if prog and mpv and mpv[1] > 0 and mpv[2] > 0:
        print(f"program / mpv: cpu {prog[1] / mpv[1]:.2f} (target <= 1.0), peak memory {prog[2] / mpv[2]:.2f} "
              f"(target <= 1.0), dropped {prog[6]} (target 0)")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Runs each job with vantelo-cli and with ffmpeg, alternating, and prints the
median wall time, CPU time (user + system) and peak resident memory of both
and their ratios (ours / ffmpeg). Targets: wall and CPU at most 1.05, memory at
most 1.25."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

TARGETS = {"wall": 1.05, "cpu": 1.05, "rss": 1.25}


def measure(cmd):
    """Runs cmd; returns (wall s, cpu s, peak RSS KiB)."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit("command failed (%d): %s\n%s" % (code, " ".join(cmd), err[-2000:]))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def make_sources(ffmpeg, work):
    os.makedirs(work, exist_ok=True)
    src = os.path.join(work, "src1080.mp4")
    if not os.path.exists(src):
        subprocess.run([ffmpeg, "-nostdin", "-v", "error", "-y",
                        "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=10",
                        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=10",
                        "-c:v", "libx264", "-preset", "veryfast", "-b:v", "8M", "-pix_fmt", "yuv420p",
                        "-c:a", "aac", "-b:a", "128k", src], check=True)
    parts = []
    for i in range(2):
        part = os.path.join(work, "part%d.mp4" % i)
        parts.append(part)
        if not os.path.exists(part):
            subprocess.run([ffmpeg, "-nostdin", "-v", "error", "-y",
                            "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=20",
                            "-f", "lavfi", "-i", "sine=frequency=%d:sample_rate=48000:duration=20" % (440 + 220 * i),
                            "-c:v", "libx264", "-preset", "veryfast", "-g", "50", "-c:a", "aac", part], check=True)
    listfile = os.path.join(work, "concat.txt")
    with open(listfile, "w") as f:
        for p in parts:
            f.write("file '%s'\n" % p)
    mp3 = os.path.join(work, "music.mp3")
    if not os.path.exists(mp3):
        subprocess.run([ffmpeg, "-nostdin", "-v", "error", "-y", "-f", "lavfi",
                        "-i", "sine=frequency=330:sample_rate=44100:duration=40",
                        "-c:a", "libmp3lame", "-b:a", "192k", mp3], check=True)
    return src, listfile, parts[0], mp3


def jobs(cli, ffmpeg, work):
    src, listfile, video, mp3 = make_sources(ffmpeg, work)
    out = lambda name: os.path.join(work, name)
    common_ours = ["--size", "480x320", "--rate", "30000/1001", "--acodec", "aac", "--ab", "128k",
                   "--ar", "48000", "--ac", "2"]
    common_ff = ["-s", "480x320", "-r", "30000/1001", "-c:a", "aac", "-b:a", "128k", "-ar", "48000", "-ac", "2"]
    return [
        ("a: x264 480x320 1000k 29.97 + AAC",
         [cli, "convert", "-y", "-i", src, "--vcodec", "libx264", "--vb", "1000k", "--opt", "preset=faster"]
         + common_ours + ["-o", out("a_ours.mp4")],
         [ffmpeg, "-nostdin", "-y", "-i", src, "-c:v", "libx264", "-b:v", "1000k", "-preset", "faster"]
         + common_ff + [out("a_ff.mp4")]),
        ("b: MPEG-4 maxrate/qmin/qmax/bufsize/g",
         [cli, "convert", "-y", "-i", src, "--vcodec", "mpeg4", "--vb", "1000k", "--opt", "maxrate=1000000",
          "--opt", "qmin=3", "--opt", "qmax=5", "--opt", "bufsize=4096k", "--opt", "g=300"]
         + common_ours + ["-o", out("b_ours.mp4")],
         [ffmpeg, "-nostdin", "-y", "-i", src, "-c:v", "mpeg4", "-b:v", "1000k", "-maxrate", "1000000",
          "-qmin", "3", "-qmax", "5", "-bufsize", "4096k", "-g", "300"] + common_ff + [out("b_ff.mp4")]),
        ("c: concat join, stream copy",
         [cli, "convert", "-y", "-f", "concat", "--in-opt", "safe=0", "-i", listfile, "--vcodec", "copy",
          "--acodec", "copy", "-o", out("c_ours.mp4")],
         [ffmpeg, "-nostdin", "-y", "-f", "concat", "-safe", "0", "-i", listfile, "-c", "copy", out("c_ff.mp4")]),
        ("d: MP3 + video merge",
         [cli, "convert", "-y", "-i", video, "-i", mp3, "--map", "0:0", "--map", "1:0", "--vcodec", "copy",
          "--acodec", "copy", "-o", out("d_ours.mp4")],
         [ffmpeg, "-nostdin", "-y", "-i", video, "-i", mp3, "-map", "0:0", "-map", "1:0", "-c", "copy",
          out("d_ff.mp4")]),
    ]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--ffmpeg", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--work", required=True)
    ap.add_argument("--only", default="")
    ap.add_argument("--progress-events", action="store_true",
                    help="make vantelo-cli draw its progress from OnProgress (a synchronous call per loop step)")
    args = ap.parse_args()

    version = subprocess.run([args.ffmpeg, "-version"], capture_output=True, text=True).stdout.splitlines()[0]
    print("ffmpeg: %s; %d runs per tool per job (15 for jobs under a second), alternating; medians"
          % (version, args.runs))
    failed = False
    rows = []
    for name, ours, theirs in jobs(args.cli, args.ffmpeg, args.work):
        if args.only and not name.startswith(args.only):
            continue
        if args.progress_events:
            ours = ours[:2] + ["--progress-events"] + ours[2:]
        warm = measure(ours)  # warm the page cache for both
        measure(theirs)
        # Sub-second jobs are at the mercy of other processes: take more samples.
        runs = args.runs if warm[0] >= 1.0 else max(args.runs, 15)
        a, b = [], []
        for _ in range(runs):
            a.append(measure(ours))
            b.append(measure(theirs))
        med = lambda xs, i: statistics.median(x[i] for x in xs)
        r = {k: med(a, i) / med(b, i) if med(b, i) > 0 else float("nan")
             for i, k in enumerate(("wall", "cpu", "rss"))}
        ok = all(r[k] <= TARGETS[k] for k in TARGETS)
        failed |= not ok
        rows.append((name, med(a, 0), med(b, 0), r["wall"], med(a, 1), med(b, 1), r["cpu"],
                     med(a, 2) / 1024, med(b, 2) / 1024, r["rss"], "ok" if ok else "OVER"))
        print("%-38s wall %6.3fs vs %6.3fs (x%.3f)  cpu %6.3fs vs %6.3fs (x%.3f)  rss %6.1f vs %6.1f MiB (x%.3f)  %s"
              % rows[-1], flush=True)
    print("targets: wall <= %.2f, cpu <= %.2f, rss <= %.2f  ->  %s"
          % (TARGETS["wall"], TARGETS["cpu"], TARGETS["rss"], "all met" if not failed else "NOT all met"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

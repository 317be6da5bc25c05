#!/usr/bin/env python3
"""Coding quality of zltcoder against lame, oggenc and opusenc on the corpus.

usage: bench/quality_vs_peers.py --peaq ODG [--corpus DIR] [--jobs N]
           [--zlt LABEL=OPTIONS ...] [--no-peers] [--work DIR] [--fresh]
           [BUILD_DIR]

  --peaq ODG   the meter: a program that prints the PEAQ objective
               difference grade of REF TEST (with --advanced first: the
               advanced version); the project does not ship one
  --corpus     corpus directory (default: $ZLT_CORPUS, else build/corpus;
               tools/fetch_corpus.sh fetches what is missing)
  --jobs       clips coded and graded at once (default 6)
  --zlt        a zltcoder setting to grade, as LABEL=OPTIONS (for example
               "opt-radio=--optimize --radio"; NAME=VALUE words before
               the options are set in zltcoder's environment); repeatable; without it the
               described encoder's profiles and the same with --optimize
  --no-peers   grade zltcoder only (the peers' rows stay empty)
  --work       where streams, decoded files and grades go (default
               BUILD_DIR/bench-quality); the peers' grades are kept there
               and reused while their files are, zltcoder's are made anew
  --fresh      grade the peers anew as well
  BUILD_DIR    a configured build tree (default build/); zltcoder and
               zltplay are built there

Every clip is encoded at every setting, decoded (zltcoder's streams by
zltplay, whose exit status must be 0, with no damage report, and whose output
must have exactly the input's length; the peers' decoded files are cut or
padded to the input's length), and graded in both PEAQ versions. Then, per
zltcoder setting (its band is the nearest of 64, 96, 128, 160, 192 kbit/s):
its mean bit rate, mean and worst grade in both versions, and each peer's
mean and worst grade interpolated to that rate along the peer's own
settings (linearly in kbit/s between the two settings around it); the best
peer's; for --optimize rows, the worst clip against the described encoder
at the same rate (each clip's described grades interpolated to that clip's
rate); and zltcoder's encoding speed on one thread (ZLT_THREADS=1) as a
multiple of real time with its processor seconds. Bit rates are whole files
(headers included) over the clips' duration.

Exit status: 0 when every tool ran and every zltcoder stream decoded cleanly
to the right length, 1 otherwise, 2 when something needed is missing.
"""
import argparse
import concurrent.futures
import json
import os
import resource
import shutil
import subprocess
import sys
import time
import wave

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BANDS = [64, 96, 128, 160, 192]

DESCRIBED = [
    ("telephone", "--telephone"),
    ("thumb", "--thumb"),
    ("q3.5", "--quality 3.5"),
    ("radio", "--radio"),
    ("q4.5", "--quality 4.5"),
    ("standard", "--standard"),
    ("xtreme", "--xtreme"),
]
# The search at the qualities that land near the rate bands (64, 96, 128,
# 160, 192 kbit/s) and between them.
OPTIMIZED = [
    ("opt-telephone", "--optimize --telephone"),
    ("opt-thumb", "--optimize --thumb"),
    ("opt-q3.5", "--optimize --quality 3.5"),
    ("opt-radio", "--optimize --radio"),
    ("opt-q4.5", "--optimize --quality 4.5"),
    ("opt-standard", "--optimize --standard"),
    ("opt-xtreme", "--optimize --xtreme"),
]
# Settings of each peer that bracket 60..200 kbit/s.
PEERS = {
    "lame": [("abr48", ["--abr", "48"]), ("V9", ["-V9"]), ("V7", ["-V7"]), ("V6", ["-V6"]), ("V5", ["-V5"]),
             ("V4", ["-V4"]), ("V2", ["-V2"]), ("V0", ["-V0"])],
    "oggenc": [("q-1", ["-q-1"]), ("q0", ["-q0"]), ("q1", ["-q1"]), ("q2", ["-q2"]), ("q3", ["-q3"]),
               ("q4", ["-q4"]), ("q5", ["-q5"]), ("q6", ["-q6"]), ("q7", ["-q7"])],
    "opusenc": [("b48", ["--bitrate", "48"]), ("b64", ["--bitrate", "64"]),
                ("b96", ["--bitrate", "96"]), ("b128", ["--bitrate", "128"]),
                ("b160", ["--bitrate", "160"]), ("b192", ["--bitrate", "192"]),
                ("b224", ["--bitrate", "224"])],
}


def die(message, status=2):
    print("quality_vs_peers: " + message, file=sys.stderr)
    sys.exit(status)


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def wav_frames(path):
    with wave.open(path, "rb") as w:
        return w.getnframes(), w.getframerate()


def fit_length(path, frames, out):
    """Cuts or pads the decoded file path to frames sample frames (16-bit)."""
    r = run(["sox", "-D", path, "-b", "16", out, "pad", "0", "%ds" % frames, "trim", "0",
             "%ds" % frames])
    return r.returncode == 0


def grade(peaq, ref, test):
    out = []
    for extra in ([], ["--advanced"]):
        r = run([peaq] + extra + [ref, test])
        try:
            out.append(float(r.stdout.decode().split()[0]))
        except (ValueError, IndexError):
            return None
    return out


def split_options(options):
    """NAME=VALUE words before the options are the environment of the run."""
    words = options.split()
    env = dict(os.environ)
    while words and "=" in words[0] and not words[0].startswith("-"):
        name, value = words.pop(0).split("=", 1)
        env[name] = value
    return words, env


def code_zlt(job, tools):
    label, options, clip, ref, frames, workdir = job
    base = os.path.join(workdir, label, os.path.basename(ref)[:-4])
    os.makedirs(os.path.dirname(base), exist_ok=True)
    stream, decoded = base + ".zlt", base + ".wav"
    words, env = split_options(options)
    r = run([tools["zltcoder"], "--silent", "--overwrite"] + words + [ref, stream],
            cwd=os.path.dirname(base), env=env)
    if r.returncode != 0:
        return {"error": "zltcoder failed: " + r.stderr.decode(errors="replace")[-300:]}
    r = run([tools["zltplay"], "--silent", stream, decoded])
    if r.returncode != 0:
        return {"error": "zltplay exit status %d" % r.returncode, "bytes": os.path.getsize(stream)}
    got, _ = wav_frames(decoded)
    if got != frames:
        return {"error": "decoded %d frames, input %d" % (got, frames),
                "bytes": os.path.getsize(stream)}
    g = grade(tools["peaq"], ref, decoded)
    if g is None:
        return {"error": "the meter gave no grade"}
    size = os.path.getsize(stream)
    os.remove(decoded)
    return {"bytes": size, "basic": g[0], "advanced": g[1]}


def code_peer(job, tools):
    peer, label, args, clip, ref, frames, workdir = job
    base = os.path.join(workdir, "peers", peer, label, os.path.basename(ref)[:-4])
    os.makedirs(os.path.dirname(base), exist_ok=True)
    if peer == "lame":
        stream = base + ".mp3"
        enc = ["lame", "--quiet"] + args + [ref, stream]
        dec = ["lame", "--quiet", "--decode", stream, base + ".dec.wav"]
    elif peer == "oggenc":
        stream = base + ".ogg"
        enc = ["oggenc", "-Q"] + args + ["-o", stream, ref]
        dec = ["oggdec", "-Q", "-b", "16", "-o", base + ".dec.wav", stream]
    else:
        stream = base + ".opus"
        enc = ["opusenc", "--quiet"] + args + [ref, stream]
        dec = ["opusdec", "--quiet", "--rate", "44100", stream, base + ".dec.wav"]
    for cmd in (enc, dec):
        r = run(cmd)
        if r.returncode != 0:
            return {"error": "%s failed: %s" % (cmd[0], r.stderr.decode(errors="replace")[-300:])}
    if not fit_length(base + ".dec.wav", frames, base + ".wav"):
        return {"error": "sox failed on " + base}
    g = grade(tools["peaq"], ref, base + ".wav")
    if g is None:
        return {"error": "the meter gave no grade"}
    size = os.path.getsize(stream)
    for p in (base + ".dec.wav", base + ".wav"):
        os.remove(p)
    return {"bytes": size, "basic": g[0], "advanced": g[1]}


def interpolate(points, x):
    """points: [(rate, value)] sorted by rate; value at x, None outside."""
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        if x0 <= x <= x1:
            return y0 if x1 == x0 else y0 + (y1 - y0) * (x - x0) / (x1 - x0)
    return None


def summary(results, clips, seconds):
    """Mean kbit/s and mean/worst grades of one setting over the clips."""
    rates = [results[c]["bytes"] * 8 / seconds[c] / 1000 for c in clips]
    out = {"kbps": sum(rates) / len(rates), "rates": dict(zip(clips, rates))}
    for v in ("basic", "advanced"):
        vals = [results[c][v] for c in clips]
        out[v] = {"mean": sum(vals) / len(vals), "worst": min(vals),
                  "worst_clip": clips[vals.index(min(vals))],
                  "per_clip": {c: results[c][v] for c in clips}}
    return out


def curve(rows, version, stat):
    return sorted((r["kbps"], r[version][stat]) for r in rows)


def fmt(x, width=7, digits=3):
    return ("%*.*f" % (width, digits, x)) if x is not None else " " * (width - 3) + "n/a"


def speed(tools, settings, clips, refs, seconds):
    """Encoding speed on one thread: audio seconds per processor second."""
    out = {}
    scratch = os.path.join(tools["work"], "speed")
    os.makedirs(scratch, exist_ok=True)
    for label, options in settings:
        words, env = split_options(options)
        env["ZLT_THREADS"] = "1"
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        for c in clips:
            run([tools["zltcoder"], "--silent", "--overwrite"] + words +
                [refs[c], os.path.join(scratch, c + ".zlt")], env=env, cwd=scratch)
        wall = time.monotonic() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        audio = sum(seconds[c] for c in clips)
        out[label] = {"cpu": cpu, "wall": wall, "x": audio / cpu if cpu > 0 else 0.0}
    shutil.rmtree(scratch, ignore_errors=True)
    return out


def main():
    ap = argparse.ArgumentParser(add_help=False)
    ap.add_argument("--peaq")
    ap.add_argument("--corpus", default=os.environ.get("ZLT_CORPUS"))
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--zlt", action="append")
    ap.add_argument("--no-peers", action="store_true")
    ap.add_argument("--no-speed", action="store_true")
    ap.add_argument("--work")
    ap.add_argument("--fresh", action="store_true")
    ap.add_argument("-h", "--help", action="store_true")
    ap.add_argument("build_dir", nargs="?")
    a = ap.parse_args()
    if a.help:
        print(__doc__.strip())
        return 0
    if not a.peaq:
        die("--peaq ODG is needed (the PEAQ meter; see bench/README.md)")
    peaq = os.path.abspath(a.peaq)
    if not os.access(peaq, os.X_OK):
        die("the meter %s is not an executable program" % peaq)
    build_dir = os.path.abspath(a.build_dir or os.path.join(ROOT, "build"))
    corpus = os.path.abspath(a.corpus or os.path.join(build_dir, "corpus"))
    work = os.path.abspath(a.work or os.path.join(build_dir, "bench-quality"))

    need = [p for cmd, p in (("lame", "lame"), ("oggenc", "vorbis-tools"),
                             ("oggdec", "vorbis-tools"), ("opusenc", "opus-tools"),
                             ("opusdec", "opus-tools"), ("sox", "sox"), ("cmake", "cmake"),
                             ("ninja", "ninja-build"))
            if shutil.which(cmd) is None]
    if need:
        r = subprocess.run(["bash", "-c", 'source "$0/tools/install_packages.sh"; '
                            'install_packages quality_vs_peers "$@"', ROOT] + sorted(set(need)))
        if r.returncode != 0:
            return 2
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release"], check=True, stdout=subprocess.DEVNULL)
    r = run(["cmake", "--build", build_dir, "--target", "zltcoder", "zltplay", "-j",
             str(os.cpu_count() or 2)])
    if r.returncode != 0:
        print(r.stdout.decode()[-2000:], file=sys.stderr)
        die("building zltcoder and zltplay failed", 1)
    tools = {"zltcoder": os.path.join(build_dir, "bin", "zltcoder"),
             "zltplay": os.path.join(build_dir, "bin", "zltplay"), "peaq": peaq, "work": work}
    os.makedirs(corpus, exist_ok=True)
    r = run(["bash", os.path.join(ROOT, "tools", "fetch_corpus.sh"), corpus])
    refs = {os.path.basename(p)[:-4]: p for p in r.stdout.decode().split()}
    if r.returncode != 0 or not refs:
        print(r.stderr.decode(), file=sys.stderr)
        die("the corpus is incomplete")
    clips = sorted(refs)
    frames = {}
    seconds = {}
    for c in clips:
        n, rate = wav_frames(refs[c])
        frames[c], seconds[c] = n, n / rate

    settings = DESCRIBED + OPTIMIZED
    if a.zlt:
        settings = [tuple(s.split("=", 1)) for s in a.zlt]
        if any(len(s) != 2 for s in settings):
            die("--zlt wants LABEL=OPTIONS")
    os.makedirs(work, exist_ok=True)
    cache_path = os.path.join(work, "peers.json")
    cache = {}
    if os.path.exists(cache_path) and not a.fresh:
        with open(cache_path) as f:
            cache = json.load(f)

    zjobs = [(label, opts, c, refs[c], frames[c], work) for label, opts in settings for c in clips]
    pjobs = []
    if not a.no_peers:
        for peer, table in PEERS.items():
            for label, args in table:
                for c in clips:
                    if "%s/%s/%s" % (peer, label, c) not in cache:
                        pjobs.append((peer, label, args, c, refs[c], frames[c], work))
    print("quality_vs_peers: %d clips, %d zltcoder settings, %d peer codings to grade on %d jobs"
          % (len(clips), len(settings), len(pjobs), a.jobs), file=sys.stderr)
    zres = {label: {} for label, _ in settings}
    failed = False
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        zf = {pool.submit(code_zlt, j, tools): j for j in zjobs}
        pf = {pool.submit(code_peer, j, tools): j for j in pjobs}
        for fut in concurrent.futures.as_completed(list(zf) + list(pf)):
            try:
                res = fut.result()
            except OSError as e:  # a tool that could not be started
                res = {"error": str(e)}
            if fut in zf:
                label, _, c = zf[fut][:3]
                if "error" in res:
                    print("quality_vs_peers: %s on %s: %s" % (label, c, res["error"]),
                          file=sys.stderr)
                    failed = True
                else:
                    zres[label][c] = res
            else:
                peer, label, _, c = pf[fut][:4]
                if "error" in res:
                    print("quality_vs_peers: %s %s on %s: %s" % (peer, label, c, res["error"]),
                          file=sys.stderr)
                    failed = True
                else:
                    cache["%s/%s/%s" % (peer, label, c)] = res
    with open(cache_path, "w") as f:
        json.dump(cache, f, indent=0, sort_keys=True)

    rows = {}
    for label, opts in settings:
        if len(zres[label]) == len(clips):
            rows[label] = summary(zres[label], clips, seconds)
    peer_rows = {}
    if not a.no_peers:
        for peer, table in PEERS.items():
            got = []
            for label, _ in table:
                res = {c: cache.get("%s/%s/%s" % (peer, label, c)) for c in clips}
                if all(res.values()):
                    got.append(summary(res, clips, seconds))
            peer_rows[peer] = got
    speeds = {} if a.no_speed else speed(tools, [s for s in settings if s[0] in rows], clips,
                                         refs, seconds)

    report = {"clips": clips, "settings": dict(settings), "zlt": rows, "peers": peer_rows,
              "speed": speeds}
    with open(os.path.join(work, "report.json"), "w") as f:
        json.dump(report, f, indent=1, sort_keys=True)
    print_report(report, settings)
    return 1 if failed else 0


def print_report(rep, settings):
    rows, peers, speeds, clips = rep["zlt"], rep["peers"], rep["speed"], rep["clips"]
    described = [r for label, r in rows.items() if "--optimize" not in rep["settings"][label]]
    print("\nPEAQ grades over %d clips (mean / worst clip; 0 imperceptible, -4 very annoying)"
          % len(clips))
    for version in ("basic", "advanced"):
        print("\n%s PEAQ" % version)
        head = "%-14s %5s %6s %7s %7s" % ("setting", "band", "kbit/s", "mean", "worst")
        for p in peers:
            head += " | %-7s %7s %7s" % (p, "mean", "worst")
        head += " | %7s %7s %7s" % ("best", "d.mean", "d.worst")
        print(head)
        for label, _ in settings:
            if label not in rows:
                print("%-14s (not graded: see the messages above)" % label)
                continue
            r = rows[label]
            band = min(BANDS, key=lambda b: abs(b - r["kbps"]))
            line = "%-14s %5d %6.1f %s %s" % (label, band, r["kbps"], fmt(r[version]["mean"]),
                                             fmt(r[version]["worst"]))
            best_mean = best_worst = None
            for p, prow in peers.items():
                m = interpolate(curve(prow, version, "mean"), r["kbps"])
                w = interpolate(curve(prow, version, "worst"), r["kbps"])
                line += " | %-7s %s %s" % ("", fmt(m), fmt(w))
                if m is not None and (best_mean is None or m > best_mean):
                    best_mean = m
                if w is not None and (best_worst is None or w > best_worst):
                    best_worst = w
            dm = r[version]["mean"] - best_mean if best_mean is not None else None
            dw = r[version]["worst"] - best_worst if best_worst is not None else None
            line += " | %s %s %s" % (fmt(best_mean), fmt(dm, 7, 3), fmt(dw, 7, 3))
            print(line)
        print("  (best: the best peer's mean at the setting's rate; d.mean, d.worst: the setting's"
              " mean and worst clip minus the best peer's)")

    opt = [label for label, _ in settings if label in rows and "--optimize" in rep["settings"][label]]
    if opt and len(described) >= 2:
        print("\nagainst the described encoder at each clip's own rate (worst clip, both versions)")
        for label in opt:
            r = rows[label]
            parts = []
            for version in ("basic", "advanced"):
                worst = None
                worst_clip = None
                for c in clips:
                    pts = sorted((d["rates"][c], d[version]["per_clip"][c]) for d in described)
                    ref = interpolate(pts, r["rates"][c])
                    if ref is None:
                        continue
                    d = r[version]["per_clip"][c] - ref
                    if worst is None or d < worst:
                        worst, worst_clip = d, c
                parts.append("%s %s (%s)" % (version, fmt(worst, 7, 3), worst_clip or "-"))
            print("  %-14s %s" % (label, "   ".join(parts)))
    print("\nencoding speed of zltcoder on one thread (ZLT_THREADS=1), %d clips" % len(clips))
    for label, _ in settings:
        if label in speeds:
            s = speeds[label]
            print("  %-14s %7.1f x real time  (%.2f processor s, %.2f s wall)"
                  % (label, s["x"], s["cpu"], s["wall"]))
    print("\nworst clips: " + ", ".join(
        "%s %s" % (label, rows[label]["basic"]["worst_clip"]) for label, _ in settings
        if label in rows))


if __name__ == "__main__":
    sys.exit(main())

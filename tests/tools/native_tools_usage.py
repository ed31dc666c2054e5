#!/usr/bin/env python3
"""The native tools' command lines: --help (and -h, /?, /help) prints the usage on standard
output and ends with 0; a bad command line prints the reason and the usage on
standard error, nothing on standard output, and ends with 64. A capture
beyond the reader's limits (a small gzip file of nested brackets that would
decompress to 64 MiB) ends kelvaro-replay with 65 and one line naming the
limit, at once.

usage: native_tools_usage.py QORPE KELVARO-SIM-DUMP KELVARO-REPLAY [KELVARO-COMPARE KELVARO-FLEET]
"""
import gzip
import os
import subprocess
import sys
import tempfile

qorpe, sim_dump, replay = sys.argv[1:4]
compare, fleet = (sys.argv[4:6] + [None, None])[:2]

# (program, arguments, expected exit code)
CASES = [
    (qorpe, ["--help"], 0),
    (qorpe, ["-h"], 0),
    (qorpe, ["/help"], 0),
    (qorpe, [], 64),
    (qorpe, ["a.dll", "b.dll"], 64),
    (qorpe, ["--exports"], 64),
    (sim_dump, ["--help"], 0),
    (sim_dump, ["scenario.json", "--help"], 0),
    (sim_dump, ["/?"], 0),
    (sim_dump, [], 64),
    (sim_dump, ["--bogus"], 64),
    (sim_dump, ["scenario.json", "--bogus"], 64),
    (sim_dump, ["scenario.json", "--live", "12"], 64),
    (sim_dump, ["scenario.json", "--raw", "4"], 64),
    (replay, ["--help"], 0),
    (replay, ["-h"], 0),
    (replay, ["/?"], 0),
    (replay, ["/HELP"], 0),
    (replay, [], 64),
    (replay, ["capture.json", "--report"], 64),
    (replay, ["capture.json", "--bogus", "x"], 64),
    (replay, ["one.json", "two.json"], 64),
    (replay, ["capture.json", "--dump", "evidence"], 64),
    (compare, ["--help"], 0),
    (compare, ["old", "new", "--help"], 0),
    (compare, ["-h"], 0),
    (compare, ["/?"], 0),
    (compare, ["old", "new", "/help"], 0),
    (compare, [], 64),
    (compare, ["old"], 64),
    (compare, ["old", "new", "--bogus"], 64),
    (fleet, ["--help"], 0),
    (fleet, ["report", "db", "out", "-h"], 0),
    (fleet, ["/?"], 0),
    (fleet, ["/help"], 0),
    (fleet, [], 64),
    (fleet, ["remove", "db"], 64),
    (fleet, ["report", "db"], 64),
]
CASES = [c for c in CASES if c[0]]

failures = 0
for program, args, expected in CASES:
    run = subprocess.run([program] + args, capture_output=True, text=True)
    name = "%s %s" % (program.rsplit("/", 1)[-1], " ".join(args))
    problems = []
    if run.returncode != expected:
        problems.append("exit code %d, expected %d" % (run.returncode, expected))
    shown, other = (run.stdout, run.stderr) if expected == 0 else (run.stderr, run.stdout)
    if "Usage: " not in shown:
        problems.append("no usage on standard %s" % ("output" if expected == 0 else "error"))
    if other:
        problems.append("unexpected text on standard %s: %r" % ("error" if expected == 0 else "output", other[:200]))
    if problems:
        failures += 1
        print("FAIL %s: %s" % (name, "; ".join(problems)))
    else:
        print("ok   %s" % name)

# A decompression bomb: refused at the first limit it crosses, with exit
# code 65 and a message naming it (never a crash or an exhausted memory).
with tempfile.TemporaryDirectory() as work:
    bomb = os.path.join(work, "bomb.json.gz")
    with gzip.open(bomb, "wb") as f:
        for _ in range(64):
            f.write(b"[" * (1 << 20))
    run = subprocess.run([replay, bomb, "--json", os.path.join(work, "f.json")], capture_output=True, text=True)
    problems = []
    if run.returncode != 65:
        problems.append("exit code %d, expected 65" % run.returncode)
    if "over a limit: arrays and objects nested more than 32 deep" not in run.stderr:
        problems.append("no message naming the limit: %r" % run.stderr[:200])
    if run.stdout or os.path.exists(os.path.join(work, "f.json")):
        problems.append("output written")
    if problems:
        failures += 1
        print("FAIL kelvaro-replay bomb.json.gz: %s" % "; ".join(problems))
    else:
        print("ok   kelvaro-replay bomb.json.gz")
# A capture holds no memory: asked to dump, the replay says so and where
# the evidence is taken instead.
run = subprocess.run([replay, "capture.json", "--dump", "evidence"], capture_output=True, text=True)
if "a capture holds no memory of the processes" not in run.stderr or "/dump FOLDER" not in run.stderr:
    failures += 1
    print("FAIL kelvaro-replay --dump: %r" % run.stderr[:300])
else:
    print("ok   kelvaro-replay --dump says a capture holds no memory")
sys.exit(1 if failures else 0)

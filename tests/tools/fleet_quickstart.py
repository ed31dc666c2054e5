#!/usr/bin/env python3
"""The quick starts run as the documents show them, under Wine.

docs/quickstart-fleet.md: every command of its ```cmd blocks is run in Wine's
cmd, in order, with the document's names put in folders of the test
(\\\\fileserver\\kelvaro$ and D:\\Kelvaro are folders on drive Z:, so is
C:\\Program Files\\Kelvaro), with the Windows kelvaro-fleet.exe and
kelvaro-compare.exe of the delivery that scripts/package makes from this build.
What Wine cannot do is left out and said here: "net share" and "icacls" (no
file server; the results folder is local), "schtasks /create" (its /tr
command is run instead, as the task would run it) and "schtasks /run". Wine's
robocopy copies nothing, so a stand-in that copies as the options say comes
first on the PATH (tests/tools/robocopy-standin.cpp): the test checks how
fleet-job.cmd calls robocopy and what it does with its exit code, not
robocopy itself. The machines' program is the delivery's with the simulated
kernel in place of the driver: KelvaroSim.exe and KelvaroSim.com copied as
Kelvaro.exe and Kelvaro.com, with its scenarios; one machine scans the demo
scenario, the other the clean one.

README.md: the quick start's command (scripts/demo) is run as it stands,
without a display, and must end with the demo's verdict and the counts the
README gives.

usage: fleet_quickstart.py SOURCE_DIR BUILD_DIR STANDIN_DIR [--readme]
"""
import json
import os
import re
import shutil
import subprocess
import sys
import time

source, build, standin = sys.argv[1:4]
readme_only = "--readme" in sys.argv[4:]
failures = []


def check(name, ok, detail=""):
    print("%s %s%s" % ("ok  " if ok else "FAIL", name, (": " + detail) if detail and not ok else ""))
    if not ok:
        failures.append(name)


def win(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def code_blocks(markdown, language):
    return [b.strip("\n").split("\n") for b in re.findall(r"```%s\n(.*?)```" % language, markdown, re.S)]


def readme_quickstart():
    text = open(os.path.join(source, "README.md"), encoding="utf-8").read()
    part = text[text.index("## Quick start"):]
    part = part[:part.index("\n## ", 3)]
    commands = [l.strip() for l in part.split("\n") if l.startswith("    ")]
    check("README quick start shows the demo first", commands[:1] == ["scripts/demo"], repr(commands))
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env["KELVARO_BUILD_ROOT"] = os.path.dirname(os.path.abspath(build))
    run = subprocess.run(commands[0], shell=True, cwd=source, env=env, capture_output=True, text=True, timeout=1700)
    check("scripts/demo ends with 2", run.returncode == 2, "%d\n%s\n%s" % (run.returncode, run.stdout, run.stderr[-3000:]))
    check("scripts/demo prints the verdict",
          "Verdict: Irregularites have been detected which are typically the work of malware." in run.stdout, run.stdout)
    found = json.load(open(os.path.join(build, "demo-reports", "demo.json"), encoding="utf-8"))
    counts = re.search(r"the report shows (\d+) irregularities, (\d+) of them severe", " ".join(text.split()))
    check("README's counts are the demo's",
          counts is not None and (found["irregularities"], found["severeIrregularities"]) ==
          (int(counts.group(1)), int(counts.group(2))),
          "%s vs %s" % (counts and counts.groups(), (found["irregularities"], found["severeIrregularities"])))


if readme_only:
    readme_quickstart()
    sys.exit(1 if failures else 0)

work = os.path.join(build, "fleet-quickstart")
shutil.rmtree(work, ignore_errors=True)
central = os.path.join(work, "central")             # D:\Kelvaro
program = os.path.join(work, "Program Files", "Kelvaro")  # C:\Program Files\Kelvaro
share = os.path.join(central, "results")            # \\fileserver\kelvaro$
os.makedirs(central)
log = os.path.join(work, "robocopy.log")
wine_run = os.path.join(build, "wine-run")

# The delivery, with the simulator standing in for the driver-bound program.
delivery = os.path.join(central, "delivery")
run = subprocess.run([os.path.join(source, "scripts", "package"), "--build", build, delivery],
                     capture_output=True, text=True)
check("scripts/package", run.returncode == 0, run.stderr)
app = os.path.join(build, "app")
shutil.copy(os.path.join(app, "KelvaroSim.exe"), os.path.join(delivery, "Kelvaro.exe"))
shutil.copy(os.path.join(app, "KelvaroSim.com"), os.path.join(delivery, "Kelvaro.com"))
shutil.copytree(os.path.join(app, "scenarios"), os.path.join(delivery, "scenarios"))
shutil.copytree(os.path.join(delivery, "tools"), os.path.join(central, "tools"))
with open(os.path.join(central, "computers.txt"), "w", newline="") as f:
    f.write("PC-DEMO\r\nPC-CLEAN\r\nPC-GONE\r\n")

NAMES = [("C:\\Program Files\\Kelvaro", win(program)), ("\\\\fileserver\\kelvaro$", win(share)),
         ("D:\\Kelvaro", win(central)), ("PC-0042", "PC-DEMO")]


def cmd(line, computer="PC-DEMO", extra_env=None):
    """Runs one command line in a batch file in Wine's cmd, as the document
    says to write it there (%%M for %M); returns (exit code, output)."""
    for doc_name, test_name in NAMES:
        line = line.replace(doc_name, test_name)
    line = re.sub(r"%([A-Za-z])\b", r"%%\1", line)
    # A batch file run from a batch file without "call" does not come back:
    # its exit code is the run's, as in the console (Wine's "call" loses a
    # called batch file's "exit /b" code).
    batch = os.path.join(work, "step.cmd")
    with open(batch, "w", newline="") as f:
        f.write("@echo off\r\nset COMPUTERNAME=%s\r\nset PATH=%s;%%PATH%%\r\nset KELVARO_ROBOCOPY_LOG=%s\r\n%s\r\n"
                "exit /b %%ERRORLEVEL%%\r\n" % (computer, win(standin), win(log), line))
    env = dict(os.environ, **(extra_env or {}))
    r = subprocess.run([wine_run, "cmd", "/c", win(batch)], capture_output=True, timeout=600, env=env)
    return r.returncode, r.stdout.decode("utf-8", "replace").replace("\r\n", "\n")


def read(*parts):
    with open(os.path.join(*parts), "rb") as f:
        return f.read().decode("utf-8", "replace")


doc = open(os.path.join(source, "docs", "quickstart-fleet.md"), encoding="utf-8").read()
lines = [l for block in code_blocks(doc, "cmd") for l in block]
skipped = []
for line in lines:
    if line.startswith(("net share", "icacls", "schtasks /run")):
        skipped.append(line.split()[0] + " " + line.split()[1])
        continue
    if line.startswith("schtasks /create"):
        task = re.search(r'/tr "(.*)"$', line)
        check("the task's command", task is not None, line)
        if not task:
            continue
        action = task.group(1).replace('\\"', '"')
        check("the task runs fleet-job.cmd by its full path with the share",
              action == '"C:\\Program Files\\Kelvaro\\fleet-job.cmd" \\\\fileserver\\kelvaro$', action)
        code, out = cmd(action, "PC-DEMO")
        check("the task's job on the demo machine ends with 2", code == 2, out)
        machine = os.path.join(share, "PC-DEMO")
        check("its exit code in ASCII on the share", read(machine, "exitcode.txt") == "2\r\n",
              repr(read(machine, "exitcode.txt")))
        check("its findings on the share", json.loads(read(machine, "findings.json"))["verdict"] == "severe")
        check("its report and lists on the share",
              os.path.isfile(os.path.join(machine, "report.html")) and
              os.path.isfile(os.path.join(machine, "lists", "drivers.csv")))
        check("robocopy mirrors the machine's folder to the share",
              read(log).splitlines()[-1].endswith("\\ProgramData\\Kelvaro\\fleet\\PC-DEMO %s\\PC-DEMO /MIR /R:3 /W:10 /NP /NJH /NJS"
                                                   % win(share)), read(log))
        continue
    if "fleet-job.cmd" in line:
        # The second machine, by hand, on the clean scenario.
        shutil.copy(os.path.join(program, "scenarios", "clean.json"), os.path.join(program, "scenarios", "demo.json"))
        code, out = cmd(line, "PC-CLEAN")
        check("the job by hand on the clean machine ends with 0 or 1", code in (0, 1), "%d %s" % (code, out))
        check("its exit code on the share", read(share, "PC-CLEAN", "exitcode.txt") == "%d\r\n" % code)
        continue
    if "kelvaro-compare" in line:
        shutil.copytree(share, os.path.join(central, "last-week"))
    code, out = cmd(line)
    if line.startswith("mkdir"):
        check("mkdir", code == 0 and os.path.isdir(share), out)
    elif line.startswith("robocopy"):
        check("the program deployed without the central tools",
              code == 1 and os.path.isfile(os.path.join(program, "fleet-job.cmd")) and
              os.path.isfile(os.path.join(program, "Kelvaro.com")) and not os.path.exists(os.path.join(program, "tools")),
              "%d %s" % (code, out))
    elif " add " in line:
        check("add loads both machines", code == 0 and out.count("Loaded 1 machine, skipped 0") == 2, "%d %s" % (code, out))
    elif " report " in line:
        report = os.path.join(central, "report")
        check("report ends with 0", code == 0, out)
        machines = read(report, "machines.csv").splitlines()
        check("both machines in machines.csv", len(machines) == 3 and machines[1].startswith("PC-DEMO,severe,2,"),
              "\n".join(machines))
        check("stale-machines.csv and history.csv",
              read(report, "stale-machines.csv").startswith("machine,scan time,days since,verdict,folder") and
              len(read(report, "history.csv").splitlines()) == 3)
        page = read(report, "fleet.html")
        check("the page names the severe machine", "<td>PC-DEMO</td><td>severe</td>" in page)
        check("the demo's complete scan: its mode in machines.csv",
              len(machines) == 3 and ",complete,yes,,yes," in machines[1], "\n".join(machines))
        own = machines[1].rsplit(",", 1)[-1] if len(machines) == 3 else "missing"
        check("the demo machine's own page, linked from the fleet's",
              os.path.isfile(os.path.join(report, own)) and ('href="%s"' % own) in page and
              "[P] process" in read(report, own) and "written by the machine itself" in read(report, own), own)
    elif "kelvaro-compare" in line:
        check("compare with last week: nothing new", code == 0 and
              os.path.isfile(os.path.join(central, "PC-DEMO-changes.html")), "%d %s" % (code, out))
    elif "computers.txt" in line:
        check("machines that never reported", out.split() == ["PC-GONE"], repr(out))
    else:
        check("a command the test knows: " + line, False)

check("what Wine cannot do was left out, and only that",
      sorted(skipped) == ["icacls D:\\Kelvaro\\results", "net share", "schtasks /run"], repr(skipped))

# fleet-job.cmd beyond the quick start: a share that cannot be reached keeps
# the folder on the machine and ends with 75; no share is a usage error.
job = '"%s\\fleet-job.cmd"' % win(program)
code, out = cmd(job + " " + win(os.path.join(work, "unreachable")), "PC-FAIL", {"KELVARO_ROBOCOPY_FAIL": "1"})
check("a failed copy ends with 75", code == 75, "%d %s" % (code, out))
prefix = os.path.join(build, "wineprefix", "drive_c", "ProgramData", "Kelvaro", "fleet", "PC-FAIL")
check("and leaves the scan on the machine", read(prefix, "exitcode.txt") in ("0\r\n", "1\r\n"))
code, out = cmd(job, "PC-FAIL")
check("no share: 64", code == 64, "%d %s" % (code, out))

# A machine whose driver Windows refuses: the job scans it without the
# driver, and the central tools take that scan as any other. Its second run
# compared with its first finds nothing new.
with open(os.path.join(program, "scenarios", "demo.json"), "w") as f:
    f.write('{"failures": {"load": "0x80070241"}}')
code, out = cmd(job + " " + win(share), "PC-NODRIVER")
check("a refused driver: the job scans without it", code in (0, 1, 2), "%d %s" % (code, out))
nodriver = os.path.join(share, "PC-NODRIVER")
found = json.loads(read(nodriver, "findings.json"))
check("its findings say why the kernel was not read",
      found["scanMode"] == "usermode" and found["kernelListsRead"] is False and
      found["kernelNotReadReason"] == "signatureRefused" and found["kernelNotReadHresult"] == "0x80070241",
      json.dumps({k: found.get(k) for k in ("scanMode", "kernelNotReadReason", "kernelNotReadHresult")}))
check("its exit code on the share", read(nodriver, "exitcode.txt") == "%d\r\n" % code)
tools = '"%s\\tools\\' % win(central)
code, out = cmd(tools + 'kelvaro-fleet.exe" add "%s\\nodriver.db" "%s"' % (win(central), win(nodriver)))
check("kelvaro-fleet add loads it", code == 0 and "Loaded 1 machine, skipped 0" in out, "%d %s" % (code, out))
code, out = cmd(tools + 'kelvaro-fleet.exe" report "%s\\nodriver.db" "%s"' % (win(central), win(os.path.join(work, "nodriver-report"))))
machines = read(work, "nodriver-report", "machines.csv").splitlines() if code == 0 else []
check("kelvaro-fleet report shows it with its verdict", len(machines) == 2 and machines[1].startswith(
      "PC-NODRIVER,%s," % found["verdict"]), "%d %s %s" % (code, out, machines))
before = os.path.join(work, "nodriver-before", "PC-NODRIVER")  # the folder's name is the machine's
shutil.copytree(nodriver, before)
# A process that lives through the scans below keeps Wine's server and its
# system processes running, as a machine's stay running between two scans
# of one boot: without it every process of Wine starts anew (another start
# time) for each scan.
plant = os.path.join(build, "tests", "kelvaro-plant.exe")
keeper = subprocess.Popen([wine_run, plant, "wait", "600000"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
time.sleep(2)
code, out = cmd(job + " " + win(share), "PC-NODRIVER")
code, out = cmd(tools + 'kelvaro-compare.exe" "%s" "%s" --report "%s"' % (
    win(before), win(nodriver), win(os.path.join(work, "nodriver-changes.html"))))
check("kelvaro-compare of two scans without the driver: nothing new", code == 0, "%d %s" % (code, out))

# Four processes started on that machine (three that wait, one that hooks and
# implants as user-mode malware does), then its next scan without the
# driver: the comparison with the scan before lists the four as new, and the
# fleet stacks its processes by image path and its hooks by module, function
# and target, with the machine's mode beside its verdict.
started = [keeper] + [subprocess.Popen([wine_run, plant, mode, "300000"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
           for mode in ("wait", "wait", "wait", "hooks")]
planting = started[1:]
try:
    planted = planting[3].stdout.readline().decode("utf-8", "replace")
    while planted and not planted.startswith(("planted", "failed")):
        planted = planting[3].stdout.readline().decode("utf-8", "replace")
    check("the planted process made its changes", planted.startswith("planted"), planted)
    shutil.rmtree(before)
    shutil.copytree(nodriver, before)
    code, out = cmd(job + " " + win(share), "PC-NODRIVER")
    code, out = cmd(tools + 'kelvaro-compare.exe" "%s" "%s"' % (win(before), win(nodriver)))
    new = [l for l in out.splitlines() if l.startswith("  new ") and "kelvaro-plant.exe (started " in l]
    check("kelvaro-compare lists the four planted processes as new", len(new) == 4 and code == 2, "%d %s" % (code, out))
    code, out = cmd(tools + 'kelvaro-fleet.exe" add "%s\\nodriver.db" "%s"' % (win(central), win(nodriver)))
    check("kelvaro-fleet add loads the next scan", code == 0, "%d %s" % (code, out))
    report = os.path.join(work, "nodriver-report2")
    code, out = cmd(tools + 'kelvaro-fleet.exe" report "%s\\nodriver.db" "%s"' % (win(central), win(report)))
    check("kelvaro-fleet report of the scans without the driver", code == 0, "%d %s" % (code, out))
    processes = read(report, "stack-processes.csv").splitlines() if code == 0 else []
    check("stack-processes.csv: one row per image, none empty",
          len(processes) > 3 and all(not l.startswith("1,,") for l in processes[1:]) and
          any("kelvaro-plant.exe,PC-NODRIVER" in l for l in processes), "\n".join(processes))
    hooks = read(report, "stack-hooks.csv") if code == 0 else ""
    check("stack-hooks.csv: the patched exports of the planted process",
          ",patchedExport," in hooks and ",implantedCode," in hooks, hooks)
    machines = read(report, "machines.csv").splitlines() if code == 0 else []
    check("machines.csv: the mode and why the kernel was not read",
          len(machines) == 2 and ",without driver,no,signatureRefused,yes," in machines[1], "\n".join(machines))
    page = machines[1].rsplit(",", 1)[-1] if len(machines) == 2 else "missing"
    check("the machine's own page", os.path.isfile(os.path.join(report, page)) and
          "patchedExport" in read(report, page), page)
finally:
    for p in started:
        p.kill()
        p.wait()

sys.exit(1 if failures else 0)

#!/usr/bin/env bash
# scripts/package on a Windows build: the delivery holds exactly the
# program, its launcher, the signature check, the notices, the license, the
# fleet job and the central tools (and the driver's files when given), never
# the simulator or a scenario; the zip holds the same; an existing OUT and a
# build that lacks a file are refused, and nothing is left behind.
#   package_check.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if [ "$2" != "$3" ]; then echo "FAIL $1:"; diff <(echo "$3") <(echo "$2"); fail=1; else echo "ok   $1"; fi; }

mkdir "$work/driver"
for f in qorKelvaro64.sys qorKelvaro64.inf qorKelvaro32.sys qorKelvaro32.inf; do echo x >"$work/driver/$f"; done
echo "not a driver" >"$work/driver/readme.txt"
"$src/scripts/package" --build "$build" --driver "$work/driver" --zip "$work/Kelvaro-1.0" >"$work/out.txt" 2>&1
check "exit code" "$?" 0
expected="Kelvaro.com
Kelvaro.exe
LICENSE.txt
THIRD-PARTY-NOTICES.txt
fleet-job.cmd
qorKelvaro32.inf
qorKelvaro32.sys
qorKelvaro64.inf
qorKelvaro64.sys
qorTrust32.dll
tools/kelvaro-compare.exe
tools/kelvaro-fleet.exe
tools/kelvaro-replay.exe"
check "files" "$(cd "$work/Kelvaro-1.0" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)" "$expected"
check "zip" "$(python3 -c 'import sys, zipfile; print("\n".join(sorted(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if not n.endswith("/"))))' "$work/Kelvaro-1.0.zip")" \
  "$(echo "$expected" | sed 's|^|Kelvaro-1.0/|')"
check "fleet job with Windows line ends" "$(head -c 11 "$work/Kelvaro-1.0/fleet-job.cmd" | od -An -c | tr -s ' ')" " @ e c h o o f f \r \n"
check "license with Windows line ends" "$(head -2 "$work/Kelvaro-1.0/LICENSE.txt" | od -An -c | tr -d ' \n' | grep -o 'ApacheLicense\\r\\nVersion2.0')" 'ApacheLicense\r\nVersion2.0'
check "program is the build's" "$(cmp -s "$build/app/Kelvaro.exe" "$work/Kelvaro-1.0/Kelvaro.exe"; echo $?)" 0

"$src/scripts/package" --build "$build" "$work/Kelvaro-1.0" >/dev/null 2>&1
check "existing OUT refused" "$?" 73
mkdir "$work/partial"
cp -r "$build/app" "$work/partial/app"
"$src/scripts/package" --build "$work/partial" "$work/second" >"$work/err.txt" 2>&1
check "build without the tools" "$?" 66
check "nothing left" "$(ls -A "$work" | LC_ALL=C sort | tr '\n' ' ')" "Kelvaro-1.0 Kelvaro-1.0.zip driver err.txt out.txt partial "
exit $fail

#!/usr/bin/env bash
# scripts/package on the two Windows builds: the delivery holds exactly the
# 32-bit and the 64-bit program, each with its launcher and its signature
# check, the notices, the license, the fleet job and the central tools (and
# the driver's files when given), never the simulator or a scenario; the zip
# holds the same; programs and DLLs carry no debug sections; --sign signs
# each of them (checked with osslsigncode against a certificate made here);
# without driver files a warning is printed; a build of the wrong width, an
# existing OUT and a build that lacks a file are refused, and nothing is left
# behind. The Windows 7 import check finds a Windows 8 call.
#   package_check.sh SOURCE_DIR BUILD32_DIR BUILD64_DIR
# Exit code 77 (skipped) when one of the builds has not been made.
set -uo pipefail
src=$1
build32=$2
build64=$3
for b in "$build32" "$build64"; do
  if [ ! -f "$b/app/Kelvaro.exe" ]; then
    echo "skipped: $b/app/Kelvaro.exe is missing (scripts/build win32 win64 makes both builds)"
    exit 77
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if [ "$2" != "$3" ]; then echo "FAIL $1:"; diff <(echo "$3") <(echo "$2"); fail=1; else echo "ok   $1"; fi; }
objdump=x86_64-w64-mingw32-objdump
width() { "$objdump" -f "$1" | sed -n 's/.*file format pei-\(.*\)$/\1/p'; }
debugSections() { "$objdump" -h "$1" | grep -c ' \.debug' || true; }
text() { x86_64-w64-mingw32-objcopy -O binary --only-section=.text "$1" "$2"; }

mkdir "$work/driver"
for f in qorKelvaro64.sys qorKelvaro64.inf qorKelvaro32.sys qorKelvaro32.inf; do echo x >"$work/driver/$f"; done
echo "not a driver" >"$work/driver/readme.txt"
"$src/scripts/package" --build32 "$build32" --build64 "$build64" --driver "$work/driver" --zip "$work/Kelvaro-1.0" \
  >"$work/out.txt" 2>"$work/err.txt"
check "exit code" "$?" 0
check "no warning with the driver's files" "$(cat "$work/err.txt")" ""
d=$work/Kelvaro-1.0
expected="Kelvaro.com
Kelvaro.exe
Kelvaro64.com
Kelvaro64.exe
LICENSE.txt
THIRD-PARTY-NOTICES.txt
fleet-job.cmd
qorKelvaro32.inf
qorKelvaro32.sys
qorKelvaro64.inf
qorKelvaro64.sys
qorTrust32.dll
qorTrust64.dll
tools/kelvaro-compare.exe
tools/kelvaro-fleet.exe
tools/kelvaro-replay.exe"
check "files" "$(cd "$d" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)" "$expected"
check "zip" "$(python3 -c 'import sys, zipfile; print("\n".join(sorted(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if not n.endswith("/"))))' "$work/Kelvaro-1.0.zip")" \
  "$(echo "$expected" | sed 's|^|Kelvaro-1.0/|')"
check "fleet job with Windows line ends" "$(head -c 11 "$d/fleet-job.cmd" | od -An -c | tr -s ' ')" " @ e c h o o f f \r \n"
check "license with Windows line ends" "$(head -2 "$d/LICENSE.txt" | od -An -c | tr -d ' \n' | grep -o 'ApacheLicense\\r\\nVersion2.0')" 'ApacheLicense\r\nVersion2.0'
check "widths" "$(for f in Kelvaro.exe Kelvaro.com qorTrust32.dll Kelvaro64.exe Kelvaro64.com qorTrust64.dll tools/kelvaro-fleet.exe; do echo "$f $(width "$d/$f")"; done)" \
  "Kelvaro.exe i386
Kelvaro.com i386
qorTrust32.dll i386
Kelvaro64.exe x86-64
Kelvaro64.com x86-64
qorTrust64.dll x86-64
tools/kelvaro-fleet.exe i386"
check "the 64-bit program imports its own trust library" \
  "$("$objdump" -p "$d/Kelvaro64.exe" | grep -o 'DLL Name: qorTrust[0-9]*\.dll')" "DLL Name: qorTrust64.dll"
# The programs are the builds' own, without their debug sections; the
# builds keep theirs.
text "$build32/app/Kelvaro.exe" "$work/a.text"; text "$d/Kelvaro.exe" "$work/b.text"
check "32-bit program is the build's code" "$(cmp -s "$work/a.text" "$work/b.text"; echo $?)" 0
text "$build64/app/Kelvaro.exe" "$work/a.text"; text "$d/Kelvaro64.exe" "$work/b.text"
check "64-bit program is the build's code" "$(cmp -s "$work/a.text" "$work/b.text"; echo $?)" 0
rm -f "$work/a.text" "$work/b.text"
check "no debug sections in the delivery" \
  "$(cd "$d" && for f in *.exe *.com *.dll tools/*.exe; do echo "$f $(debugSections "$f")"; done | grep -v ' 0$')" ""
check "the build keeps its debug sections" "$([ "$(debugSections "$build64/app/Kelvaro.exe")" -gt 0 ] && echo kept)" kept

# Without driver files: a warning, and still a delivery.
"$src/scripts/package" --build32 "$build32" --build64 "$build64" "$work/nodriver" >/dev/null 2>"$work/err.txt"
check "without the driver: exit code" "$?" 0
check "without the driver: a warning" "$(grep -c 'warning: no driver files given' "$work/err.txt")" 1
check "without the driver: no driver file" "$(ls "$work/nodriver" | grep -ci 'qorKelvaro' || true)" 0
rm -rf "$work/nodriver"

# Signed with a code-signing certificate made here, its password in a file.
mkdir "$work/cert"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/cert/key.pem" -out "$work/cert/cert.pem" -days 2 \
  -subj "/CN=Kelvaro package test" -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
  >/dev/null 2>&1
printf 'not-the-real-one\n' >"$work/cert/password.txt"
openssl pkcs12 -export -inkey "$work/cert/key.pem" -in "$work/cert/cert.pem" -out "$work/cert/sign.pfx" \
  -passout "file:$work/cert/password.txt"
"$src/scripts/package" --build32 "$build32" --build64 "$build64" --sign "$work/cert/sign.pfx" \
  --password-file "$work/cert/password.txt" "$work/signed" >/dev/null 2>&1
check "signed: exit code" "$?" 0
check "signed: each program and DLL verifies" \
  "$(cd "$work/signed" && for f in *.exe *.com *.dll tools/*.exe; do
       osslsigncode verify -CAfile "$work/cert/cert.pem" -in "$f" >/dev/null 2>&1 && echo "$f signed" || echo "$f NOT signed"
     done)" \
  "Kelvaro.exe signed
Kelvaro64.exe signed
Kelvaro.com signed
Kelvaro64.com signed
qorTrust32.dll signed
qorTrust64.dll signed
tools/kelvaro-compare.exe signed
tools/kelvaro-fleet.exe signed
tools/kelvaro-replay.exe signed"
check "unsigned delivery does not verify" \
  "$(osslsigncode verify -CAfile "$work/cert/cert.pem" -in "$d/Kelvaro64.exe" >/dev/null 2>&1; echo $?)" 1
rm -rf "$work/signed"
printf 'wrong\n' >"$work/cert/wrong.txt"
"$src/scripts/package" --build32 "$build32" --build64 "$build64" --sign "$work/cert/sign.pfx" \
  --password-file "$work/cert/wrong.txt" "$work/badsign" >/dev/null 2>&1
check "wrong password refused" "$?" 70
rm -rf "$work/cert"

# One build alone (--build, as before), of the 64-bit width here.
"$src/scripts/package" --build "$build64" "$work/one" >/dev/null 2>"$work/err.txt"
check "one build: exit code" "$?" 0
check "one build: its files" "$(cd "$work/one" && ls | LC_ALL=C sort | tr '\n' ' ')" \
  "Kelvaro.com Kelvaro.exe LICENSE.txt THIRD-PARTY-NOTICES.txt fleet-job.cmd qorTrust64.dll tools "
check "one build: a warning" "$(grep -c 'warning: a delivery of the one build' "$work/err.txt")" 1
rm -rf "$work/one"

"$src/scripts/package" --build32 "$build64" --build64 "$build64" "$work/second" >/dev/null 2>&1
check "a 64-bit build as the 32-bit one refused" "$?" 65
"$src/scripts/package" --build32 "$build32" --build64 "$build64" "$work/Kelvaro-1.0" >/dev/null 2>&1
check "existing OUT refused" "$?" 73
mkdir "$work/partial"
cp -r "$build32/app" "$work/partial/app"
"$src/scripts/package" --build32 "$work/partial" --build64 "$build64" "$work/second" >"$work/err.txt" 2>&1
check "build without the tools" "$?" 66
rm -rf "$work/partial"

# The Windows 7 import check finds a call that came with Windows 8.
printf '#include <windows.h>\nint main(void) { FILETIME t; GetSystemTimePreciseAsFileTime(&t); return (int)t.dwLowDateTime; }\n' \
  >"$work/eight.c"
x86_64-w64-mingw32-gcc -D_WIN32_WINNT=0x0602 -o "$work/eight.exe" "$work/eight.c"
"$src/scripts/check-win7-imports" "$work/eight.exe" >"$work/seven.txt"
check "Windows 8 call found" "$?:$(grep -ci 'kernel32.dll!GetSystemTimePreciseAsFileTime' "$work/seven.txt")" "1:1"
rm -f "$work/eight.c" "$work/eight.exe" "$work/seven.txt"

check "nothing left" "$(ls -A "$work" | LC_ALL=C sort | tr '\n' ' ')" "Kelvaro-1.0 Kelvaro-1.0.zip driver err.txt out.txt "
exit $fail

@echo off
rem fleet-job.cmd SHARE [more scan arguments]
rem
rem One machine's part of a fleet scan. It lies beside Kelvaro.exe and
rem Kelvaro.com and runs, elevated (as SYSTEM from a scheduled task, or as
rem an administrator):
rem   1. %~dp0Kelvaro.com /scan into %ProgramData%\Kelvaro\fleet\%COMPUTERNAME%
rem      (report.html, findings.json, lists\), emptied first;
rem   2. the scan's exit code into exitcode.txt in that folder, in ASCII;
rem   3. robocopy of that folder to SHARE\%COMPUTERNAME% (for example
rem      \\server\kelvaro$\%COMPUTERNAME%), replacing what an earlier run left.
rem Arguments after SHARE are handed to the scan. A machine whose driver
rem cannot be started is scanned without it (its findings.json names the
rem reason in kernelNotReadReason); /requiredriver makes such a scan end
rem with 3 and examine nothing.
rem Exit code: the scan's (0, 1, 2, 64, 70, 74; 3 only with /requiredriver);
rem 64 when SHARE is missing;
rem 75 when the scan ran but its folder could not be copied to the share
rem (the folder stays on the machine).
setlocal EnableExtensions
if "%~1"=="" (
  echo Usage: fleet-job.cmd \\server\share [more scan arguments] 1>&2
  exit /b 64
)
set "KELVARO_SHARE=%~1"
rem Windows XP and Server 2003 have no %ProgramData%.
if not defined ProgramData set "ProgramData=%ALLUSERSPROFILE%\Application Data"
set "KELVARO_OUT=%ProgramData%\Kelvaro\fleet\%COMPUTERNAME%"
if exist "%KELVARO_OUT%" rmdir /s /q "%KELVARO_OUT%"
mkdir "%KELVARO_OUT%"
if not exist "%KELVARO_OUT%\" (
  echo fleet-job: cannot make %KELVARO_OUT% 1>&2
  exit /b 74
)
"%~dp0Kelvaro.com" /scan "%KELVARO_OUT%\report.html" /json "%KELVARO_OUT%\findings.json" /csv "%KELVARO_OUT%\lists" %2 %3 %4 %5
set KELVARO_CODE=%ERRORLEVEL%
>"%KELVARO_OUT%\exitcode.txt" echo %KELVARO_CODE%
robocopy "%KELVARO_OUT%" "%KELVARO_SHARE%\%COMPUTERNAME%" /MIR /R:3 /W:10 /NP /NJH /NJS >nul
if errorlevel 8 (
  echo fleet-job: cannot copy %KELVARO_OUT% to %KELVARO_SHARE%\%COMPUTERNAME% 1>&2
  exit /b 75
)
exit /b %KELVARO_CODE%

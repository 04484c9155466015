@echo off
rem fits.bat SOURCE: does the tree SOURCE fit on drive D?
QuarrowCLI.exe "%~1" D 2 | find "SourceDir WILL fit on D: drive" >nul
if errorlevel 1 goto nofit
echo %~1 fits on D:
exit /b 0
:nofit
echo %~1 does not fit on D:
exit /b 1

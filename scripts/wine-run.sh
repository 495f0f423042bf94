#!/usr/bin/env bash
# Runs a Windows program of the cross-build under Wine, finding the Qt and MinGW DLLs where they
# lie instead of copying them beside it. CTest runs the Windows tests through this; the caller
# sets WINEPREFIX (scripts/test-windows.sh makes one) and VEXILO_QT_MINGW.
set -euo pipefail
qt=${VEXILO_QT_MINGW:?VEXILO_QT_MINGW names the Qt for MinGW}
gcc_dlls=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
export WINEPATH="$qt/bin;$gcc_dlls;/usr/x86_64-w64-mingw32/lib"
export QT_PLUGIN_PATH=$qt/plugins
export WINEDEBUG=${WINEDEBUG:--all}
# --qtest: a QtTest program, whose report Qt sends to the debugger instead of a stdout that is no
# Windows console; it goes to a file here and is printed from there.
if [ "${1:-}" = "--qtest" ]; then
    shift
    report=$(mktemp)
    trap 'rm -f "$report"' EXIT
    status=0
    wine "$@" -o "$(winepath -w "$report" 2>/dev/null)",txt || status=$?
    cat "$report"
    exit "$status"
fi
exec wine "$@"

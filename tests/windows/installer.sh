#!/usr/bin/env bash
# The Windows installer as a frontend's installer uses it, under Wine in a
# fresh prefix laid out like a frontend installation:
#   C:\Apps\Frontend\Frontend.exe, "Uninstall Frontend.exe", data\common\parameters.db,
#   personal\personal.db, and the backend silently installed into backend\hw\ulvex
#   (its working folder: ../../../data/common/parameters.db is the frontend's).
#  1. silent install with /S /D=: the zip's files, version resources, the
#     uninstall entry;
#  2. one whole measurement against the simulator on COM20, the program
#     started from its working folder; the report saved, telemetry naming the
#     frontend's version (7.3.1), not ours;
#  3. installing again over a running program: it is stopped, and that is said;
#  4. silent uninstall: no file of ours left, the frontend's files and the
#     logs under %APPDATA% kept, the uninstall entry gone.
# Usage: installer.sh SETUP.exe UNPACKED_ZIP_DIR NATIVE_BIN FRONTEND.exe VERSION
set -euo pipefail
setup="$1" unpacked="$2" native="$3" frontend_exe="$4" version="$5"
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=winewait.sh
. "$here/winewait.sh"
dir="$(mktemp -d)"
pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wine_stop
    rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "installer: $*" >&2; exit 1; }

export WINEPREFIX="$dir/prefix" WINEDEBUG=-all
unset WINEPATH
wine_fresh_prefix
c="$WINEPREFIX/drive_c"
front="$c/Apps/Frontend"
inst="$front/backend/hw/ulvex"
wininst='C:\Apps\Frontend\backend\hw\ulvex'
regkey='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Ulvexbackend'
logs="$c/users/$(id -un)/AppData/Roaming/Ulvex Analyzer/logs"

# The frontend's side, made before the backend is installed.
mkdir -p "$front/data/common" "$front/personal" "$front/backend/hw"
cp "$frontend_exe" "$front/Frontend.exe"
cp "$frontend_exe" "$front/Uninstall Frontend.exe"
"$native/ulvex-dbtool" create-parameters "$front/data/common/parameters.db" >/dev/null
"$native/ulvex-dbtool" create-personal "$front/personal/personal.db" >/dev/null
person="$("$native/ulvex-dbtool" add-person "$front/personal/personal.db" "Wine Person" 1980-02-03 Male 180 80 \
    | awk '{print $NF}')"
(cd "$c/Apps" && find . -type f | sort) >"$dir/before.txt"

echo "1. silent install into $wininst"
status=0
timeout 300 wine "$setup" /S "/D=$wininst" || status=$?
[ $status -eq 0 ] || fail "the installer ended with $status"
(cd "$unpacked" && find . -type f | sort) >"$dir/zip.txt"
(cd "$inst" && find . -type f ! -name ulvex-remove.exe | sort) >"$dir/installed.txt"
diff "$dir/zip.txt" "$dir/installed.txt" || fail "the installed files differ from the zip's"
[ -f "$inst/ulvex-remove.exe" ] || fail "no uninstaller"
"$native/ulvex-versioncheck" "$version.0" "$inst"/*.exe "$inst"/Ulvex*.dll || fail "wrong version resources"
timeout 60 wine reg query "$regkey" /v DisplayVersion 2>/dev/null | tr -d '\r' | grep -q "$version" \
    || fail "no uninstall entry with version $version"
echo "installed $(wc -l <"$dir/installed.txt") files"

echo "2. one whole measurement from the installed program"
python3 "$here/reportserver.py" >"$dir/server.log" 2>&1 &
pids+=($!)
"$native/ulvex-device-sim" --port-file "$dir/port" >"$dir/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$dir/port" ] && grep -q "^port " "$dir/server.log" && break; sleep 0.1; done
[ -s "$dir/port" ] || fail "the simulator did not start"
http="$(sed -n 's/^port //p' "$dir/server.log")"
[ -n "$http" ] || fail "the report server did not start"
ln -sfn "$(cat "$dir/port")" "$WINEPREFIX/dosdevices/com20"
printf '#!/bin/sh\nexec wine "%s" "$@"\n' "$inst/Ulvexbackend.exe" >"$dir/launch.sh"
chmod +x "$dir/launch.sh"
status=0
(cd "$inst" && ULVEX_DEVICE_PORT=COM20 ULVEX_REPORT_SERVER="http://127.0.0.1:$http" \
    ULVEX_PUBLIC_IP_SERVICES="http://127.0.0.1:$http/ip" \
    timeout 240 "$native/ulvex-client" --quiet --launch "$dir/launch.sh" --code 1000 \
    'setdb:C:\Apps\Frontend\personal' init state "measure:$person" exit) >"$dir/client.txt" 2>&1 || status=$?
[ $status -eq 0 ] || { cat "$dir/client.txt"; fail "the measurement ended with $status"; }
timeout 60 wineserver -w || fail "the program did not end after exit"
"$native/ulvex-dbtool" list-reports "$front/personal/personal.db" "$front/data/common/parameters.db" >"$dir/reports.txt"
grep -qE '^  [1-9][0-9]* results$' "$dir/reports.txt" || { cat "$dir/reports.txt"; fail "no saved results"; }
grep -q '^POST /reports/analyzer/' "$dir/server.log" || { cat "$dir/server.log"; fail "no telemetry report"; }
grep -q '"frontend_version": "7.3.1"' "$dir/server.log" \
    || { cat "$dir/server.log"; fail "telemetry did not name the frontend's version"; }
echo "report saved: $(grep -m 1 '^Report ' "$dir/reports.txt"); telemetry found the frontend 7.3.1"

echo "3. installing again over a running program"
(cd "$inst" && ULVEX_REPORT_SERVER=http://127.0.0.1:9 exec wine "$inst/Ulvexbackend.exe" "$(date +%s)" 1000) \
    >"$dir/running.txt" 2>&1 &
running=$!
pids+=($running)
for _ in $(seq 300); do
    grep -q "Server is listening" "$dir/running.txt" 2>/dev/null && break
    kill -0 "$running" 2>/dev/null || { cat "$dir/running.txt"; fail "the program ended early"; }
    sleep 0.1
done
grep -q "Server is listening" "$dir/running.txt" || fail "the program did not start"
status=0
timeout 300 wine "$setup" /S "/D=$wininst" || status=$?
[ $status -eq 0 ] || fail "the installer over a running program ended with $status"
wait_pid "$running" 30 || fail "the running program was not stopped"
grep -q "Stopped the running Ulvexbackend.exe" "$logs/setup.txt" || fail "the installer did not say it stopped the program"
"$native/ulvex-versioncheck" "$version.0" "$inst/Ulvexbackend.exe" >/dev/null || fail "the program was not replaced"

echo "4. silent uninstall"
status=0
timeout 120 wine "$inst/ulvex-remove.exe" /S || status=$?
[ $status -eq 0 ] || fail "the uninstaller ended with $status"
# It goes on from a copy of itself: wait for it.
wine_stop_after=$((SECONDS + 60))
while [ -e "$inst" ] && [ $SECONDS -lt $wine_stop_after ]; do sleep 0.2; done
(cd "$c/Apps" && find . -type f | sort) >"$dir/after.txt"
diff "$dir/before.txt" "$dir/after.txt" || fail "files of ours were left behind (or the frontend's removed)"
[ ! -e "$inst" ] || fail "the install folder was left behind"
[ -d "$front/backend/hw" ] || fail "the frontend's folder was removed"
ls "$logs"/backend*.txt >/dev/null 2>&1 || fail "the program's logs were removed"
grep -q "Removed " "$logs/setup.txt" || fail "the uninstaller did not note its work"
if timeout 60 wine reg query "$regkey" >/dev/null 2>&1; then fail "the uninstall entry was left"; fi
echo "installed, measured, replaced while running and removed cleanly"

#!/usr/bin/env bash
# The Windows tier, run inside the Debian 13 root of scripts/windows-toolchain.sh
# (--run): /work/src is the source tree, /work/out is writable, /opt/win64 is
# the cross toolchain's prefix.
#  1. the Linux tools and tests the checks below drive (native build), beside
#  2. the project cross-built for Windows x86-64;
#  3. its unit tests under Wine (CTest runs each .exe through wine);
#  4. the Windows zip and installer (scripts/package-windows.sh), signed with
#     a throw-away test certificate; signatures and version resources checked,
#     the zip unpacked into a fresh folder and a fresh Wine prefix;
#  5. the Linux end-to-end tests against the unpacked Windows program, the
#     device simulator's pseudo-terminal appearing as a COM port;
#  6. the installer in a frontend-like installation (tests/windows/installer.sh);
#  7. the remote analyzer service tool against the test server (plain HTTP/2).
# Ends with "N passed, N failed" over the checks of steps 3 to 7.
set -uo pipefail
src=/work/src out=/work/out
cd "$out"
passed=0 failed=0
failures=()
check() { # check NAME COMMAND...: runs one check and counts it
    local name="$1" t=$SECONDS
    shift
    echo "--- $name"
    if "$@"; then
        passed=$((passed + 1))
        echo "--- $name: passed ($((SECONDS - t)) s)"
    else
        failed=$((failed + 1))
        failures+=("$name")
        echo "--- $name: FAILED ($((SECONDS - t)) s)"
    fi
}
step() { echo "=== windows: $* ($SECONDS s)"; }
export CCACHE_BASEDIR=/work CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=3G

step "native tools and tests, and the cross build beside them"
# Side by side: each spends a good part of its time in CMake's configure and
# in links, which take one core.
native_targets="ulvex-device-sim ulvex-dbtool ulvex-client ulvex-versioncheck
    tst_program tst_session tst_measurementsession tst_telemetrysession analyzer_peer tst_remotetool"
ULVEX_BUILD_TARGETS="$native_targets" bash "$src/scripts/build.sh" "$out/native" -DULVEX_BUILD_BENCH=OFF \
    >"$out/native-build.log" 2>&1 &
native_pid=$!
native="$out/native/bin"
cross_rc=0
cmake -S "$src" -B "$out/win" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$ULVEX_WIN64_TOOLCHAIN" -DCMAKE_PREFIX_PATH=/opt/win64 \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_CROSSCOMPILING_EMULATOR=wine \
    -DULVEX_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/Ulvexbackend >"$out/win-configure.log" 2>&1 \
    && cmake --build "$out/win" -j "$(nproc)" >"$out/win-build.log" 2>&1 || cross_rc=1
native_rc=0
wait "$native_pid" || native_rc=1
[ $native_rc -eq 0 ] || tail -n 40 "$out/native-build.log"
[ $cross_rc -eq 0 ] || tail -n 60 "$out/win-configure.log" "$out/win-build.log"
[ $native_rc -eq 0 ] && [ $cross_rc -eq 0 ] || { echo "0 passed, 1 failed"; exit 1; }

step "Wine prefix"
. "$src/tests/windows/winewait.sh"
wine_boot || { echo "0 passed, 1 failed"; exit 1; }
# Nothing has run in it yet: a copy of it is the fresh prefix every later
# check starts from, instead of booting one each time.
wine_stop
cp -a "$WINEPREFIX" "$out/prefix-template"
export ULVEX_WINE_TEMPLATE="$out/prefix-template"
wine_boot || { echo "0 passed, 1 failed"; exit 1; } # its services again (wine_fresh_prefix says why)
# One wine server for the whole tier: each start of a program is then quick.
# (Its output is not ours: when stopped it lists its objects.)
wineserver -p >/dev/null 2>&1
# The build's own bin folder first: its DLLs are the ones under test.
build_winepath="Z:${out//\//\\}\\win\\bin;$WINEPATH"
# tst_processreaper hung under Wine in two of three runs on a loaded machine
# (past three minutes, cause not found yet); the reaper itself is checked
# under Wine end to end by single-instance.sh below.
unit() {
    WINEPATH="$build_winepath" \
        ctest --test-dir "$out/win" --output-on-failure -L unit -j "$(nproc)" -E '^tst_processreaper$'
}
check "unit tests under Wine" unit
# The serial layer's line tests need an echoing far end on a COM port.
serial_lines() {
    WINEPATH="$build_winepath" \
        bash "$src/tests/platform/serialport/run-under-wine.sh" "$out/win/bin/tst_serialportwin.exe"
}
if [ -f "$out/win/bin/tst_serialportwin.exe" ]; then
    check "serial port layer against a pseudo-terminal" serial_lines
fi

step "Windows zip and installer, signed with a test certificate"
# A throw-away authority and code-signing certificate, as a vendor's would be.
certs="$out/signing"
rm -rf "$certs"
mkdir -p "$certs"
openssl req -x509 -newkey rsa:3072 -nodes -keyout "$certs/ca.key" -out "$certs/ca.crt" -days 2 \
    -subj "/CN=Ulvex test signing authority" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey rsa:3072 -nodes -keyout "$certs/sign.key" -out "$certs/sign.csr" -subj "/CN=Ulvex test signer" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >"$certs/ext.cnf"
openssl x509 -req -in "$certs/sign.csr" -CA "$certs/ca.crt" -CAkey "$certs/ca.key" -CAcreateserial -days 2 \
    -extfile "$certs/ext.cnf" -out "$certs/sign.crt" 2>/dev/null
dlls=(/opt/win64/bin /usr/lib/gcc/x86_64-w64-mingw32/*-posix /usr/x86_64-w64-mingw32/lib)
packaged="$(ULVEX_SIGN_CERT="$certs/sign.crt" ULVEX_SIGN_KEY="$certs/sign.key" \
    bash "$src/scripts/package-windows.sh" "$out/win" "$out/dist" "${dlls[@]}")" \
    || { echo "$passed passed, $((failed + 1)) failed"; exit 1; }
zip="$(sed -n 1p <<<"$packaged")" setup="$(sed -n 2p <<<"$packaged")"
rm -rf "$out/unpacked"
mkdir -p "$out/unpacked"
(cd "$out/unpacked" && unzip -q "$zip")
program="$(find "$out/unpacked" -name Ulvexbackend.exe | head -n 1)"
bin="$(dirname "$program")"
echo "zip: $zip ($(du -h "$zip" | cut -f1)), installer: $setup ($(du -h "$setup" | cut -f1)), program: $program"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/win/CMakeCache.txt")"
ours=("$bin"/Ulvexbackend.exe "$bin"/ulvex-*.exe "$bin"/Ulvex*.dll)
signatures() {
    local f
    for f in "${ours[@]}" "$setup"; do
        osslsigncode verify -CAfile "$certs/ca.crt" -in "$f" >"$out/verify.log" 2>&1 \
            || { cat "$out/verify.log"; echo "bad or missing signature: $f"; return 1; }
    done
    echo "${#ours[@]} binaries and the installer carry valid signatures"
    # And a file changed after signing no longer verifies.
    cp "$program" "$out/tampered.exe"
    printf 'x' | dd of="$out/tampered.exe" bs=1 seek=1024 conv=notrunc 2>/dev/null
    ! osslsigncode verify -CAfile "$certs/ca.crt" -in "$out/tampered.exe" >/dev/null 2>&1 \
        || { echo "a changed file still verifies"; return 1; }
}
check "signatures of the binaries and the installer" signatures
versions_native() { "$native/ulvex-versioncheck" "$version.0" "${ours[@]}"; }
check "version resources read back (Linux reader)" versions_native

# From here on only what the zip holds: a fresh prefix, no WINEPATH.
wine_stop
export WINEPREFIX="$out/clean-prefix"
unset WINEPATH
wine_fresh_prefix || { echo "$passed passed, $((failed + 1)) failed"; exit 1; }
wineserver -p >/dev/null 2>&1

versions_wine() {
    local f winfiles=()
    for f in "${ours[@]}"; do winfiles+=("Z:${f//\//\\}"); done
    WINEPATH="$build_winepath" timeout 120 wine "$out/win/bin/ulvex-versioncheck.exe" "$version.0" "${winfiles[@]}" \
        | tr -d '\r'
    return "${PIPESTATUS[0]}"
}
check "version resources read back (Windows' own functions, under Wine)" versions_wine

# The installer's check starts now and runs beside the end-to-end checks
# below: both mostly wait on a 40 s measurement. It has a prefix of its own
# and a network namespace of its own (its program takes port 2700 too).
installer_check() {
    local b="$out/frontend"
    mkdir -p "$b"
    x86_64-w64-mingw32-windres "$src/tests/windows/frontend/frontend.rc" -O coff -o "$b/frontend.res" \
        && x86_64-w64-mingw32-gcc-posix -O2 -o "$b/Frontend.exe" "$src/tests/windows/frontend/frontend.c" "$b/frontend.res" \
        && unshare --net -- sh -c 'ip link set lo up && exec "$@"' installer \
            bash "$src/tests/windows/installer.sh" "$setup" "$out/unpacked/$(basename "$bin")" "$native" "$b/Frontend.exe" "$version"
}
installer_check >"$out/installer.log" 2>&1 &
installer_pid=$!

step "end-to-end tests against the Windows program"
export ULVEX_TEST_PROGRAM="$src/tests/windows/wine-program.sh" ULVEX_WINE_PROGRAM="$program"
e2e() { # e2e EXE FUNCTION...
    local exe="$1"
    shift
    (cd "$out/native" && "$native/$exe" "$@")
}
# Every row but the 50000-character argument: Windows' command line holds
# 32767 characters, so that one cannot even be started there.
exit_rows=()
for row in "-v" "--version with args" "nothing" "time only" "code only" "bad number" "undeclared option" \
        "over-long argument beside -v" "argument at the length bound" "unknown code" "tomorrow" "two days ago" \
        "named form" "positional form" "1001 names 1000's edition"; do
    exit_rows+=("exitCodes:$row")
done
check "program: exit codes" e2e tst_program "${exit_rows[@]}"
check "program: log file name and folder" e2e tst_program logFileNameAndFolder
check "session: greeting follows the device reset" e2e tst_session greetingFollowsDeviceReset
check "session: exit closes and ends with 0" e2e tst_session exitClosesAndEndsWithZero
check "telemetry: greeting before silent servers answer" e2e tst_telemetrysession greetingBeforeSilentServersAnswer
check "measurement: 40 s measurement, save, rows read with sqlcipher" e2e tst_measurementsession measureSaveAndCheckRows
check "telemetry over HTTPS through Schannel" bash "$src/tests/windows/https-telemetry.sh" "$program" "$native/ulvex-device-sim"
check "single instance: a stale instance ends with status 9" bash "$src/tests/windows/single-instance.sh" "$program"

step "installer in a frontend's installation (ran beside the checks above)"
installer_result() {
    local rc=0
    wait_pid "$installer_pid" 900 || rc=1
    cat "$out/installer.log"
    [ $rc -eq 0 ] && return "$wait_status"
    return 1
}
check "installer: silent install, measurement, replace while running, uninstall" installer_result

step "remote service"
# Every row of the tool's suite but the two POSIX signals, over plain HTTP/2:
# under Wine, Schannel cannot present the client certificate (Wine's crypt32
# has CertFindChainInStore only as a stub), so mutual TLS is checked on Linux.
remote_tool() {
    [ -f "$bin/ulvex-remote.exe" ] || { echo "ulvex-remote.exe is not in the zip"; return 1; }
    local rows=() row
    for row in "download replaces the file" "chunk that does not decode" "reply that does not decode" \
            "stalled stream, idle limit" "stalled stream, whole call" "file missing on the server" \
            "chunk over 4 MiB" "disk full"; do
        rows+=("run:$row")
    done
    ULVEX_TEST_REMOTE_PLAIN=1 ULVEX_TEST_REMOTE_TOOL="$src/tests/windows/wine-remote.sh" \
        ULVEX_WINE_REMOTE_TOOL="$bin/ulvex-remote.exe" e2e tst_remotetool "${rows[@]}"
}
check "remote tool: downloads, bad replies, time limits, full disk (plain HTTP/2)" remote_tool

wine_stop
step "done"
[ ${#failures[@]} -eq 0 ] || printf 'failed: %s\n' "${failures[@]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

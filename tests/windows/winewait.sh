# Sourced by the Windows tier's scripts: every wait on Wine has a limit, so a
# hung wineboot or wineserver fails one check instead of holding the tier.

# wine_boot: makes (or updates) $WINEPREFIX; fails after 180 s.
wine_boot() {
    local rc=0
    timeout 180 wineboot -i >/dev/null 2>&1 || rc=$?
    # wineboot's own status says nothing useful without a display; only a
    # time-out counts.
    [ $rc -ne 124 ] || { echo "wineboot did not finish within 180 s" >&2; return 1; }
}

# wine_fresh_prefix: makes $WINEPREFIX a fresh prefix. Where the tier left a
# pristine booted prefix in $ULVEX_WINE_TEMPLATE, that is copied first, and
# the boot only starts its services (about two seconds, against about ten to
# make one on a quiet machine). The boot always runs: the services it starts
# outlive every program, and started by a program instead they would keep
# that program's output open (a pipe read to its end would never end).
wine_fresh_prefix() {
    if [ -n "${ULVEX_WINE_TEMPLATE:-}" ] && [ -f "$ULVEX_WINE_TEMPLATE/system.reg" ]; then
        rm -rf "$WINEPREFIX"
        cp -a "$ULVEX_WINE_TEMPLATE" "$WINEPREFIX"
    fi
    wine_boot
}

# wine_stop: ends every Wine process of the prefix, and its wineserver.
wine_stop() {
    wineserver -k >/dev/null 2>&1 || true
    timeout 30 wineserver -w >/dev/null 2>&1 || true
}

# wait_pid PID SECONDS: waits for a child to end and sets wait_status to its
# exit status; kills it and fails after SECONDS.
wait_pid() {
    local pid="$1" limit="$2" i
    for ((i = 0; i < limit * 10; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        echo "process $pid still running after $limit s; killed" >&2
        return 1
    fi
    wait_status=0
    wait "$pid" || wait_status=$?
}

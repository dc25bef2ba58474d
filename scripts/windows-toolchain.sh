#!/usr/bin/env bash
# Makes (or reuses) a cross toolchain for Windows x86-64 (x86_64-w64-mingw32)
# from Debian 13's binary and source packages only, then proves it with a small
# Qt console program run under Wine.
#
# Usage (needs root):
#   scripts/windows-toolchain.sh [--probe]
#       builds what is missing and prints the prefix's path on stdout.
#       --probe also reruns the proof on a prefix that was already complete.
#   scripts/windows-toolchain.sh --print-path
#       prints the path of the complete prefix; fails if it was never built.
#   scripts/windows-toolchain.sh --refresh-sources
#       asks Debian again which source versions are current (a new version
#       means a new prefix), then builds as without options.
#   scripts/windows-toolchain.sh --fetch
#       only makes the root and fetches the source packages.
#   scripts/windows-toolchain.sh --run SRC_DIR WORK_DIR -- COMMAND...
#       runs COMMAND in the same Debian 13 root, in private mount, network,
#       IPC and PID namespaces (loopback up), with
#         /work/src   SRC_DIR, read-only
#         /work/out   WORK_DIR, writable (the command starts there)
#         /opt/win64  the prefix, read-only
#         /work/ccache the compiler cache (CCACHE_DIR points there)
#       and ULVEX_WIN64_TOOLCHAIN (the CMake toolchain file), WINEPATH (Qt,
#       library and MinGW runtime DLLs), WINEDEBUG=-all and a throw-away
#       WINEPREFIX set. A cross build of the project then reads:
#         cmake -S /work/src -B /work/out/build -G Ninja \
#           -DCMAKE_TOOLCHAIN_FILE=$ULVEX_WIN64_TOOLCHAIN -DCMAKE_PREFIX_PATH=/opt/win64 \
#           -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
#       Changes outside /work/out are thrown away at the end.
#
# Where things are kept (under $ULVEX_ROOT_CACHE, default /var/cache/ulvex-roots):
#   trixie-*        the Debian 13 root (scripts/debian-root.sh); used as the
#                   read-only lower layer of an overlay, never changed
#   win64-src/      Debian source packages, fetched once with apt-get source;
#                   win64-src/versions pins the versions in use
#   win64-layers/   one complete prefix after each step, NN-STEP-KEY: the key
#                   chains the previous step's with this step's function, the
#                   shared helpers and flags, the toolchain file and the source
#                   version (step_keys). A changed step rebuilds from the
#                   layer before it; a rerun after a failure resumes there
#   win64-<key>/    the proven prefix: the last layer (hard links) once the
#                   probe passed on it; key = the last layer's + the probe's
#   win64-logs/     one log per step of the last build
#   ccache-win64/   the compiler cache
#
# What the prefix holds: Qt 6.8.2 qtbase (Core, Network with Schannel, Sql
# without drivers, Test; shared, Release, no GUI), fmt and spdlog (DLLs, CMake
# packages), cxxopts (headers, CMake package), SQLCipher (libsqlcipher-0.dll
# with libtomcrypt inside, sqlcipher.pc), the toolchain file
# share/cmake/mingw-w64.cmake. QtSerialPort, QtProtobuf and QtGrpc are built
# only when Debian's mirror hands out the qt6-serialport and qt6-grpc sources
# (the one used here refuses them: 404); versions marks them "missing" then.
set -euo pipefail

version=2 # bump when the way the prefix is made changes
src="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=lib/chroot.sh
. "$src/scripts/lib/chroot.sh"
cache="${ULVEX_ROOT_CACHE:-/var/cache/ulvex-roots}"
srcpkgs="$cache/win64-src"
layers="$cache/win64-layers"
logs="$cache/win64-logs"
ccache_dir="$cache/ccache-win64"

# What goes into the prefix: source packages to cross-build ("?": may be
# refused by the mirror, then its modules are left out) and header-only
# libraries taken from their architecture-independent binary package.
source_packages=(fmtlib spdlog libtomcrypt sqlcipher qt6-base ?qt6-serialport ?qt6-grpc deb:libcxxopts-dev)

root_packages=(
    binutils-mingw-w64-x86-64 gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
    build-essential ccache cmake dpkg-dev file make ninja-build perl pkg-config tcl xz-utils
    qt6-base-dev qt6-base-dev-tools qt6-grpc-dev qt6-grpc-tools protobuf-compiler libprotobuf-dev
    wine wine64 nsis osslsigncode zip unzip sqlcipher
)
# The Windows tier also builds the Linux tools and test suites that drive the
# Windows program (simulator, database tool, test servers) in this root.
mapfile -t -O "${#root_packages[@]}" root_packages < <(bash "$src/scripts/install-deps.sh" --list 13)

die() { echo "windows-toolchain: $*" >&2; exit 1; }
say() { echo "windows-toolchain: $*" >&2; }

# The environment of every command run in the root.
root_env=(HOME=/root LANG=C.UTF-8 TERM=dumb
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
    CCACHE_DIR=/work/ccache CCACHE_MAXSIZE=5G CCACHE_BASEDIR=/work CCACHE_NOHASHDIR=1
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    ULVEX_WIN64_PREFIX=/opt/win64 ULVEX_WIN64_TOOLCHAIN=/opt/win64/share/cmake/mingw-w64.cmake
    'WINEPATH=Z:\opt\win64\bin;Z:\usr\lib\gcc\x86_64-w64-mingw32\14-posix;Z:\usr\x86_64-w64-mingw32\lib'
    WINEDEBUG=-all WINEPREFIX=/root/.wine WINEDLLOVERRIDES=mscoree,mshtml=)

# step_keys: one line "NAME PACKAGE KEY" per step in build order, then
# "probe - KEY" (the complete prefix's key). Each key chains the one before it
# with what decides the step's output: its function, the helpers and flags
# all steps share, the toolchain file and its source package's version. So a
# changed step rebuilds itself and what follows it, and a changed probe only
# runs again.
step_keys() {
    [ -s "$srcpkgs/versions" ] || return 1
    (
        # Only definitions: the steps run inside the root, never here.
        . "$src/scripts/lib/windows-steps.sh"
        local key item name pkg
        key="$(printf 'v%s\n' "$version"; cat "$src/cmake/windows/mingw-w64.cmake"
            declare -f pinned unpack cmake_build; declare -p triple qt_common)"
        key="$(printf '%s' "$key" | sha256sum | cut -c1-16)"
        for item in "${windows_steps[@]}"; do
            name="${item%%:*}" pkg="${item#*:}"
            key="$({ echo "$key"; declare -f "step_$name"; declare -p "${name}_sources" 2>/dev/null
                awk -v n="$pkg" '$1 == n' "$srcpkgs/versions"; } | sha256sum | cut -c1-16)"
            echo "$name $pkg $key"
        done
        key="$({ echo "$key"; declare -f probe_lines probe_build_and_run run_probe
            cat "$src"/cmake/windows/probe/*; } | sha256sum | cut -c1-16)"
        echo "probe - $key"
    )
}

# final_prefix: the path of the complete prefix for today's scripts and sources.
final_prefix() {
    local key
    key="$(step_keys | awk '$1 == "probe" { print $3 }')" || return 1
    [ -n "$key" ] || return 1
    echo "$cache/win64-$key"
}

# enter_root WORK LOWER NET [mount...] -- COMMAND...: runs COMMAND
# chrooted in an overlay of LOWER in fresh namespaces; NET=1 keeps the host's
# network (to fetch sources), NET=0 gives loopback only. A mount is given as
# HOSTDIR:ROOTDIR[:ro].
enter_root() {
    local work="$1" lower="$2" net="$3"
    shift 3
    mkdir -p "$work/root" "$work/upper" "$work/overlay"
    local ns=(--mount --ipc --pid --fork --propagation private)
    [ "$net" = 1 ] || ns+=(--net)
    unshare "${ns[@]}" -- bash "$0" --inside "$work" "$lower" "$@"
}

inside() {
    local work="$1" lower="$2" r="$1/root" host dir mode
    shift 2
    mount -t overlay overlay -o "lowerdir=$lower,upperdir=$work/upper,workdir=$work/overlay" "$r"
    ip link set lo up 2>/dev/null || true
    mount -t proc proc "$r/proc"
    mount -t sysfs sysfs "$r/sys" -o ro
    mount_minimal_dev "$r"
    while [ "$1" != "--" ]; do
        IFS=: read -r host dir mode <<<"$1"
        mkdir -p "$r$dir"
        mount --bind "$host" "$r$dir"
        [ "$mode" != ro ] || mount -o remount,bind,ro "$r$dir"
        shift
    done
    shift
    chroot "$r" /usr/bin/env -i "${root_env[@]}" "$@"
}

# Resolves the source versions (once, or again with --refresh-sources) and
# fetches what is missing into $srcpkgs.
fetch_sources() {
    local lower="$1" refresh="$2" work
    mkdir -p "$srcpkgs"
    if [ "$refresh" = 0 ] && [ -s "$srcpkgs/versions" ]; then
        local name ver kind missing=0
        while read -r name ver kind; do
            case "$kind" in
                missing) ;;
                deb) [ -f "$srcpkgs/${name}_${ver#*:}_all.deb" ] || missing=1 ;;
                *) [ -f "$srcpkgs/${name}_${ver#*:}.dsc" ] || missing=1 ;;
            esac
        done <"$srcpkgs/versions"
        [ $missing = 1 ] || return 0
    fi
    work="$(mktemp -d /var/tmp/ulvex-win64-fetch.XXXXXX)"
    local t=$SECONDS rc=0
    enter_root "$work" "$lower" 1 "$srcpkgs:/work/srcpkgs" "$src:/work/src:ro" -- \
        bash /work/src/scripts/lib/windows-build.sh fetch "${source_packages[@]}" || rc=$?
    remove_unless_mounted "$work" windows-toolchain
    [ $rc = 0 ] || die "fetching the source packages failed"
    say "sources ready in $((SECONDS - t)) s: $(tr '\n' ' ' <"$srcpkgs/versions")"
}

# in_root LOWER PREFIX MODE ARG...: windows-build.sh MODE in the root, with
# PREFIX as /opt/win64 and no network.
in_root() {
    local lower="$1" prefix="$2" rc=0
    shift 2
    work="$(mktemp -d /var/tmp/ulvex-win64.XXXXXX)" # global: the EXIT trap reads it
    enter_root "$work" "$lower" 0 "$srcpkgs:/work/srcpkgs:ro" "$src:/work/src:ro" \
        "$prefix:/opt/win64" "$ccache_dir:/work/ccache" "$logs:/work/logs" -- \
        nice -n 5 bash /work/src/scripts/lib/windows-build.sh "$@" || rc=$?
    remove_unless_mounted "$work" windows-toolchain
    work=""
    return $rc
}

build() {
    local probe_again="$1" refresh="$2" start=$SECONDS t lower final
    [ "$(id -u)" -eq 0 ] || die "needs root"
    mkdir -p "$cache"
    # A tree whose prefix is ready takes it without the lock: another run may
    # hold it for a long time building the prefix of a different tree.
    if [ "$probe_again" = 0 ] && [ "$refresh" = 0 ] && [ -s "$srcpkgs/versions" ]; then
        final="$(final_prefix)" || final=""
        if [ -n "$final" ] && [ -f "$final/.ulvex-win64" ]; then
            say "using the built prefix $final"
            touch "$final/.ulvex-win64"
            echo "$final"
            return 0
        fi
    fi
    exec 8>"$cache/.win64.lock"
    flock 8
    t=$SECONDS
    lower="$(bash "$src/scripts/debian-root.sh" --cached trixie "${root_packages[@]}")"
    say "root ready in $((SECONDS - t)) s: $lower"
    fetch_sources "$lower" "$refresh"
    final="$(final_prefix)"
    if [ -f "$final/.ulvex-win64" ] && [ "$probe_again" = 0 ]; then
        say "using the built prefix $final"
        touch "$final/.ulvex-win64"
        echo "$final"
        return 0
    fi
    mkdir -p "$layers" "$logs" "$ccache_dir"
    work=""
    trap '[ -z "$work" ] || remove_unless_mounted "$work" windows-toolchain' EXIT
    trap "exit 130" INT TERM
    # Each step's result is a whole prefix of its own (a layer): the next step
    # starts from a copy, so a step rebuilt later finds exactly what the steps
    # before it made, and nothing of its own earlier build.
    local name pkg key layer prev="" i=0 costs=()
    while read -r name pkg key; do
        [ "$name" = probe ] && continue
        layer="$layers/$(printf '%02d' $i)-$name-$key"
        i=$((i + 1))
        if [ -f "$layer/.layer" ]; then
            say "$name: built before ($(cat "$layer/.layer"))"
        else
            t=$SECONDS
            rm -rf "$layer.new"
            if [ -n "$prev" ]; then cp -a "$prev" "$layer.new"; rm -f "$layer.new/.layer"; else mkdir -p "$layer.new"; fi
            in_root "$lower" "$layer.new" step "$name" || die "step $name failed (logs in $logs)"
            echo "$((SECONDS - t)) s" >"$layer.new/.layer"
            mv "$layer.new" "$layer"
        fi
        touch "$layer/.layer"
        costs+=("step $name: $(cat "$layer/.layer")")
        prev="$layer"
    done < <(step_keys)
    # The complete prefix shares the last layer's files; nothing writes to it.
    local target="$final"
    if [ ! -f "$final/.ulvex-win64" ]; then
        target="$final.new"
        rm -rf "$target"
        cp -al "$prev" "$target"
        rm -f "$target/.layer"
    fi
    in_root "$lower" "$target" probe || die "the probe failed (logs in $logs)"
    if [ "$target" = "$final.new" ]; then
        # The marker keeps what each step cost.
        { printf 'version=%s\n%s\n' "$version" "$(cat "$srcpkgs/versions")"; printf '%s\n' "${costs[@]}"; } \
            >"$target/.ulvex-win64"
        mv "$target" "$final"
    fi
    # Prefixes and layers nobody used for 3 days.
    find "$cache" -mindepth 2 -maxdepth 2 -path "$cache/win64-*/.ulvex-win64" -mtime +3 2>/dev/null \
        | while read -r old; do [ "$(dirname "$old")" = "$final" ] || rm -rf "$(dirname "$old")"; done
    find "$layers" -mindepth 2 -maxdepth 2 -name .layer -mtime +3 2>/dev/null \
        | while read -r old; do rm -rf "$(dirname "$old")"; done
    say "prefix $final ($(du -sh "$final" | cut -f1)) ready; all done in $((SECONDS - start)) s"
    echo "$final"
}

run() {
    [ $# -ge 4 ] && [ "$3" = "--" ] || die "usage: $0 --run SRC_DIR WORK_DIR -- COMMAND..."
    [ "$(id -u)" -eq 0 ] || die "needs root"
    local from to entry lower work rc=0
    from="$(cd "$1" && pwd)" to="$(mkdir -p "$2" && cd "$2" && pwd)"
    shift 3
    entry="$(final_prefix)" || die "no prefix yet: run $0 first"
    [ -f "$entry/.ulvex-win64" ] || die "no complete prefix yet: run $0 first"
    touch "$entry/.ulvex-win64" # marks the prefix as used
    lower="$(bash "$src/scripts/debian-root.sh" --cached trixie "${root_packages[@]}")"
    mkdir -p "$ccache_dir"
    work="$(mktemp -d /var/tmp/ulvex-win64-run.XXXXXX)"
    enter_root "$work" "$lower" 0 "$from:/work/src:ro" "$to:/work/out" "$entry:/opt/win64:ro" \
        "$ccache_dir:/work/ccache" -- bash -c 'cd /work/out && exec "$@"' run "$@" || rc=$?
    remove_unless_mounted "$work" windows-toolchain
    return $rc
}

# One line runs it all: bash has read the whole of main before it starts, so
# editing this file while it runs cannot change what runs.
main() {
    case "${1:-}" in
        --inside) shift; inside "$@" ;;
        --print-path)
            entry="$(final_prefix)" || die "no prefix yet: run $0 first"
            [ -f "$entry/.ulvex-win64" ] || die "no complete prefix yet: run $0 first"
            echo "$entry" ;;
        --run) shift; run "$@" ;;
        --probe) build 1 0 ;;
        --fetch)
            [ "$(id -u)" -eq 0 ] || die "needs root"
            fetch_sources "$(bash "$src/scripts/debian-root.sh" --cached trixie "${root_packages[@]}")" 0 ;;
        --refresh-sources) build 0 1 ;;
        "") build 0 0 ;;
        *) sed -n '2,/^set -euo/p' "$0" | sed '$d' >&2; exit 2 ;;
    esac
}

main "$@"; exit $?

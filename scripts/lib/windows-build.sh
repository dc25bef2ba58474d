#!/usr/bin/env bash
# Runs inside the Debian 13 root made by scripts/windows-toolchain.sh; not meant
# to be called directly.
#   windows-build.sh fetch PACKAGE...  pins and downloads the source packages
#                                       into /work/srcpkgs (network needed)
#   windows-build.sh step NAME         cross-builds one step (windows-steps.sh)
#                                       into the prefix mounted at /opt/win64,
#                                       which holds what the steps before it made
#   windows-build.sh probe             runs the probe on a complete prefix
# The compiler output is cached in /work/ccache; each step logs to
# /work/logs/STEP.log.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"

say() { echo "windows-build: $*" >&2; }
die() { say "$*"; exit 1; }

# fetch ITEM...: an ITEM is a source package name, "?NAME" for one that may be
# refused (pinned as "missing", so its step is skipped), or "deb:NAME" for an
# architecture-independent binary package (header-only libraries).
fetch() {
    # deb-src entries next to each deb entry of the root's sources.
    local list=/etc/apt/sources.list.d/ulvex-src.list item name uri ver failed=()
    { grep -hsE '^deb ' /etc/apt/sources.list || true; } | sed 's/^deb /deb-src /' >"$list.new"
    mv "$list.new" "$list"
    if compgen -G '/etc/apt/sources.list.d/*.sources' >/dev/null; then
        sed -i 's/^Types: deb$/Types: deb deb-src/' /etc/apt/sources.list.d/*.sources
    fi
    apt-get update -qq
    mkdir -p /tmp/empty
    cd /work/srcpkgs
    : >versions.new
    for item in "$@"; do
        name="${item#\?}"
        name="${name#deb:}"
        if [ "${item#deb:}" != "$item" ]; then
            ver="$(apt-cache policy "$name" | awk '/Candidate:/ { print $2 }')"
            [ -n "$ver" ] && [ "$ver" != "(none)" ] || die "no package $name"
            echo "$name $ver deb" >>versions.new
            [ -f "${name}_${ver#*:}_all.deb" ] || apt-get download -qq "$name=$ver" 2>"/tmp/fetch-$name.log" \
                || { grep '^E:' "/tmp/fetch-$name.log" >&2; failed+=("$name"); }
            continue
        fi
        # The candidate's .dsc names its version (without the epoch); asked
        # from an empty folder, as apt leaves out files it finds in place.
        uri="$(cd /tmp/empty && apt-get source --download-only --print-uris -qq "$name" | awk '$2 ~ /\.dsc$/ { print $2; exit }')"
        [ -n "$uri" ] || die "no source package $name"
        ver="${uri%.dsc}"
        ver="${ver#"${name}"_}"
        # apt skips files already there with the right checksum.
        if apt-get source --download-only -qq "$name" >/dev/null 2>"/tmp/fetch-$name.log"; then
            echo "$name $ver" >>versions.new
        elif [ "${item#\?}" != "$item" ]; then
            grep '^E:' "/tmp/fetch-$name.log" | head -n 1 >&2
            say "$name $ver: the source was refused; its modules are left out"
            echo "$name $ver missing" >>versions.new
        else
            grep '^E:' "/tmp/fetch-$name.log" >&2
            failed+=("$name")
        fi
    done
    chown -R root:root /work/srcpkgs
    [ ${#failed[@]} = 0 ] || die "the download failed for: ${failed[*]}"
    mv versions.new versions
}

# step NAME: runs step_NAME, timed, logged to /work/logs/NAME.log.
step() {
    local name="$1" t=$SECONDS
    declare -F "step_$name" >/dev/null || die "no step $name"
    mkdir -p "$prefix/share/cmake"
    cp /work/src/cmake/windows/mingw-w64.cmake "$toolchain"
    say "$name: building (log /work/logs/$name.log)"
    # In the background: errexit holds inside it (not in an if's condition).
    local rc=0
    ("step_$name") >"/work/logs/$name.log" 2>&1 &
    wait $! || rc=$?
    if [ $rc != 0 ]; then
        grep -m 20 -E 'error:|Error|FAILED:' "/work/logs/$name.log" >&2 || true
        tail -n 15 "/work/logs/$name.log" >&2
        die "$name failed after $((SECONDS - t)) s"
    fi
    say "$name: done in $((SECONDS - t)) s"
}

. "$here/windows-steps.sh"

main() {
    case "${1:-}" in
        fetch) shift; fetch "$@" ;;
        step) step "${2:?usage: $0 step NAME}" ;;
        probe) run_probe ;;
        *) die "usage: $0 fetch PACKAGE... | step NAME | probe" ;;
    esac
}

main "$@"; exit $? # one line: edits to this file cannot reach a running build

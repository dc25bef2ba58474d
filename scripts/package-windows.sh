#!/usr/bin/env bash
# Makes the Windows folder, zip and installer from a cross-built tree: the
# program, the library, the tools, and every DLL they need that is not part of
# Windows (Qt, its TLS plugin, SQLCipher and the compiler's runtime), found by
# reading the import tables of the binaries themselves. What ships carries no
# debug information (the build tree keeps it): the program's folder is a
# third of the size, and the installer's LZMA pass takes a third of the time.
# Usage: scripts/package-windows.sh BUILD_DIR OUT_DIR DLL_DIR...
#   BUILD_DIR  the cross-built tree (cmake --install runs from it)
#   OUT_DIR    gets Ulvexbackend-<version>-win64/, its .zip and
#              Ulvexbackend-<version>-setup.exe (packaging/windows/installer.nsi)
#   DLL_DIR    folders searched for the DLLs, in order (the toolchain's bin,
#              the compiler's runtime folders)
# With ULVEX_SIGN_CERT and ULVEX_SIGN_KEY set, our own programs and DLLs, the
# uninstaller and the installer are signed (scripts/lib/sign-windows.sh).
# Prints the zip's path, then the installer's. Runs where
# x86_64-w64-mingw32-objdump, zip and makensis are (and osslsigncode to sign).
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 BUILD_DIR OUT_DIR DLL_DIR..." >&2; exit 2; }
build="$1" out="$2"
shift 2
dll_dirs=("$@")
objdump=x86_64-w64-mingw32-objdump
command -v "$objdump" >/dev/null || { echo "package-windows: $objdump is missing" >&2; exit 1; }
strip=x86_64-w64-mingw32-strip
command -v "$strip" >/dev/null || { echo "package-windows: $strip is missing" >&2; exit 1; }
command -v zip >/dev/null || { echo "package-windows: zip is missing" >&2; exit 1; }
command -v makensis >/dev/null || { echo "package-windows: makensis (nsis) is missing" >&2; exit 1; }
here="$(cd "$(dirname "$0")" && pwd)"
signing=0
if [ -n "${ULVEX_SIGN_CERT:-}${ULVEX_SIGN_KEY:-}" ]; then
    [ -f "${ULVEX_SIGN_CERT:-}" ] && [ -f "${ULVEX_SIGN_KEY:-}" ] \
        || { echo "package-windows: ULVEX_SIGN_CERT and ULVEX_SIGN_KEY must both name files" >&2; exit 1; }
    command -v osslsigncode >/dev/null || { echo "package-windows: osslsigncode is missing" >&2; exit 1; }
    signing=1
fi

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] || { echo "package-windows: $build is not a configured tree" >&2; exit 1; }
build_number="$(sed -n 's/^ULVEX_BUILD_NUMBER:STRING=//p' "$build/CMakeCache.txt")"
name="Ulvexbackend-$version-win64"
stage="$out/$name"
setup="$out/Ulvexbackend-$version-setup.exe"
rm -rf "$stage" "$out/$name.zip" "$setup"
mkdir -p "$stage"
# Programs and the library side by side: Windows looks for DLLs beside the exe.
DESTDIR="" cmake --install "$build" --prefix "$stage" --component runtime >/dev/null
DESTDIR="" cmake --install "$build" --prefix "$stage" --component library >/dev/null
if [ -d "$stage/bin" ]; then
    mv "$stage/bin"/* "$stage/"
    rmdir "$stage/bin"
fi
# Ours are what the install put there; the rest comes from others.
ours=()
while IFS= read -r -d '' f; do ours+=("$f"); done < <(find "$stage" \( -name '*.exe' -o -name '*.dll' \) -print0)
# Before signing: a signature covers the file as it ships.
"$strip" --strip-debug "${ours[@]}"
if [ $signing = 1 ]; then
    for f in "${ours[@]}"; do bash "$here/lib/sign-windows.sh" "$f"; done
fi

# Qt loads its TLS backend as a plugin, from a folder beside the program.
plugin=""
for d in "${dll_dirs[@]}"; do
    for candidate in "$d/../plugins/tls/qschannelbackend.dll" "$d/plugins/tls/qschannelbackend.dll"; do
        [ -z "$plugin" ] && [ -f "$candidate" ] && plugin="$candidate"
    done
done
[ -n "$plugin" ] || { echo "package-windows: Qt's Schannel TLS plugin (qschannelbackend.dll) not found" >&2; exit 1; }
mkdir -p "$stage/tls"
cp "$plugin" "$stage/tls/"
"$strip" --strip-debug "$stage/tls/$(basename "$plugin")"

find_dll() {
    local d
    for d in "${dll_dirs[@]}"; do
        if [ -f "$d/$1" ]; then echo "$d/$1"; return 0; fi
    done
    return 1
}

# Follows the import tables until no new DLL turns up; names not found in the
# search folders belong to Windows itself.
declare -A seen=()
queue=()
while IFS= read -r -d '' f; do queue+=("$f"); done < <(find "$stage" -name '*.exe' -print0 -o -name '*.dll' -print0)
while [ ${#queue[@]} -gt 0 ]; do
    f="${queue[0]}"
    queue=("${queue[@]:1}")
    while read -r dll; do
        key="${dll,,}"
        [ -n "${seen[$key]:-}" ] && continue
        seen[$key]=1
        [ -f "$stage/$dll" ] && continue
        if src="$(find_dll "$dll")"; then
            cp "$src" "$stage/"
            "$strip" --strip-debug "$stage/$(basename "$src")"
            queue+=("$stage/$dll")
        fi
    done < <("$objdump" -p "$f" | sed -n 's/^\s*DLL Name: //p')
done

(cd "$out" && zip -qr "$name.zip" "$name")

# The installer lists each file for itself, so the uninstaller removes
# exactly those and no file of the frontend's beside them.
files="$out/$name.files.nsh" unfiles="$out/$name.unfiles.nsh"
: >"$files"
: >"$unfiles"
winpath() { local p="${1#"$stage"}"; p="${p#/}"; echo "${p//\//\\}"; }
while IFS= read -r -d '' f; do
    rel="$(winpath "$f")"
    echo "SetOutPath \"\$INSTDIR$( [ "${rel%\\*}" = "$rel" ] || echo "\\${rel%\\*}")\"" >>"$files"
    echo "File \"$f\"" >>"$files"
    echo "Delete \"\$INSTDIR\\$rel\"" >>"$unfiles"
done < <(find "$stage" -type f -print0 | sort -z)
# Folders deepest first; RMDir leaves one that is not empty.
while IFS= read -r -d '' d; do
    echo "RMDir \"\$INSTDIR\\$(winpath "$d")\"" >>"$unfiles"
done < <(find "$stage" -mindepth 1 -type d -print0 | sort -zr)
nsis=(-V2 -NOCD "-DVERSION=$version" "-DFILEVERSION=$version.${build_number:-0}" "-DOUTFILE=$setup"
    "-DFILES=$files" "-DUNFILES=$unfiles")
[ $signing = 0 ] || nsis+=("-DSIGN=bash \"$here/lib/sign-windows.sh\" \"%1\"")
makensis "${nsis[@]}" "$here/../packaging/windows/installer.nsi" >"$out/makensis.log" 2>&1 \
    || { cat "$out/makensis.log" >&2; echo "package-windows: makensis failed" >&2; exit 1; }
[ $signing = 0 ] || bash "$here/lib/sign-windows.sh" "$setup"
echo "$out/$name.zip"
echo "$setup"

#!/bin/sh
# Runs one end-to-end test in namespaces of its own, so several can run side
# by side: the program binds the frontend port, kills other processes of its
# name and claims a single-instance guard (System V IPC keyed by files in /tmp,
# or POSIX shared memory in /dev/shm), opens the simulator's pseudo-terminal by
# its path and locks it with a file in /var/lock that names its pid. A private
# network (loopback only, up), IPC set, process list (/proc of its own), /tmp,
# /dev/shm, /var/lock and pseudo-terminals keep each of these to the one test:
# /dev/pts/3, gone in one test, is soon another test's simulator, and a lock
# naming pid 7 of one namespace looks alive in the next. Without root a user
# namespace maps us to root. The checkout, the command's folder (the build)
# and the working folder stay where they are, even inside /tmp or /var/lock.
# Usage: isolate.sh COMMAND [ARG...]
set -eu

# Mounts an empty tmpfs over folder $1; of the old content, the top folders
# that hold one of the paths in $keep stay, bound through fd $2 to the old
# folder (a folder opened before the mount still reaches what it hides; mount
# must not turn that link into its path name, which names the new folder).
private_folder() {
    target=$(readlink -f "$1")
    eval "exec $2<\"\$target\""
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$target"
    printf '%s\n' "$keep" | while IFS= read -r path; do
        case "$path" in
        "$target"/?*) ;;
        *) continue ;;
        esac
        top=${path#"$target"/}
        top=${top%%/*}
        [ ! -e "$target/$top" ] || continue
        mkdir "$target/$top"
        mount --no-canonicalize --rbind "/proc/$$/fd/$2/$top" "$target/$top"
    done
    eval "exec $2<&-"
}

if [ "${1:-}" = --inside ]; then
    shift
    keep="$(readlink -f "$(dirname "$0")/../..")
$(pwd -P)"
    case "${1:-}" in
    */*) keep="$keep
$(dirname "$(readlink -f "$1")")" ;;
    esac
    ip link set lo up
    private_folder /tmp 7
    private_folder /dev/shm 8
    mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts /dev/pts
    mount --bind /dev/pts/ptmx /dev/ptmx
    if [ -d /var/lock ]; then
        private_folder /var/lock 9
    fi
    # Not exec: this shell stays pid 1 and reaps what the test leaves orphaned.
    "$@"
    exit
fi
userns=""
[ "$(id -u)" -eq 0 ] || userns=--map-root-user
# --kill-child: when CTest kills us at a time-out, the namespace goes with us.
exec unshare $userns --net --ipc --pid --mount --fork --mount-proc --kill-child \
    --propagation private -- sh "$0" --inside "$@"

#!/bin/sh
# with_system_log_in.sh DIR COMMAND...: runs COMMAND with DIR in place of /dev, in a mount
# namespace of its own, so that the system log's socket it sends to is DIR/log, which the caller
# made. DIR gets the devices a program needs, bound from the real /dev. Needs root.
set -eu
dir="$1"
shift
exec unshare --mount --propagation private sh -eu -c '
  dir="$1"
  shift
  for device in null zero full random urandom tty; do
    [ -e "/dev/$device" ] || continue
    [ -e "$dir/$device" ] || touch "$dir/$device"
    mount --bind "/dev/$device" "$dir/$device"
  done
  for tree in pts shm; do
    [ -d "/dev/$tree" ] || continue
    mkdir -p "$dir/$tree"
    mount --rbind "/dev/$tree" "$dir/$tree"
  done
  mount --rbind "$dir" /dev
  exec "$@"
' sh "$dir" "$@"

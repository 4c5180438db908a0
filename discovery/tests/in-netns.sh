#!/bin/sh
# Runs a program in a private network namespace whose loopback carries
# multicast, so that discovery tests see only their own devices.
#   in-netns.sh PROGRAM [ARGS...]
set -e
if [ "$(id -u)" = 0 ]; then set -- unshare -n "$@"; else set -- unshare -rn "$@"; fi
unshare_cmd="$1 $2"
shift 2
exec $unshare_cmd sh -c 'ip link set lo up && ip link set lo multicast on && ip route add 239.0.0.0/8 dev lo && exec "$@"' in-netns "$@"

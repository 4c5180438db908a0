#!/bin/sh
# An ONVIF client this project did not write (onvif-util, from Debian's
# onvif-tools) finds the emulator's devices by WS-Discovery and reads their
# device information over the device service with the password digest.
# Runs inside in-netns.sh:  onvif-util-test.sh DEVSIM
set -eu
devsim="$1"
dir=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    rm -rf "$dir"
}
trap cleanup EXIT
cat > "$dir/rack.ini" <<'INI'
[cam-a]
type = IPC
address = 127.0.0.41
password = 123456
mac = 00:11:22:33:44:41
sn = SN-A41
[rec-b]
type = NVR
address = 127.0.0.42
password = 123456
mac = 00:11:22:33:44:42
sn = SN-B42
INI
mkfifo "$dir/out"
"$devsim" "$dir/rack.ini" --quiet > "$dir/out" 2>&1 &
pid=$!
exec 3< "$dir/out"
while IFS= read -r line <&3; do
    case "$line" in "devsim: ready"*) break ;; esac
done

found=$(onvif-util -a 2>&1)
echo "$found"
echo "$found" | grep -q "^127.0.0.41 (cam-a IPC-00)$"
echo "$found" | grep -q "^127.0.0.42 (rec-b NVR-00)$"

# It asks for more than the emulator serves after the device information:
# only what it read is judged, not its exit code.
info=$(echo quit | onvif-util -u admin -p 123456 127.0.0.41 2>&1 || true)
echo "$info"
echo "$info" | grep -q "serial: SN-A41"
refused=$(echo quit | onvif-util -u admin -p wrong 127.0.0.41 2>&1 || true)
echo "$refused"
if echo "$refused" | grep -q "serial: SN-A41"; then echo "a wrong password was let in"; exit 1; fi
echo "onvif-util found and read the emulator's devices"

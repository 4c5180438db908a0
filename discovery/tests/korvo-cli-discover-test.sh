#!/bin/sh
# korvo-cli discover on an emulated rack with a fault of each kind: every
# device found, each fault flagged, exit code 1. Runs inside in-netns.sh:
#   korvo-cli-discover-test.sh DEVSIM KORVO_CLI
set -eu
devsim="$1"
cli="$2"
dir=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    rm -rf "$dir"
}
trap cleanup EXIT
cat > "$dir/rack.ini" <<'INI'
[sound]
type = IPC
address = 127.0.0.51
password = 123456
mac = 00:11:22:33:44:51
sn = SN51
[twin-a]
type = NVR
address = 127.0.0.52
password = 123456
mac = 00:11:22:33:44:99
[twin-b]
type = DVR
address = 127.0.0.53
password = 123456
mac = 00:11:22:33:44:99
[no-service]
type = IPC
address = 127.0.0.54
onvif = none
mac = 00:11:22:33:44:54
[claimer]
type = IPC
address = 127.0.0.55
password = 123456
mac = 00:11:22:33:44:55
onvif_claim = 127.0.0.51
[plain]
type = DVR
address = 127.0.0.56
password = 123456
mac = 00:11:22:33:44:56
onvif_not_video = 1
[other-password]
type = IPC
address = 127.0.0.57
password = other
mac = 00:11:22:33:44:57
[broken]
type = IPC
address = 127.0.0.58
password = 123456
mac = 00:11:22:33:44:58
onvif_malformed = 1
INI
mkfifo "$dir/out"
"$devsim" "$dir/rack.ini" --quiet > "$dir/out" 2>&1 &
pid=$!
exec 3< "$dir/out"
while IFS= read -r line <&3; do
    case "$line" in "devsim: ready"*) break ;; esac
done

set +e
DEVICE_PW=123456 "$cli" discover --interface lo --user admin --password-env DEVICE_PW --json > "$dir/found.json"
code=$?
"$cli" discover --interface nosuch0 2> "$dir/missing.txt"
missing=$?
set -e
cat "$dir/found.json"
[ "$code" = 1 ] || { echo "exit code $code, not 1"; exit 1; }
[ "$missing" = 1 ] && grep -q "no interface nosuch0" "$dir/missing.txt" || { cat "$dir/missing.txt"; exit 1; }
python3 - "$dir/found.json" <<'PY'
import json, sys
devices = json.load(open(sys.argv[1]))
by_name = {d["name"]: d for d in devices if d["name"]}
expected = {
    "sound": ["same address"],  # the claimer announces its address
    "twin-a": ["same factory MAC"],
    "twin-b": ["same factory MAC"],
    "no-service": ["no device service"],
    "claimer": ["same address"],
    "plain": ["not a video device"],
    "other-password": ["refused the credentials"],
}
faults = [f"{name}: {by_name.get(name, {}).get('flags')} != {flags}" for name, flags in expected.items()
          if by_name.get(name, {}).get("flags") != flags]
unreadable = [d for d in devices if not d["endpoint"]]
if len(unreadable) != 1 or unreadable[0]["address"] != "127.0.0.58" or unreadable[0]["flags"] != ["malformed answer"]:
    faults.append(f"the broken device: {unreadable}")
if len(devices) != 8:
    faults.append(f"{len(devices)} devices found, not 8")
if by_name.get("sound", {}).get("sn") != "SN51" or by_name["sound"]["type"] != "IPC" or by_name["sound"]["mac"] != "00:11:22:33:44:51":
    faults.append(f"the sound device's identity: {by_name.get('sound')}")
if faults:
    print("\n".join(faults))
    sys.exit(1)
PY
echo "korvo-cli discover found every device and flagged every fault"

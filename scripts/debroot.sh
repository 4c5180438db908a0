# A clean minimal Debian 12 root, as a container image or a new user's machine
# starts from; sourced by the scripts that test in one (scripts/test-packages,
# scripts/test-deps). It is made once per checkout with debootstrap from the
# machine's own mirror, kept in build-debroot/base and copied for every run,
# so that no run sees what an earlier one installed.
#
# The sourcing script sets `root` (the source tree) before, and calls
# debroot_cleanup from its EXIT trap.

# Making and entering the root needs root; as in scripts/deps, sudo stands
# in for a developer who is not.
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
debroot_dir=""

# debroot_copy <dir>: copies the clean root (making it first if this
# checkout has none) to <dir>, which must not exist, and enters it with
# proc mounted and this machine's resolver; in_root runs a command there.
debroot_copy() {
    local base="$root/build-debroot/base"
    if [ ! -f "$base/.complete" ]; then
        $sudo rm -rf "$base"
        mkdir -p "$(dirname "$base")"
        # The first mirror of either format (deb822 files, or one-line entries
        # with or without options, as debootstrap itself writes); a machine
        # may have only one of them.
        local mirror
        mirror=$( { sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' /etc/apt/sources.list.d/*.sources
                    sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]*\).*/\2/p' /etc/apt/sources.list
                  } 2>/dev/null | head -1 || true)
        [ -n "$mirror" ] || { echo "no Debian mirror in this machine's apt sources" >&2; return 1; }
        echo "making a clean Debian root (debootstrap, minbase)"
        $sudo debootstrap --variant=minbase bookworm "$base" "$mirror" > "$root/build-debroot/debootstrap.log" 2>&1 \
            || { tail -20 "$root/build-debroot/debootstrap.log"; return 1; }
        $sudo touch "$base/.complete"
    fi
    debroot_dir=$1
    $sudo cp -a "$base" "$debroot_dir"
    $sudo cp /etc/resolv.conf "$debroot_dir/etc/resolv.conf"
    $sudo mount -t proc proc "$debroot_dir/proc" 2>/dev/null || true
}

in_root() { $sudo env DEBIAN_FRONTEND=noninteractive chroot "$debroot_dir" "$@"; }

debroot_cleanup() {
    if [ -n "$debroot_dir" ] && mountpoint -q "$debroot_dir/proc"; then $sudo umount "$debroot_dir/proc" || true; fi
    if [ -n "$debroot_dir" ]; then $sudo rm -rf --one-file-system "$debroot_dir"; fi
    debroot_dir=""
}

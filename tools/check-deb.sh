#!/usr/bin/env bash
# Tries the Debian package as a new user of it would: installs it with apt-get into a clean
# Debian 12 (bookworm) made with debootstrap, then starts the configurator from its menu
# entry's command line with --demo on an Xvfb display and waits for its main window.
# Usage (as root, with a Debian mirror reachable):
#   tools/check-deb.sh build/run/klv05-konfig_*.deb [WORKDIR]
# WORKDIR (default /var/tmp/klv05-deb12) keeps a tarball of the clean system between runs.
set -euo pipefail
deb=$(realpath "$1")
work=${2:-/var/tmp/klv05-deb12}
root="$work/root"
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
for tool in debootstrap Xvfb xwininfo; do
  command -v "$tool" >/dev/null || { echo "check-deb: $tool is needed (apt-get install debootstrap xvfb x11-utils)" >&2; exit 2; }
done

mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}" 2>/dev/null || true; done
  [[ -n "${xvfb:-}" ]] && kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
bind() { mkdir -p "$2" && mount --bind "$1" "$2" && mounted+=("$2"); }

mkdir -p "$work"
if [[ ! -f "$work/clean.tar" ]]; then
  rm -rf "$root"
  debootstrap --variant=minbase bookworm "$root" "$mirror"
  tar -C "$root" -cf "$work/clean.tar" .
fi
rm -rf "$root" && mkdir -p "$root" && tar -C "$root" -xf "$work/clean.tar"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
bind /dev "$root/dev"
bind /dev/pts "$root/dev/pts"
cp "$deb" "$root/tmp/"
chroot "$root" apt-get update -q
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "/tmp/$(basename "$deb")"

exec_line=$(chroot "$root" sed -n 's/^Exec=//p' /usr/share/applications/KLV05_Konfig.desktop)
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1400x900x24 >/dev/null 2>&1 & xvfb=$!
sleep 1
bind /tmp/.X11-unix "$root/tmp/.X11-unix"
chroot "$root" env -i HOME=/root PATH=/usr/bin:/bin DISPLAY="$display" \
  sh -c "cd /root && exec $exec_line --demo" > "$work/run.log" 2>&1 & app=$!
for _ in $(seq 1 20); do
  if DISPLAY=$display xwininfo -root -tree | grep -q '"KLV05_Konfig v.* - moduł demonstracyjny'; then
    echo "check-deb: \"$exec_line --demo\" shows its main window on the demo module"
    kill "$app"; wait "$app" 2>/dev/null || true
    exit 0
  fi
  sleep 1
done
echo "check-deb: no main window within 20 s; the program said:" >&2
cat "$work/run.log" >&2
exit 1

#!/usr/bin/env bash
# Makes the Debian package of a build with cpack, as tools/package.sh does, and looks into it.
# Usage: deb_package_test.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=$1
out=$2
fail() { echo "FAILED: $*" >&2; exit 1; }

rm -rf "$out" && mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log" >&2; fail "cpack"; }
debs=("$out"/klv05-konfig_*_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "no klv05-konfig_<version>_<arch>.deb in $out"
deb=${debs[0]}

arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -dumpmachine)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/KLV05_Konfig ./usr/bin/klv05ctl ./usr/libexec/klv05-konfig/QVUpdateFinalExe \
         ./usr/share/applications/KLV05_Konfig.desktop \
         ./usr/share/icons/hicolor/scalable/apps/KLV05_Konfig.svg \
         "./usr/lib/$arch/wireshark/plugins/adris.lua"; do
  grep -qxF "$f" <<<"$contents" || fail "the package lacks $f"
done
# Nothing of the build or the tests comes along.
if grep -E 'test|fake|sim|bench|\.a$|\.h$' <<<"$contents"; then fail "the package holds files it should not"; fi

# Dependencies found by dpkg-shlibdeps from what the programs link, with versions.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6core6 libqt6gui6 libqt6widgets6 libcurl4 libsodium23 libarchive13 zlib1g libc6; do
  grep -qE "(^|, )$lib \(>= [^)]+\)" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
[[ $(dpkg-deb -f "$deb" Package) == klv05-konfig ]] || fail "package name"

# The menu entry starts a program of the package, and the programs run from its folders.
dpkg-deb -x "$deb" "$out/root"
exec_line=$(sed -n 's/^Exec=//p' "$out/root/usr/share/applications/KLV05_Konfig.desktop")
[[ -x "$out/root/usr/bin/${exec_line%% *}" ]] || fail "the menu entry's command \"$exec_line\" is not in /usr/bin"
frame=$("$out/root/usr/bin/klv05ctl" frame 05 F5 00)
[[ $frame == "05 F5 01 00 FB" ]] || fail "the packaged klv05ctl printed \"$frame\""
[[ $(stat -c %a "$out/root/usr/bin/KLV05_Konfig") == 755 ]] || fail "KLV05_Konfig is not mode 755"
echo "package ${deb##*/}: $(wc -l <<<"$contents") entries; Depends: $depends"

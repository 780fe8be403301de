#!/usr/bin/env bash
# Tests the installer silently under Wine, against fake player folders (a
# folder with a Plugins folder), in a prefix of its own:
#   packaging/win32/test-installer.sh WINE PREFIX INSTALLER DLL
# /D= names the folder; without it the player's registry entry is found; a
# folder without Plugins is refused; the DLL lands byte for byte with its
# uninstaller and uninstall entry; the uninstaller removes both, keeps the
# settings key unless given /REMOVESETTINGS, and removes it with it.
# Exit status 125: Wine cannot start.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
wine=$1
prefix=$(realpath -m "$2")
installer=$(realpath "$3")
dll=$(realpath "$4")
run() { "$root/scripts/wine-run.sh" "$wine" "$prefix" "$@"; }
fail() {
  echo "FAIL: $*"
  exit 1
}
export WINEPREFIX=$prefix WINEDEBUG=-all
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
settle() { "$wineserver" -w; }  # the uninstaller runs on from a copy of itself
has_key() { run reg query "$1" >/dev/null 2>&1; }

rm -rf "$prefix" "$prefix.lock" "$prefix.log"
run cmd /c exit 0
status=$?
[ "$status" = 0 ] || exit "$status"
c=$prefix/drive_c
settings='HKCU\SOFTWARE\Tamberlin\Sonavel'
entry='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Sonavel'

echo "-- /D= names the player's folder"
mkdir -p "$c/Players/One/Plugins"
run "$installer" /S '/D=C:\Players\One' || fail "the installer failed ($?)"
settle
cmp -s "$dll" "$c/Players/One/Plugins/out_sonavel.dll" || fail "out_sonavel.dll did not land in C:\\Players\\One\\Plugins"
[ -f "$c/Players/One/Plugins/uninstall_sonavel.exe" ] || fail "no uninstaller beside the DLL"
run reg query "$entry" /v UninstallString | grep -qF 'C:\Players\One\Plugins\uninstall_sonavel.exe' ||
  fail "no uninstall entry for C:\\Players\\One"

echo "-- the player's registry entry names its folder"
mkdir -p "$c/Players/Two/Plugins"
run reg add 'HKCU\Software\Winamp' /ve /d 'C:\Players\Two' /f >/dev/null || fail "reg add"
run "$installer" /S || fail "the installer failed ($?)"
settle
cmp -s "$dll" "$c/Players/Two/Plugins/out_sonavel.dll" || fail "out_sonavel.dll did not land in the registered player's folder"

echo "-- a folder without Plugins is refused"
mkdir -p "$c/Players/None"
run "$installer" /S '/D=C:\Players\None' && fail "the installer succeeded without a player"
settle
[ -e "$c/Players/None/Plugins" ] && fail "the installer wrote into a folder without a player"

echo "-- the uninstaller removes the DLL and keeps the settings"
run reg add "$settings" /v Mode /t REG_DWORD /d 3 /f >/dev/null || fail "reg add"
run "$c/Players/Two/Plugins/uninstall_sonavel.exe" /S || fail "the uninstaller failed ($?)"
settle
[ -e "$c/Players/Two/Plugins/out_sonavel.dll" ] && fail "the uninstaller left out_sonavel.dll"
[ -e "$c/Players/Two/Plugins/uninstall_sonavel.exe" ] && fail "the uninstaller left itself"
[ -d "$c/Players/Two/Plugins" ] || fail "the uninstaller removed the player's Plugins folder"
has_key "$entry" && fail "the uninstall entry stayed"
has_key "$settings" || fail "the settings went without being asked for"

echo "-- /REMOVESETTINGS removes the settings too"
run "$c/Players/One/Plugins/uninstall_sonavel.exe" /S /REMOVESETTINGS || fail "the uninstaller failed ($?)"
settle
[ -e "$c/Players/One/Plugins/out_sonavel.dll" ] && fail "the uninstaller left out_sonavel.dll"
has_key "$settings" && fail "the settings key stayed"
echo "installer: all cases passed"

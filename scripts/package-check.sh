#!/usr/bin/env bash
# Installs the built package the way a user would, starts the installed program as an
# ordinary user under Xvfb, checks that it made its database in that user's data folder
# and shows "新建-Korvale", validates the installed files and removes the package again.
# Runs as root (CI); `scripts/korvale.sh package` must have built the .deb first.
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(ls korvale_*.deb)
app_id=invalid.korvale.Korvale
user=korvale-check

cleanup() {
  if [[ -n "${program_pid:-}" ]]; then kill "$program_pid" 2>/dev/null || true; fi
  if id "$user" >/dev/null 2>&1; then userdel -r "$user" 2>/dev/null || true; fi
  if dpkg-query -W -f='${Status}' korvale 2>/dev/null | grep -q 'install ok installed'; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y korvale >/dev/null
  fi
}
trap cleanup EXIT
cleanup

echo "== lintian"
lintian --fail-on error "$deb"

echo "== install $deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y "./$deb" </dev/null
test -x /usr/bin/korvale
# The sound module, where the installed program looks for it, with every library it needs.
module=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/korvale/korvale-sound.so
test -f "$module"
! ldd "$module" | grep -q 'not found'
desktop-file-validate "/usr/share/applications/$app_id.desktop"
appstreamcli validate --no-net "/usr/share/metainfo/$app_id.metainfo.xml"

echo "== start the installed program as $user"
useradd --create-home --shell /bin/bash "$user"
home=$(getent passwd "$user" | cut -d: -f6)
result=$(mktemp)
chmod 666 "$result"
# Inside Xvfb: start the program, wait for its window, read the window's title.
runuser -u "$user" -- env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 RESULT="$result" \
  xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    /usr/bin/korvale >"$HOME/korvale.log" 2>&1 &
    pid=$!
    title=""
    for _ in $(seq 300); do
      for window in $(xdotool search --pid "$pid" 2>/dev/null); do
        title=$(xprop -id "$window" _NET_WM_NAME 2>/dev/null | sed -n "s/^_NET_WM_NAME(UTF8_STRING) = \"\(.*\)\"$/\1/p")
        [[ -n "$title" ]] && break
      done
      [[ -n "$title" && -f "$HOME/.local/share/korvale/lzvt.mdb" ]] && break
      sleep 0.1
    done
    echo "$title" >"$RESULT"
    kill "$pid"
    wait "$pid" || true
  '
title=$(cat "$result")
rm -f "$result"
echo "window title: $title"
test "$title" = "新建-Korvale"
test -s "$home/.local/share/korvale/lzvt.mdb"
test -d "$home/.local/share/korvale/mp3"
test ! -e /usr/bin/lzvt.mdb

echo "== remove"
userdel -r "$user" 2>/dev/null || true
DEBIAN_FRONTEND=noninteractive apt-get remove -y korvale </dev/null
test ! -e /usr/bin/korvale
echo "package check passed"

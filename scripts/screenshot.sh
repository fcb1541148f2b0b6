#!/usr/bin/env bash
# Takes the README's picture of the main window: runs the built program under a virtual
# display with KORVALE_SCREENSHOT set, which adds a few rows, saves the window and ends.
#   scripts/screenshot.sh [build folder]    (default: build; writes docs/screenshot.png)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
program=$build/bin/korvale
if [[ ! -x $program ]]; then
  echo "screenshot: $program is not built; build the korvale target first" >&2
  exit 1
fi
mkdir -p docs
KORVALE_SCREENSHOT=$PWD/docs/screenshot.png \
  xvfb-run -a -s "-screen 0 1280x800x24" "$program"
echo "wrote docs/screenshot.png"

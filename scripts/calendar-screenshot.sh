#!/usr/bin/env bash
# Takes the README's picture of the calendar window: copies the built program into a
# temporary folder, stores a few sample calendar lines in its lzvt.mdb, and runs it under a
# virtual display with KORVALE_CALENDAR_SCREENSHOT set.
#   scripts/calendar-screenshot.sh [build folder]   (default: build; writes docs/calendar.png)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
program=$build/bin/korvale
if [[ ! -x $program ]]; then
  echo "calendar-screenshot: $program is not built; build the korvale target first" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/korvale"
cp -r "$build/bin/mp3" "$work/mp3"
# The first run creates the store with its tables.
KORVALE_SCREENSHOT=$work/first.png xvfb-run -a -s "-screen 0 1280x800x24" "$work/korvale" >/dev/null 2>&1 || true
year=$(date +%Y)
month=$(date +%m)
sqlite3 "$work/lzvt.mdb" <<SQL
INSERT INTO lingshengzu (lingshengzu) VALUES ('夏季'), ('冬季');
UPDATE pingshizuoxi SET lingshengzu = '冬季';
INSERT INTO xiaoli (leibie, kaishi, jieshu, xingqi, lingshengzu, beizhu) VALUES
  (2, '$year-05-01', '$year-09-30', 1, '夏季', '夏季作息'),
  (0, '$year-$month-03', '$year-$month-05', 1, '', '运动会'),
  (1, '$year-$month-07', '$year-$month-07', 1, '', '补周一的课'),
  (0, '$year-$month-24', '$year-$month-24', 1, '', '期末考试');
SQL
mkdir -p docs
KORVALE_CALENDAR_SCREENSHOT=$PWD/docs/calendar.png \
  xvfb-run -a -s "-screen 0 1280x800x24" "$work/korvale"
echo "wrote docs/calendar.png"

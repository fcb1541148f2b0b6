#!/usr/bin/env bash
# Refuses a Qt Widgets or Qt Gui include in the sources of korvale_core. The Qt include
# root is on every target's path, so <QtWidgets/QWidget> or <QWidget> would otherwise
# compile there; the core must stay on Qt Core and Qt SQL.
set -euo pipefail
cd "$(dirname "$0")/.."

qt_headers=$(qtpaths6 --query QT_INSTALL_HEADERS 2>/dev/null || echo /usr/include/x86_64-linux-gnu/qt6)

# The core's files, as the CMake lists of every subsystem folder name them.
core_files() {
  for list in src/*/CMakeLists.txt; do
    dir=$(dirname "$list")
    awk '/target_sources\(/ { inside = ($0 ~ /target_sources\(korvale_core/) }
         inside { for (i = 1; i <= NF; ++i) if ($i ~ /\.(h|cpp)\)?$/) { f = $i; sub(/\)$/, "", f); print f } }
         /\)/ { inside = 0 }' "$list" | sed "s#^#$dir/#"
  done
}

status=0
while IFS= read -r file; do
  [[ -f "$file" ]] || continue
  while IFS= read -r line; do
    header=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<([^>]+)>.*/\1/' <<<"$line")
    module=""
    case "$header" in
      QtWidgets/* | QtGui/*) module=${header%%/*} ;;
      */*) ;;
      *)
        if [[ ! -e "$qt_headers/QtCore/$header" && ! -e "$qt_headers/QtSql/$header" ]]; then
          for candidate in QtWidgets QtGui; do
            if [[ -e "$qt_headers/$candidate/$header" ]]; then
              module=$candidate
              break
            fi
          done
        fi
        ;;
    esac
    if [[ -n "$module" ]]; then
      echo "$file: <$header> is $module; korvale_core uses Qt Core and Qt SQL only" >&2
      status=1
    fi
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' "$file" || true)
done < <(core_files)

if [[ $status -eq 0 ]]; then
  echo "check-layers: the core includes no Qt Widgets or Qt Gui header"
fi
exit $status

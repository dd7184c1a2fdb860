#!/usr/bin/env bash
# The French translation sources (translations/*_fr.ts) and the code they
# translate.
#
#   scripts/update-translations.sh          re-reads the sources with lupdate,
#                                           rewrites the .ts files, and lists
#                                           the texts still to translate
#   scripts/update-translations.sh --check  changes nothing; fails when a .ts
#                                           file no longer matches the sources
#                                           (run this script without --check)
#                                           or holds a text without a proper
#                                           French translation
#
# Texts are kept without source locations, so moving code changes no .ts file.
# lupdate comes from $LUPDATE, the PATH or Qt's tool folder (qt6-l10n-tools).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

CHECK=0
case "${1:-}" in
  --check) CHECK=1 ;;
  "") ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

LANGUAGE=fr

# One translation catalogue per binary: name, source folders, include folders
# (so that lupdate knows the classes the sources qualify their methods with).
CATALOGUES=(
  "KestroHost|kestrohost|kestrohost kestro tavrix kestro/sdk"
  "Kestro|kestro/ui|kestro tavrix kestro/sdk"
  "Tavrix|tavrix|tavrix"
  "Txm_Demo|demo/txm_demo|demo/txm_demo kestro tavrix kestro/sdk"
)

find_lupdate() {
  if [ -n "${LUPDATE:-}" ]; then
    echo "$LUPDATE"
    return
  fi
  if command -v lupdate >/dev/null 2>&1 && lupdate -version 2>/dev/null | grep -q "version 6"; then
    command -v lupdate
    return
  fi
  local bins
  bins=$( (qtpaths6 --query QT_HOST_BINS || /usr/lib/qt6/bin/qtpaths --query QT_HOST_BINS) 2>/dev/null || true)
  for candidate in "$bins/lupdate" /usr/lib/qt6/bin/lupdate /usr/lib/qt6/libexec/lupdate; do
    if [ -x "$candidate" ]; then
      echo "$candidate"
      return
    fi
  done
  echo "lupdate (Qt 6) not found: install qt6-l10n-tools or set LUPDATE" >&2
  exit 2
}
LUPDATE_BIN=$(find_lupdate)

# Runs lupdate for one catalogue into the given .ts file.
run_lupdate() {
  local sources=$1 includes=$2 ts=$3
  local args=()
  for include in $includes; do
    args+=(-I "$ROOT/$include")
  done
  # lupdate reports unknown classes and the like on standard error; keep
  # them visible, drop its progress lines.
  "$LUPDATE_BIN" -silent -no-obsolete -locations none -source-language en -target-language "$LANGUAGE" \
    "${args[@]}" $(for s in $sources; do echo "$ROOT/$s"; done) -ts "$ts" 2>&1 |
    grep -v -E "^(Scanning directory|Updating|    Found)" >&2 || true
}

TS_FILES=()
if [ "$CHECK" -eq 0 ]; then
  mkdir -p translations
  for entry in "${CATALOGUES[@]}"; do
    IFS='|' read -r name sources includes <<<"$entry"
    ts="translations/${name}_${LANGUAGE}.ts"
    run_lupdate "$sources" "$includes" "$ROOT/$ts"
    TS_FILES+=("$ts")
  done
  # Lists what is left to translate; not a failure here.
  python3 scripts/translation-report.py "${TS_FILES[@]}" || true
  exit 0
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
status=0
for entry in "${CATALOGUES[@]}"; do
  IFS='|' read -r name sources includes <<<"$entry"
  ts="translations/${name}_${LANGUAGE}.ts"
  TS_FILES+=("$ts")
  if [ ! -f "$ts" ]; then
    echo "$ts: missing (run scripts/update-translations.sh)"
    status=1
    continue
  fi
  cp "$ts" "$WORK/${name}_${LANGUAGE}.ts"
  run_lupdate "$sources" "$includes" "$WORK/${name}_${LANGUAGE}.ts"
  if ! cmp -s "$ts" "$WORK/${name}_${LANGUAGE}.ts"; then
    echo "$ts: does not match the sources any more (run scripts/update-translations.sh):"
    python3 scripts/translation-report.py --compare "$ts" "$WORK/${name}_${LANGUAGE}.ts" || true
    status=1
  fi
done
if ! python3 scripts/translation-report.py "${TS_FILES[@]}"; then
  status=1
fi
if [ "$status" -eq 0 ]; then
  echo "translations: every text has its French translation"
fi
exit "$status"

#!/usr/bin/env bash
# The man page renders without a warning (man --warnings, groff -ww) and names exactly the options
# --help names: every option of one is in the other.
#   tests/man_page_test.sh FRACTICON MAN_PAGE
set -euo pipefail
fracticon=$1 page=$2
command -v man >/dev/null || { echo "man (man-db) is not installed"; exit 1; }
warnings=$(mktemp)
trap 'rm -f "$warnings"' EXIT
rendered=$(MANWIDTH=100 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>"$warnings" | sed 's/.\x08//g')
if [[ -s $warnings ]]; then
  echo "man --warnings says:"
  cat "$warnings"
  exit 1
fi
[[ -n $rendered ]] || { echo "the page rendered as nothing"; exit 1; }
for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' ENVIRONMENT FILES EXAMPLES 'SEE ALSO'; do
  grep -qx "$section" <<<"$rendered" || { echo "no $section section"; exit 1; }
done

# The options each lists: --help's in its first column, the page's as the tags of its OPTIONS
# section (the lines indented once, below the heading and before the next one).
help_options=$("$fracticon" --help | grep -E '^  -' | grep -oE -- '--[a-z][a-z-]*' | sort -u)
page_options=$(awk '/^OPTIONS$/ { on = 1; next } /^[A-Z]/ { on = 0 } on && /^       -/' \
  <<<"$rendered" | grep -oE -- '--[a-z][a-z-]*' | sort -u)
[[ -n $help_options && -n $page_options ]] || { echo "no options found"; exit 1; }
if [[ $help_options != "$page_options" ]]; then
  echo "--help and the man page name different options (< --help only, > the page only):"
  diff <(echo "$help_options") <(echo "$page_options") | grep '^[<>]'
  exit 1
fi
echo "the page renders cleanly and names the $(wc -l <<<"$help_options") options of --help"

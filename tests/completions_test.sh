#!/usr/bin/env bash
# The shell completions: bash's, sourced and called as bash calls it, completes every option of
# --help, the values of those that take a fixed few, and file names after --record; zsh's and
# fish's are read by their shells (and fish's asked, where fish is installed).
#   tests/completions_test.sh FRACTICON COMPLETIONS_DIR
set -uo pipefail
fracticon=$(realpath "$1") dir=$(realpath "$2")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# shellcheck source=/dev/null
source "$dir/fracticon.bash" || fail "bash cannot source it"
[[ $(complete -p fracticon 2>/dev/null) == *"-F _fracticon"* ]] || fail "bash: no completion for fracticon"

# complete WORDS...: what _fracticon offers for the last word, one a line, sorted.
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _fracticon fracticon "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

help_options=$("$fracticon" --help | grep -E '^  -' | grep -oE -- '--[a-z][a-z-]*' | sort -u)
[[ -n $help_options ]] || fail "--help named no options"
offered=$(complete_words fracticon --)
[[ $offered == "$help_options" ]] ||
  fail "bash: the options offered are not --help's: $(diff <(echo "$help_options") <(echo "$offered") | grep '^[<>]' | tr '\n' ' ')"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/frames"
touch "$scratch/fractal.gif" "$scratch/other.rgba"
cd "$scratch" || exit 1
check() {  # check EXPECTED WORDS...
  local expected=$1 got
  shift
  got=$(complete_words "$@" | paste -sd' ')
  [[ $got == "$expected" ]] || fail "bash: '$*' offered '$got', not '$expected'"
}
check '--tray --tray-fps' fracticon --tr
check '--no-tray' fracticon --fps 5 --no
check 'off on' fracticon --autostart ''
check 'off' fracticon --autostart of
check '16 24bit 256 8' fracticon --terminal --colors ''
check 'fractal.gif frames' fracticon --record f
check 'other.rgba' fracticon --record o
check '- fractal.gif frames other.rgba' fracticon --record ''
check '' fracticon --record x.gif --frames ''

if command -v zsh >/dev/null; then
  zsh -n "$dir/_fracticon" || fail "zsh cannot read _fracticon"
  zsh -fc "fpath=($(printf %q "$dir") \$fpath); autoload -Uz compinit && compinit -u -d $scratch/zcompdump && autoload -Uz _fracticon && (( \${+functions[_fracticon]} ))" ||
    fail "zsh does not load _fracticon from the fpath"
else
  echo "zsh is not installed: its completion is not read"
fi
if command -v fish >/dev/null; then
  fish --no-execute "$dir/fracticon.fish" || fail "fish cannot read fracticon.fish"
  fish_offers() { fish -c "source $(printf %q "$dir/fracticon.fish"); complete -C$(printf %q "$1")" | cut -f1 | sort | paste -sd' '; }
  [[ $(fish_offers 'fracticon --autostart ') == 'off on' ]] || fail "fish: --autostart offers '$(fish_offers 'fracticon --autostart ')'"
  [[ $(fish_offers 'fracticon --record fr') == 'fractal.gif frames/' ]] || fail "fish: --record offers '$(fish_offers 'fracticon --record fr')'"
  fish_options=$(fish -c "source $(printf %q "$dir/fracticon.fish"); complete -C'fracticon --'" | cut -f1 | sort -u)
  [[ $fish_options == "$help_options" ]] || fail "fish: the options offered are not --help's"
else
  echo "fish is not installed: its completion is not read"
fi
((failures == 0)) && echo "the completions offer what they should"
((failures == 0))

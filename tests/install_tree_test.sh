#!/usr/bin/env bash
# `cmake --install BUILD --strip` into a scratch prefix gives the program (stripped: no debugging
# sections left), its compressed man page, the three completions and the GNOME Shell extension's
# files, at their GNUInstallDirs places, and nothing else.
#   tests/install_tree_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" --strip >/dev/null
expected=$({
  printf '%s\n' bin/fracticon share/man/man1/fracticon.1.gz \
    share/bash-completion/completions/fracticon share/zsh/vendor-completions/_fracticon \
    share/fish/vendor_completions.d/fracticon.fish
  cd "$source/extensions/gnome" && find . -name '*.js' -o -name metadata.json |
    sed 's|^\./|share/gnome-shell/extensions/live-icon@fracticon/|'
} | sort)
got=$(cd "$prefix" && find . -type f -printf '%P\n' | sort)
if [[ $got != "$expected" ]]; then
  echo "the install tree is not what it should be (< missing, > more):"
  diff <(echo "$expected") <(echo "$got") | grep '^[<>]'
  exit 1
fi
if readelf -S "$prefix/bin/fracticon" | grep -qE '\.debug_|\.symtab'; then
  echo "the installed program is not stripped"
  exit 1
fi
"$prefix/bin/fracticon" --version >/dev/null
zcat "$prefix/share/man/man1/fracticon.1.gz" | grep -q '^\.SH OPTIONS' || { echo "the man page is not there"; exit 1; }
echo "installed: $(wc -l <<<"$got") files, the program stripped"

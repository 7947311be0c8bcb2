# shellcheck shell=bash
# Debian roots of their own, for the passes that build and test this tree on another Debian
# release or architecture; meant to be sourced after setup.sh, as root.
#
# A root lives outside the work tree, in $FRACTICON_DEBIAN_ROOTS (by default
# ${XDG_CACHE_HOME:-$HOME/.cache}/fracticon/roots), and is kept between runs. It is made anew when
# what it was made from changes (the release, its extra architecture, the package lists) or when
# its making was not finished. Nothing is ever mounted on it outside a mount namespace of its own,
# so removing it touches only its own files.

FRACTICON_DEBIAN_ROOTS=${FRACTICON_DEBIAN_ROOTS:-${XDG_CACHE_HOME:-$HOME/.cache}/fracticon/roots}

fracticon_fail() { echo "fracticon: $1" >&2; exit 1; }

# fracticon_root_key SUITE [EXTRA_ARCH]: what a root is made from, as one line.
fracticon_root_key() {
  local lists
  lists=$(cat "$FRACTICON_ROOT"/scripts/packages-{run,test}.txt | sha256sum | cut -d' ' -f1)
  echo "suite=$1 extra-architecture=${2:-none} package-lists=$lists"
}

# fracticon_make_root ROOT SUITE [EXTRA_ARCH]: a minimal Debian SUITE root for this machine's
# architecture at ROOT (and EXTRA_ARCH added to its dpkg), with the release's updates and security
# archives in its sources; kept when one made from the same is there.
fracticon_make_root() {
  local root=$1 suite=$2 extra_arch=${3-} key log=$1.log
  key=$(fracticon_root_key "$suite" "$extra_arch")
  if [[ -f $root/.fracticon-ready && $(<"$root/.fracticon-ready") == "$key" ]]; then
    return 0
  fi
  fracticon_install_missing debootstrap
  rm -rf --one-file-system "$root"
  mkdir -p "$(dirname "$root")"
  echo "fracticon: making a Debian $suite root in $root (log in $log)" >&2
  timeout 900 unshare --mount --propagation private \
    debootstrap --variant=minbase "$suite" "$root" >"$log" 2>&1 ||
    { tail -n 5 "$log" >&2; fracticon_fail "debootstrap could not make $root; the whole log is $log"; }
  rm -f "$root/etc/apt/sources.list"
  cat >"$root/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: http://deb.debian.org/debian
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: $suite-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  [[ -z $extra_arch ]] || chroot "$root" dpkg --add-architecture "$extra_arch"
  printf '%s\n' "$key" >"$root/.fracticon-ready"
}

# fracticon_copy_tree ROOT: this tree at ROOT/src/fracticon, its build folders and history left
# out; the build folders already there are kept, configured, and build every file again.
fracticon_copy_tree() {
  local src=$1/src/fracticon
  mkdir -p "$src"
  find "$src" -mindepth 1 -maxdepth 1 ! -name 'build*' -exec rm -rf {} +
  # Every file gets the time of the copy (-m): the build folder kept in the root may hold objects
  # newer than a file of this tree that another tree (a worktree, an older checkout) had
  # differently, and make goes by times alone.
  tar -C "$FRACTICON_ROOT" --exclude='./build*' --exclude=./.git --exclude=./out -c . |
    tar -C "$src" -x -m
}

# fracticon_in_root ROOT SCRIPT [ARGS...]: runs the bash SCRIPT (text) with ARGS in ROOT, made / of
# a mount and PID namespace of its own (pivot_root, not chroot: tests that make a mount namespace
# of their own need / to be a mount, and read each other's open files' paths through /proc as the
# same /). Its /proc belongs to the new PID namespace, so nothing started there outlives it; /dev
# is this machine's. The environment is as clean as continuous integration's: a standard PATH,
# HOME, CI and the proxy settings apt-get may need; no locale, display, bus or terminal.
fracticon_in_root() {
  local root=$1 script=$2 name
  shift 2
  local clean=(PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root)
  for name in CI http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
    if [[ -n ${!name:-} ]]; then clean+=("$name=${!name}"); fi
  done
  mkdir -p "$root/.host"
  # shellcheck disable=SC2016
  INSIDE=$script unshare --mount --pid --fork --propagation private -- bash -c '
    set -e
    root=$1
    shift
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    cd "$root"
    pivot_root . .host
    umount -l /.host
    cd /
    exec env -i "${@:2:$1}" bash -c "$INSIDE" inside "${@:$1+2}"
  ' unshare "$root" "${#clean[@]}" "${clean[@]}" "$@"
}

# shellcheck shell=bash
# Shared set-up for scripts/run, scripts/test and scripts/bench; meant to be sourced.
# Offers fracticon_install_packages run|test to install the missing Debian packages (and
# fracticon_install_missing NAME[:ARCH]... for named ones), and fracticon_build DIR TYPE
# [CMAKE_ARGS...] to configure and build with CMake.

FRACTICON_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# fracticon_install_packages run|test: installs whichever Debian packages are missing from
# scripts/packages-run.txt (building and running) and, for `test`, from scripts/packages-test.txt
# too (what only the tests and benchmarks need). Uses apt-get, through sudo when not root.
fracticon_install_packages() {
  local lists=("$FRACTICON_ROOT/scripts/packages-run.txt")
  case ${1-} in
    run) ;;
    test) lists+=("$FRACTICON_ROOT/scripts/packages-test.txt") ;;
    *) echo "fracticon_install_packages: say run or test, not '${1-}'" >&2; return 2 ;;
  esac
  local names wanted=()
  names=$(fracticon_listed_packages "$(fracticon_debian_release)" "${lists[@]}") || return 1
  mapfile -t wanted <<<"$names"
  fracticon_install_missing "${wanted[@]}"
}

# fracticon_debian_release: this machine's Debian release as a number (12, 13); 99 for one that
# has none yet (testing, unstable).
fracticon_debian_release() {
  local VERSION_ID=99
  # shellcheck disable=SC1091
  [[ -r /etc/os-release ]] && source /etc/os-release
  echo "${VERSION_ID%%.*}"
}

# fracticon_listed_packages RELEASE LIST...: the packages the lists name for that Debian release,
# one a line. A line is a package's name, alone or followed by `debian>=N` for a package that
# release N brought; `#` starts a comment line.
fracticon_listed_packages() {
  local release=$1 list name condition
  shift
  for list in "$@"; do
    [[ -r $list ]] || { echo "fracticon: cannot read the package list $list" >&2; return 1; }
    while read -r name condition; do
      [[ -z $name || $name == '#'* ]] && continue
      case $condition in
        "") ;;
        debian\>=*) ((release >= ${condition#debian>=})) || continue ;;
        *) echo "fracticon: $list: cannot read '$name $condition'" >&2; return 1 ;;
      esac
      echo "$name"
    done <"$list"
  done
}

# fracticon_package_installed NAME[:ARCH]: whether NAME is installed for ARCH (by default this
# machine's own architecture) or as an architecture-independent package. A bare
# `dpkg-query -W NAME` also answers for another architecture's copy on a multiarch machine, and a
# `NAME:ARCH` query fails for packages of architecture all, hence the check of both fields.
fracticon_package_installed() {
  local name=${1%%:*} arch
  if [[ $1 == *:* ]]; then arch=${1#*:}; else arch=$(dpkg --print-architecture); fi
  dpkg-query -W -f='${Status} ${Architecture}\n' "$name" 2>/dev/null |
    grep -q -x -e "install ok installed $arch" -e 'install ok installed all'
}

# fracticon_install_missing NAME[:ARCH]...: installs whichever of the named packages are missing,
# with apt-get, through sudo when not root.
fracticon_install_missing() {
  local missing=() p
  for p in "$@"; do
    fracticon_package_installed "$p" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "fracticon: need root or sudo to install: ${missing[*]}" >&2; return 1; }
    sudo=(sudo)
  fi
  echo "fracticon: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  # A mirror that stops answering fails the download after a minute instead of hanging.
  local apt=("${sudo[@]}" apt-get -o Acquire::http::Timeout=60 -o Acquire::Retries=2)
  "${apt[@]}" update -qq >/dev/null || { echo "fracticon: apt-get update failed" >&2; return 1; }
  "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
    { echo "fracticon: could not install ${missing[*]}" >&2; return 1; }
}

# fracticon_build DIR BUILD_TYPE [extra cmake arguments...]: configures and builds in DIR below the
# project, keeping the compiler's output in DIR/build.log and showing its end when the build fails.
fracticon_build() {
  local dir=$FRACTICON_ROOT/$1 type=$2
  shift 2
  mkdir -p "$dir"
  echo "fracticon: building in $dir (compiler output in $dir/build.log)" >&2
  if ! { cmake -S "$FRACTICON_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE="$type" "$@" &&
         cmake --build "$dir" -j"$(nproc)"; } >"$dir/build.log" 2>&1; then
    tail -n 40 "$dir/build.log" >&2
    echo "fracticon: the build in $dir failed; the whole log is $dir/build.log" >&2
    return 1
  fi
}

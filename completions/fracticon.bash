# shellcheck shell=bash
# bash completion for fracticon: its options, their values, and file names after --record.
# Installed as share/bash-completion/completions/fracticon, which bash-completion loads on first use.
_fracticon() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  local words=
  case $prev in
    --record)
      # A file name (a directory leads on to one); '-' for standard output.
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      [[ -z $cur || $cur == - ]] && COMPREPLY+=(-)
      return 0
      ;;
    --colors) words='24bit 256 16 8' ;;
    --autostart) words='on off' ;;
    --fps | --tray-fps) words='1 2 4 5 10 15 20 30 60' ;;
    --background) words='000000 ffffff' ;;
    --frames | --seconds | --start-tick) return 0 ;;  # a number of the user's own
    *)
      words='--help --version --terminal --colors --tray --no-tray --fps --tray-fps --record
        --frames --seconds --start-tick --background --autostart'
      ;;
  esac
  mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
}
complete -F _fracticon fracticon

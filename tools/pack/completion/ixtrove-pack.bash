# bash completion for ixtrove-pack                       -*- shell-script -*-

_ixtrove_pack() {
  local cur prev command i
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  command=
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -*) ;;
      *) command=${COMP_WORDS[i]}; break ;;
    esac
  done

  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W '-h --help --version' -- "$cur"))
    else
      COMPREPLY=($(compgen -W 'build list verify extract scramble unscramble' -- "$cur"))
    fi
    return
  fi

  case $prev in
    --stub)
      COMPREPLY=($(compgen -W 'windows' -- "$cur") $(compgen -f -- "$cur"))
      return ;;
    -o | --output)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
  esac

  local options
  case $command in
    build) options='-o --output --stub -h --help' ;;
    list) options='--offsets --json -h --help' ;;
    extract) options='--plain --force -h --help' ;;
    verify | scramble | unscramble) options='-h --help' ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  # The positional arguments: a manifest, an installer, a directory, files.
  local positional=0
  for ((i = i + 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -o | --output | --stub) ((i++)) ;;
      -*) ;;
      *) ((positional++)) ;;
    esac
  done
  if [[ $command == build && $positional -eq 0 ]]; then
    COMPREPLY=($(compgen -f -X '!*.toml' -- "$cur") $(compgen -d -- "$cur"))
  elif [[ $command == extract && $positional -eq 1 ]]; then
    COMPREPLY=($(compgen -d -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
} &&
  complete -o filenames -F _ixtrove_pack ixtrove-pack

# bash completion for kestrum-cli: its options, a folder after -o/--output, and elsewhere GIF
# files (*.gif in any case) and folders. Plain bash is enough: it needs neither extglob nor
# the bash-completion package, and works the same when that package is loaded.
_kestrum_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # bash splits "--jobs=4" at "=": the option is then the word before the "=".
  if [[ $cur == "=" ]]; then
    cur=""
  elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  COMPREPLY=()
  case $prev in
    -o | --output)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
      ;;
    -j | --jobs)
      mapfile -t COMPREPLY < <(compgen -W "1 2 4 8 16" -- "$cur")
      return
      ;;
    --max-memory)
      mapfile -t COMPREPLY < <(compgen -W "256M 512M 1G 2G 4G" -- "$cur")
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "-o --output= -j --jobs= --max-memory= -O --optimize
      --ping-pong --keep-timing -q --quiet -h --help --version --" -- "$cur")
    # "--output=" and the like take their value in the same word: no space after them.
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    return
  fi
  compopt -o filenames 2>/dev/null
  local name
  while IFS= read -r name; do
    [[ $name == *.[gG][iI][fF] && ! -d $name ]] && COMPREPLY+=("$name")
  done < <(compgen -f -- "$cur")
  mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -d -- "$cur")
}
complete -F _kestrum_cli kestrum-cli

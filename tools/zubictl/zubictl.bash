# bash completion for zubictl
_zubictl() {
  local cur prev words cword
  _init_completion 2>/dev/null || {
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  }
  local commands="list status introspect connections objects monitor rip-unit-id create attach shell help"
  local command="" i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --service) ((i++)) ;;
      -*) ;;
      *) command=${words[i]}; break ;;
    esac
  done
  if [[ $prev == --service ]]; then
    # The services of the runtime directory, as zubictl itself finds them.
    COMPREPLY=($(compgen -W "$("${words[0]}" list --names 2>/dev/null)" -- "$cur"))
    return
  fi
  if [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "$commands --service --version --help" -- "$cur"))
    return
  fi
  case $prev in
    --type) COMPREPLY=($(compgen -W "bw bw_mll bw_rl gray rgb cmyk bw_rl64 ycc" -- "$cur")); return ;;
    open|open-file) COMPREPLY=($(compgen -W "write read read_compressed update" -- "$cur")); return ;;
  esac
  case $command in
    create)
      COMPREPLY=($(compgen -W "--type --pixel-width --pixel-height --resolution-x --resolution-y --external-id
        --size --size-compressed --rip-unit-id --sensitive --thumbnail --json --help" -- "$cur")) ;;
    attach)
      if ((cword - i == 3)); then
        COMPREPLY=($(compgen -W "info compressed-info available open open-file create-thumbnail
          submit-thumbnail notify" -- "$cur"))
      else
        COMPREPLY=($(compgen -W "--json --help" -- "$cur"))
      fi ;;
    status) COMPREPLY=($(compgen -W "--calls --json --help" -- "$cur")) ;;
    monitor) COMPREPLY=($(compgen -W "--object --operation --count --json --help" -- "$cur")) ;;
    help) COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
    *) COMPREPLY=($(compgen -W "--json --help" -- "$cur")) ;;
  esac
}
complete -F _zubictl zubictl

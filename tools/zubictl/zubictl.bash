# bash completion for zubictl: the tool itself says what may follow the
# words typed so far (commands, options, their words, and after --service
# the services of the runtime directory).
_zubictl() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local IFS=$'\n'
  COMPREPLY=($(compgen -W "$("${COMP_WORDS[0]}" --complete "${COMP_WORDS[@]:1:COMP_CWORD-1}" 2>/dev/null)" \
    -- "$cur"))
}
complete -F _zubictl zubictl

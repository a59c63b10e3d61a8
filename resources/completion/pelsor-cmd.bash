# bash completion for pelsor-cmd: options, then the command names that `pelsor-cmd --help` lists.
_pelsor_cmd() {
  local current=${COMP_WORDS[COMP_CWORD]}
  local previous=${COMP_WORDS[COMP_CWORD-1]}
  local commands
  commands=$(pelsor-cmd --help 2>/dev/null | sed -n 's/^  \([a-z_]*\.[a-z_]*\).*/\1/p')
  if [ "$COMP_CWORD" -eq 1 ]; then
    COMPREPLY=($(compgen -W "--help --version --pretty help $commands" -- "$current"))
  elif [ "$previous" = "help" ] || [ "$previous" = "--pretty" ]; then
    COMPREPLY=($(compgen -W "$commands" -- "$current"))
  fi
}
complete -F _pelsor_cmd pelsor-cmd

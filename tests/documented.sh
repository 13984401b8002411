#!/usr/bin/env bash
# Every subcommand and option that `zephlog --help` lists has its entry in the manual page and is offered by the
# bash completion, so that neither falls behind the command; the completion offers values as people type them;
# the README's examples use only subcommands and options the command has. Arguments: the docs directory, then the
# command (after an emulator, if any).
set -euo pipefail
docs=$1; shift
zephlog=("$@")
man_page=$docs/zephlog.1.scd completion=$docs/zephlog.bash readme=$docs/../README.md
missing=()

options_of() {  # the -x and --long names in the option lines of a help text
  sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n'
}
help_of() {  # the help of the given subcommand; check, a monitoring plugin, ends it with status 3 as plugins do
  "${zephlog[@]}" "$@" --help 2>/dev/null || [ $? -eq 3 ]
}
offered() {  # what the completion offers after the given words, as bash alone runs it (no bash-completion)
  bash --norc --noprofile -c '
    source "$1"; shift
    COMP_WORDS=(zephlog "$@"); COMP_CWORD=$#; COMPREPLY=()
    _zephlog
    printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
}
check_options() {  # subcommand words (none for the command itself)
  local option offers
  offers=$(offered "$@" -)
  for option in $(help_of "$@" | options_of); do
    grep -qE -- "^(\*-[a-zA-Z]\*, )?\*$option\*" "$man_page" || missing+=("zephlog.1: zephlog $* $option")
    grep -qxF -- "$option" <<<"$offers" || missing+=("completion: zephlog $* $option")
  done
}
check_readme() {  # each "zephlog SUBCOMMAND ... -x" of the README's examples, against that subcommand's --help
  local line words word known
  while read -r line; do
    read -r -a words <<<"${line#*zephlog }"
    known=$(help_of "${words[0]}" | options_of) ||
      { missing+=("README: 'zephlog ${words[0]}' is no subcommand"); continue; }
    for word in "${words[@]:1}"; do
      [[ $word == -* && $word != - ]] || continue
      grep -qxF -- "${word%%=*}" <<<"$known" || missing+=("README: zephlog ${words[0]} has no option $word")
    done
  done < <(grep -oE '(^\$ |\| |`)zephlog [a-z]+[^`|]*' "$readme" | sed 's/^[$|`] *//')
}
check_values() {  # the words typed, then the values the completion must offer for the last one
  local words=() value offers
  while [ "$1" != -- ]; do words+=("$1"); shift; done
  shift
  offers=$(offered "${words[@]}")
  for value in "$@"; do
    grep -qxF -- "$value" <<<"$offers" || missing+=("completion: zephlog ${words[*]} does not offer $value")
  done
}

check_options
subcommands=$("${zephlog[@]}" --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
[ -n "$subcommands" ] || { echo "no subcommands in zephlog --help"; exit 1; }
commands_offered=$(offered "")
for subcommand in $subcommands; do
  grep -q "^\*$subcommand\*" "$man_page" || missing+=("zephlog.1: the command $subcommand")
  grep -qx "$subcommand" <<<"$commands_offered" || missing+=("completion: the command $subcommand")
  check_options "$subcommand"
done

check_readme
check_values show -p e -- error emerg err
check_values show -t w -- warning
check_values log w -- warning
check_values log 2 -- 2
check_values show --output=j -- --output=json
check_values stats --by=h -- --by=hour
check_values show --priority = cr -- crit
check_values show -n a -- all
check_values show "$docs/zephlog.1.s" -- "$docs/zephlog.1.scd"
check_values follow --catalog "$docs/zephlog.b" -- "$docs/zephlog.bash"

if [ ${#missing[@]} -gt 0 ]; then
  printf 'not documented: %s\n' "${missing[@]}"
  exit 1
fi
echo "documented: ok"

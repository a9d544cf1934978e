# Types each command line read from standard input into an interactive
# zsh on a terminal of its own (zpty), where compinit has found the
# completion functions in DIR on $fpath, presses TAB, and prints on one
# line what the completion offered, sorted, a directory without its '/'.
# What is offered is what each compadd call adds, caught as it passes.
#
# usage: zsh -f completion_zpty.zsh DIR
zmodload zsh/zpty || exit 1
export LC_ALL=C
dir=$1
offered=$(mktemp) || exit 1
trap 'rm -f $offered; zpty -d shell 2>/dev/null' EXIT

zpty shell zsh -f -i
zpty -w shell "PS1= PS2= RPS1=; unsetopt zle_bracketed_paste; setopt interactive_comments
fpath=(${(q)dir} \$fpath); autoload -Uz compinit; compinit -u -D
unsetopt auto_list list_ambiguous list_beep beep; LISTMAX=0
offered=${(q)offered}"
# Each match a compadd adds, with what goes before it, into $offered;
# the calls that only ask what would match (_files' own) pass. TAB
# completes, then says so.
zpty -w shell '
compadd() {
  if (( ${@[(I)-[OAD]*]} )); then
    builtin compadd "$@"
    return
  fi
  local -a hits
  local before= i
  builtin compadd -A hits "$@"
  for (( i = 1; i < $#; i++ )); do
    [[ ${@[i]} == -- ]] && break
    [[ ${@[i]} == -[Pp] ]] && before+=${@[i+1]}
  done
  for i in $hits; do print -r -- "$IPREFIX$before$i" >>$offered; done
  builtin compadd "$@"
}
complete-and-say() { zle complete-word; print -n "\n<do""ne>\n"; }
zle -N complete-and-say
bindkey "^I" complete-and-say
bindkey "^U" kill-whole-line
print "<rea""dy>"'

# Reads the terminal up to a line that holds `mark`.
read_to() {
  local line
  while zpty -r shell line; do
    [[ $line == *$1* ]] && return 0
  done
  return 1
}

read_to '<ready>' || exit 1
while IFS= read -r line; do
  : >$offered
  zpty -w -n shell $'\C-u'"$line"$'\t'
  read_to '<done>' || exit 1
  print -r -- ${(j: :)${(ou)${(f)"$(<$offered)"}%/}}
done

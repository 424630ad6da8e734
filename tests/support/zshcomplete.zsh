# Completes a line in a real interactive zsh, as a user pressing Tab would, and
# prints the matches offered, sorted, on one line.
#   zsh -f zshcomplete.zsh FOLDER LINE SCRATCH
# FOLDER holds the completion function; LINE is what was typed; SCRATCH is a
# file name for this run's notes. The shell runs on a pseudo-terminal (zpty),
# with compadd wrapped to write down each match it adds.
zmodload zsh/zpty || exit 3
folder=$1 line=$2 out=$3
wait_for() { # a file, for up to a minute
  local i
  for i in {1..600}; do [[ -e $1 ]] && return 0; sleep 0.1; done
  return 1
}
zpty shell zsh -f -i || exit 4
zpty -w shell "PS1=''; fpath=(${(q)folder} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w shell "compadd() { if (( \${@[(I)-[OAD]]} )); then builtin compadd \"\$@\"; return; fi;" \
  "local -a hits; builtin compadd -A hits \"\$@\"; print -rl -- \$hits >> ${(q)out}; builtin compadd \"\$@\"; }"
zpty -w shell "print ready > ${(q)out}.ready"
wait_for $out.ready || exit 5
# Tab, then (once the completion is over: the line editor takes its input in
# order) a cleared line and a command that says so.
zpty -w -n shell "$line"$'\t'
zpty -w -n shell $'\C-e\C-u'
zpty -w shell "print done > ${(q)out}.done"
wait_for $out.done || exit 6
zpty -d shell
[[ -e $out ]] && sort -u $out | tr '\n' ' '
exit 0

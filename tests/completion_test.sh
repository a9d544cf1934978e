#!/usr/bin/env bash
# The bash completion of every program (completion/), as bash-completion
# loads it, against a table of command lines: what each offers, and
# whether a space follows. Skipped (77) where bash-completion is absent.
#
# usage: completion_test.sh COMPLETION_DIR PROGRAM...
# The completion of each PROGRAM must be in COMPLETION_DIR; the lines of
# the others are left out (an installed tree holds the completion of the
# programs it holds).
set -u
bash_completion=/usr/share/bash-completion/bash_completion
if [ ! -r "$bash_completion" ]; then
  echo "bash-completion is not installed ($bash_completion)"
  exit 77
fi
dir=$(cd "$1" && pwd) || exit 1
# shellcheck source=/dev/null
. "$bash_completion"
shift
programs=("$@")
for p in "${programs[@]}"; do
  if [[ ! -f $dir/$p ]]; then
    echo "$dir holds no completion for $p"
    exit 1
  fi
  # shellcheck source=/dev/null
  . "$dir/$p"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
touch sp.dat other.dat
mkdir sub

# compopt works only inside a completion that readline began: note what
# the function asks for instead.
compopt() {
  [[ $* == *"-o nospace"* ]] && nospace=yes
  return 0
}

# Runs the completion of LINE, the cursor at its end, and prints what it
# offers, sorted on one line, with " (no space)" if it asks for none.
# The words are split as bash splits them: at blanks, and at each run of
# the word-break characters that matter here ('=' and ':').
offered() {
  local line=$1 rest word
  COMP_WORDS=()
  rest=$line
  while [[ -n $rest ]]; do
    if [[ $rest =~ ^[[:blank:]]+(.*)$ ]]; then
      rest=${BASH_REMATCH[1]}
    elif [[ $rest =~ ^([=:]+)(.*)$ || $rest =~ ^([^[:blank:]=:]+)(.*)$ ]]; then
      COMP_WORDS+=("${BASH_REMATCH[1]}")
      rest=${BASH_REMATCH[2]}
    fi
  done
  [[ $line == *[[:blank:]] ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  nospace=no
  local function
  function=$(complete -p "${COMP_WORDS[0]}" | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
  word=${COMP_WORDS[COMP_CWORD]}
  "$function" "${COMP_WORDS[0]}" "$word" "${COMP_WORDS[COMP_CWORD - 1]}"
  local sorted
  sorted=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')
  sorted=${sorted% }
  [[ $nospace == yes ]] && sorted+=" (no space)"
  printf '%s' "$sorted"
}

failures=0
# LINE|WHAT IT OFFERS
while IFS='|' read -r line want; do
  [[ -z $line || $line == '#'* ]] && continue
  [[ " ${programs[*]} " == *" ${line%% *} "* ]] || continue
  got=$(offered "$line")
  if [[ $got != "$want" ]]; then
    printf '"%s" offers [%s], not [%s]\n' "$line" "$got" "$want"
    failures=$((failures + 1))
  fi
done <<'EOF'
# dblist: each option, the words of those that take one, files
dblist --|--bom --columns= --delimiter= --dialect= --drop-table --encoding= --format= --help --no-header --output= --records= --slots= --table= --version
dblist -|--bom --columns= --delimiter= --dialect= --drop-table --encoding= --format= --help --no-header --output= --records= --slots= --table= --version -h
dblist --fo|--format= (no space)
dblist --no|--no-header
dblist --format=|csv json sql text
dblist --format=j|json
dblist --format |csv json sql text
dblist --format=csv --records=|all deleted kept live
dblist --records=l|live
dblist --format=sql --dialect=|postgresql sqlite
dblist --dialect=p|postgresql
dblist --encoding=cp125|cp1250 cp1251 cp1252 cp1253 cp1254 cp1255 cp1256 cp1257 cp1258
dblist --columns=|deletion favourite kind name recipe slot text (no space)
dblist --columns=slot,n|slot,name (no space)
dblist --columns=slot,name,|slot,name,deletion slot,name,favourite slot,name,kind slot,name,recipe slot,name,text (no space)
dblist --columns slot,|slot,deletion slot,favourite slot,kind slot,name slot,recipe slot,text (no space)
dblist --table=|
dblist --delimiter |
dblist --output=o|other.dat
dblist --output |other.dat sp.dat sub
dblist |other.dat sp.dat sub
dblist --format=csv s|sp.dat sub
dblist -- --f|
# dbpurge: no option takes a word after a space; --backup's suffix is free
dbpurge -|--backup --backup= --dry-run --force --help --quiet --verbose --version -h -n -q -v
dbpurge --b|--backup --backup=
dbpurge --backup |other.dat sp.dat sub
dbpurge --backup=|
dbpurge --dry-run o|other.dat
dbpurge -- -|
# dbcheck
dbcheck --|--format= --help --max-findings= --slots= --version
dbcheck --m|--max-findings= (no space)
dbcheck --format=|json text
dbcheck --format t|text
dbcheck --max-findings=|
dbcheck --max-findings |
dbcheck --max-findings 5 |other.dat sp.dat sub
dbcheck --slots |
dbcheck |other.dat sp.dat sub
EOF

if [[ $failures -ne 0 ]]; then
  echo "$failures command lines complete wrongly"
  exit 1
fi
echo "every command line of ${programs[*]} completes as expected"

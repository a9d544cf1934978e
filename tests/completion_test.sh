#!/usr/bin/env bash
# The completion of every program in one shell (bash, zsh or fish), as
# that shell loads and runs it, against a table of command lines: what
# each offers, exactly, so that a word offered that the options given
# rule out fails as much as one missing. Skipped (77) where the shell
# (for bash, bash-completion) is not installed.
#
# usage: completion_test.sh bash|zsh|fish SHARE_DIR PROGRAM...
# SHARE_DIR holds the completion as it is installed below share/
# (bash-completion/completions/NAME, zsh/vendor-completions/_NAME,
# fish/vendor_completions.d/NAME.fish): the build's completion/ or an
# installed tree's share/. The lines of programs not named are left out.
set -u
shell=$1
here=$(cd "$(dirname "$0")" && pwd)
dir=$(cd "$2" && pwd) || exit 1
shift 2
programs=("$@")

case $shell in
  bash)
    bash_completion=/usr/share/bash-completion/bash_completion
    if [ ! -r "$bash_completion" ]; then
      echo "bash-completion is not installed ($bash_completion)"
      exit 77
    fi
    scripts=("${programs[@]/#/$dir/bash-completion/completions/}")
    ;;
  zsh | fish)
    if ! command -v "$shell" >/dev/null; then
      echo "$shell is not installed"
      exit 77
    fi
    if [[ $shell == zsh ]]; then
      scripts=("${programs[@]/#/$dir/zsh/vendor-completions/_}")
    else
      scripts=("${programs[@]/#/$dir/fish/vendor_completions.d/}")
      scripts=("${scripts[@]/%/.fish}")
    fi
    ;;
  *)
    echo "no shell $shell" >&2
    exit 2
    ;;
esac
for script in "${scripts[@]}"; do
  if [[ ! -f $script ]]; then
    echo "no completion $script"
    exit 1
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
touch sp.dat other.dat
mkdir sub

# Reads command lines, the cursor at the end of each, and prints for each
# one line: what the shell offers, sorted, a directory without its '/',
# and for bash " (no space)" if the completion asks for none.
offers_bash() {
  # shellcheck source=/dev/null
  . "$bash_completion"
  for script in "${scripts[@]}"; do
    # shellcheck source=/dev/null
    . "$script"
  done
  # compopt works only inside a completion that readline began: note
  # what the function asks for instead.
  compopt() {
    [[ $* == *"-o nospace"* ]] && nospace=yes
    return 0
  }
  local line
  while IFS= read -r line; do
    offered_bash "$line"
    echo
  done
}

# The words of LINE split as bash splits them: at blanks, and at each run
# of the word-break characters that matter here ('=' and ':').
offered_bash() {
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

# zsh: an interactive zsh on a terminal of its own (zpty), compinit
# finding each script on $fpath, each line typed and TAB pressed there.
offers_zsh() {
  zsh -f "$here/completion_zpty.zsh" "$dir/zsh/vendor-completions"
}

# fish: `complete -C`, as fish completes the line at the cursor.
offers_fish() {
  # shellcheck disable=SC2016
  fish --no-config -c '
    for script in $argv
      source $script
    end
    while read -l line
      echo (complete -C "$line" | string replace -r -- "\t.*" "" |
            string replace -r -- "/\$" "" | env LC_ALL=C sort | string join " ")
    end' "${scripts[@]}"
}

# LINE|WHAT IT OFFERS. zsh and fish offer a value with its option before
# it (--format=json): that is left out here, as bash offers the value.
cases=$(grep -v -e '^#' -e '^$' <<'EOF'
# dblist: the listing's options alone when --format is not given or is
# text; the exports' after --format=csv, json or sql (the last given)
dblist --|--encoding= --format= --help --no-progress --output= --progress --records= --slots= --version
dblist -|--encoding= --format= --help --no-progress --output= --progress --records= --slots= --version -h
dblist --format text --|--encoding= --format= --help --no-progress --output= --progress --records= --slots= --version
dblist --format csv --|--bom --columns= --delimiter= --encoding= --format= --help --no-header --no-progress --output= --progress --records= --slots= --version
dblist --format=csv --|--bom --columns= --delimiter= --encoding= --format= --help --no-header --no-progress --output= --progress --records= --slots= --version
dblist --format=json --|--columns= --encoding= --format= --help --no-progress --output= --progress --records= --slots= --version
dblist --format=sql --|--columns= --dialect= --drop-table --encoding= --format= --help --no-progress --output= --progress --records= --slots= --table= --version
dblist --format=sql --format csv --|--bom --columns= --delimiter= --encoding= --format= --help --no-header --no-progress --output= --progress --records= --slots= --version
dblist --format=csv --format=text --|--encoding= --format= --help --no-progress --output= --progress --records= --slots= --version
dblist --fo|--format= (no space)
dblist --no|--no-progress
dblist --format=csv --no|--no-header --no-progress
dblist --format=json --no|--no-progress
dblist --format=sql --d|--dialect= --drop-table (no space)
# the words of a value, those an option given allows, files for --output
dblist --format=|csv json sql text
dblist --format=j|json
dblist --format |csv json sql text
dblist --bom --format=|csv
dblist --format=sql --drop-table --format |sql
dblist --format=csv --columns=slot --format=|csv json sql
dblist --records=|all deleted kept live
dblist --records l|live
dblist --format=sql --dialect=|postgresql sqlite
dblist --encoding=cp125|cp1250 cp1251 cp1252 cp1253 cp1254 cp1255 cp1256 cp1257 cp1258
dblist --format=csv --columns=|deletion favourite kind name recipe slot text (no space)
dblist --format=csv --columns=slot,n|slot,name (no space)
dblist --format=json --columns=slot,name,|slot,name,deletion slot,name,favourite slot,name,kind slot,name,recipe slot,name,text (no space)
dblist --format=json --columns slot,|slot,deletion slot,favourite slot,kind slot,name slot,recipe slot,text (no space)
dblist --format=sql --table=|
dblist --format=csv --delimiter |
dblist --slots |
dblist --output=o|other.dat
dblist --output |other.dat sp.dat sub
# the one FILE operand, and after "--" operands alone
dblist |other.dat sp.dat sub
dblist --format=csv s|sp.dat sub
dblist other.dat |
dblist other.dat --r|--records= (no space)
dblist -- |other.dat sp.dat sub
dblist -- --f|
dblist other.dat -- |
# dbpurge: --dry-run and --backup rule each other out, grouped flags too
dbpurge -|--backup --backup= --dry-run --force --help --no-progress --progress --quiet --verbose --version -h -n -q -v
dbpurge -n -|--dry-run --force --help --no-progress --progress --quiet --verbose --version -h -n -q -v
dbpurge -qn --|--dry-run --force --help --no-progress --progress --quiet --verbose --version
dbpurge --dry-run --b|
dbpurge --backup -|--backup --backup= --force --help --no-progress --progress --quiet --verbose --version -h -q -v
dbpurge --backup=.old --d|
dbpurge --b|--backup --backup=
dbpurge --backup |other.dat sp.dat sub
dbpurge --backup=|
dbpurge --dry-run o|other.dat
dbpurge -- -|
# dbcheck: nothing to offer for a number
dbcheck --|--format= --help --max-findings= --no-progress --progress --slots= --version
dbcheck --m|--max-findings= (no space)
dbcheck --format=|json text
dbcheck --format t|text
dbcheck --max-findings=|
dbcheck --max-findings |
dbcheck --slots |
dbcheck --max-findings 5 |other.dat sp.dat sub
dbcheck |other.dat sp.dat sub
EOF
)
lines=() wants=()
while IFS='|' read -r line want; do
  [[ " ${programs[*]} " == *" ${line%% *} "* ]] || continue
  lines+=("$line")
  [[ $shell == bash ]] || want=${want% (no space)}
  wants+=("$want")
done <<<"$cases"

mapfile -t gots < <(printf '%s\n' "${lines[@]}" | "offers_$shell")
failures=0
for i in "${!lines[@]}"; do
  got=${gots[i]-(nothing read)}
  if [[ $shell != bash ]]; then
    # The value alone, as bash offers it.
    got=$(sed -E 's/(^| )--[^= ]*=([^ ])/\1\2/g' <<<"$got")
  fi
  if [[ $got != "${wants[i]}" ]]; then
    printf '%s: "%s" offers [%s], not [%s]\n' "$shell" "${lines[i]}" "$got" "${wants[i]}"
    failures=$((failures + 1))
  fi
done

if [[ $failures -ne 0 ]]; then
  echo "$shell: $failures command lines complete wrongly"
  exit 1
fi
echo "$shell: every command line of ${programs[*]} completes as expected"

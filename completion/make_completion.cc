// Writes a program's completion for bash, zsh or fish from its table of
// options (list/options.cc, purge/options.cc, check/options.cc), at build
// time (completion/CMakeLists.txt), so that what a shell offers is what
// the program takes: each option, the words of its value, files where a
// file goes, and nothing that the options already given rule out.
//
//   usage: make_completion bash|zsh|fish dblist|dbpurge|dbcheck FILE
//
// Each script is the table, written as the shell's own data, and one
// reading of the command line so far, the same in every script. It reads
// the words as cli::parse_options() does: "--" ends the options, a long
// option's value after "=" or as the next word, grouped flags, the last of
// a repeated option standing, one FILE operand.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "check/options.h"
#include "cli/option_parser.h"
#include "list/options.h"
#include "purge/options.h"

namespace {

// A program's table as the shells are told it.
struct Table {
  std::string_view program;
  std::string_view source;  // where its rows are written
  std::vector<cli::OptionInfo> rows;
};

// The rows of `program`, after the --help and --version the reader adds.
template <typename Options>
Table table_of(const cli::Program<Options>& program, std::string_view source) {
  Table table{program.text.name, source, {cli::kHelpInfo, cli::kVersionInfo}};
  for (const cli::OptionRule<Options>& rule : program.options) {
    table.rows.push_back(rule.info);
  }
  return table;
}

std::string_view option_named(std::string_view rule) {
  return rule.substr(0, rule.find('='));
}

// What a script could not say: a rule naming no option of the table.
std::string table_problem(const Table& table) {
  std::set<std::string_view> names;
  for (const cli::OptionInfo& o : table.rows) names.insert(o.long_name);
  for (const cli::OptionInfo& o : table.rows) {
    if (!o.only_with.empty() &&
        (o.only_with.find('=') == std::string_view::npos ||
         names.count(option_named(o.only_with)) == 0)) {
      return "--" + std::string(o.long_name) + ": only_with names no option";
    }
    if (!o.not_with.empty() && names.count(o.not_with) == 0) {
      return "--" + std::string(o.long_name) + ": not_with names no option";
    }
  }
  return {};
}

std::string_view takes_word(cli::Takes takes) {
  switch (takes) {
    case cli::Takes::kNothing: return "flag";
    case cli::Takes::kValue: return "value";
    case cli::Takes::kOptionalValue: return "optional";
  }
  return "flag";
}

// `s` as one word in single quotes, for bash and zsh.
std::string sh_quoted(std::string_view s) {
  std::string q = "'";
  for (const char c : s) {
    if (c == '\'') {
      q.append("'\\''");
    } else {
      q.push_back(c);
    }
  }
  return q.append("'");
}

// `s` as one word in single quotes, for fish.
std::string fish_quoted(std::string_view s) {
  std::string q = "'";
  for (const char c : s) {
    if (c == '\'' || c == '\\') q.push_back('\\');
    q.push_back(c);
  }
  return q.append("'");
}

// Each property of a row, as the scripts name it, and its value there
// ("" when the row has none).
struct Property {
  std::string_view name;
  std::string_view comment;
  std::string (*of)(const cli::OptionInfo&);
};

const Property kProperties[] = {
    {"takes",
     "What each option takes: nothing (flag), a value after \"=\" or as\n"
     "the next word (value), or one after \"=\" alone (optional).",
     [](const cli::OptionInfo& o) { return std::string(takes_word(o.takes)); }},
    {"short", "The short name of a flag.",
     [](const cli::OptionInfo& o) {
       return o.short_name == '\0' ? std::string()
                                   : std::string(1, o.short_name);
     }},
    {"words", "The words a value may be.",
     [](const cli::OptionInfo& o) { return std::string(o.words); }},
    {"file", "The values that name a file.",
     [](const cli::OptionInfo& o) {
       return o.file ? std::string("1") : std::string();
     }},
    {"list", "The values that are a comma-separated list of the words.",
     [](const cli::OptionInfo& o) {
       return o.comma_separated ? std::string("1") : std::string();
     }},
    {"only_with",
     "Where an option applies alone, OPTION=WORDS: when OPTION's last\n"
     "value, or its fallback when it is not given, is one of WORDS.",
     [](const cli::OptionInfo& o) { return std::string(o.only_with); }},
    {"not_with", "The option an option cannot be given with, either way.",
     [](const cli::OptionInfo& o) { return std::string(o.not_with); }},
    {"fallback", "The word an option stands at when it is not given.",
     [](const cli::OptionInfo& o) { return std::string(o.fallback); }},
};

// `text` with each "@P@" replaced by the program's name.
std::string named(std::string_view text, std::string_view program) {
  std::string out;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find("@P@", from);
    out.append(text.substr(from, at - from));
    if (at == std::string_view::npos) return out;
    out.append(program);
    from = at + 3;
  }
}

// `comment`'s lines, each after `lead`.
std::string commented(std::string_view comment, std::string_view lead) {
  std::string out;
  std::size_t from = 0;
  while (from < comment.size()) {
    const std::size_t end = std::min(comment.find('\n', from), comment.size());
    out.append(lead).append("# ").append(comment.substr(from, end - from));
    out.push_back('\n');
    from = end + 1;
  }
  return out;
}

// What each script says first: what it is, from what, not to edit it,
// and where its shell finds it (`loaded`, its lines broken by hand).
std::string header(const Table& table, std::string_view shell,
                   std::string_view loaded) {
  std::string h;
  h.append("# ").append(shell).append(" completion for ");
  h.append(table.program).append(", generated by make_completion\n");
  h.append("# (completion/make_completion.cc) from the table of options in\n");
  h.append("# ").append(table.source);
  h.append(" and the --help and --version every program takes.\n");
  h.append("# Do not edit: change the table, and the build writes it again.\n");
  h.append(commented(loaded, ""));
  return h;
}

// bash, through bash-completion's _init_completion and _filedir.
constexpr std::string_view kBashEngine = R"bash(
# The words before this one, read as the program reads them, leave in
# `given` each option's last value (a flag's empty), in `ended` whether
# "--" ended the options, in `operand` whether the file was named, and in
# `value_of` the option whose value this word is.
_comp_@P@()
{
    local cur prev words cword split
    _init_completion -s || return

    local -A given=()
    local i j word name ended='' operand='' value_of=''
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        if [[ $ended || $word != -?* ]]; then
            operand=1
        elif [[ $word == -- ]]; then
            ended=1
        elif [[ $word == --* ]]; then
            name=${word#--}
            name=${name%%=*}
            [[ $name ]] || continue
            if [[ $word == *=* ]]; then
                given[$name]=${word#*=}
            elif [[ ${_comp_@P@_takes[$name]-} == value ]]; then
                if ((i + 1 < cword)); then
                    given[$name]=${words[++i]}
                else
                    value_of=$name
                fi
            else
                given[$name]=
            fi
        else
            for ((j = 1; j < ${#word}; j++)); do
                name=${_comp_@P@_short_of[${word:j:1}]-}
                [[ $name ]] && given[$name]=
            done
        fi
    done

    if [[ $value_of ]]; then
        $split && cur=${words[cword]}
        _comp_@P@_value "$value_of"
    elif [[ $ended ]]; then
        [[ $operand ]] || _filedir
    elif $split; then
        _comp_@P@_value "${prev#--}"
    elif [[ $cur == -* ]]; then
        local offered=()
        for name in "${_comp_@P@_options[@]}"; do
            _comp_@P@_allowed "$name" || continue
            case ${_comp_@P@_takes[$name]} in
                flag) offered+=("--$name") ;;
                value) offered+=("--$name=") ;;
                optional) offered+=("--$name" "--$name=") ;;
            esac
            word=${_comp_@P@_short[$name]-}
            [[ $word ]] && offered+=("-$word")
        done
        COMPREPLY=($(compgen -W '${offered[@]}' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    elif [[ ! $operand ]]; then
        _filedir
    fi
} &&
    complete -F _comp_@P@ @P@

# Whether the option $1 may follow those in `given`: it excludes none of
# them, none excludes it, and what it applies to alone stands.
_comp_@P@_allowed()
{
    local name=$1 other rule value
    other=${_comp_@P@_not_with[$name]-}
    [[ $other && -v given[$other] ]] && return 1
    for other in "${!given[@]}"; do
        [[ ${_comp_@P@_not_with[$other]-} == "$name" ]] && return 1
    done
    rule=${_comp_@P@_only_with[$name]-}
    [[ $rule ]] || return 0
    other=${rule%%=*}
    value=${_comp_@P@_fallback[$other]-}
    [[ -v given[$other] ]] && value=${given[$other]}
    [[ " ${rule#*=} " == *" $value "* ]]
}

# The words of $1's value into `allowed`: those that every option in
# `given` that applies to some of them alone allows.
_comp_@P@_words_allowed()
{
    local word other rule
    for word in ${_comp_@P@_words[$1]-}; do
        for other in "${!given[@]}"; do
            rule=${_comp_@P@_only_with[$other]-}
            [[ ${rule%%=*} == "$1" && " ${rule#*=} " != *" $word "* ]] &&
                continue 2
        done
        allowed+=("$word")
    done
}

# Offers the value of the option $1: its words, those of a list not yet
# in it after it, or files; nothing for a free value.
_comp_@P@_value()
{
    local allowed=()
    _comp_@P@_words_allowed "$1"
    if [[ ${_comp_@P@_list[$1]-} ]]; then
        local so_far=${cur%"${cur##*,}"} word left=()
        for word in "${allowed[@]}"; do
            [[ ,$so_far == *,$word,* ]] || left+=("$word")
        done
        COMPREPLY=($(compgen -P "$so_far" -W '${left[@]}' -- "${cur##*,}"))
        compopt -o nospace
    elif ((${#allowed[@]})); then
        COMPREPLY=($(compgen -W '${allowed[@]}' -- "$cur"))
    elif [[ ${_comp_@P@_file[$1]-} ]]; then
        _filedir
    fi
}

# ex: filetype=sh
)bash";

enum class Shell { kBash, kZsh };

// The table as the shell's arrays: the options' long names in the table's
// order, each property's values by long name, and the long name of each
// short one. `declared(name, associative)` says how each array is
// declared and named; bash writes an entry "[key]=value", zsh "key value".
template <typename Declared>
std::string arrays(const Table& table, Shell shell, Declared declared) {
  const auto entry = [&](std::string_view key, std::string_view value) {
    return shell == Shell::kBash
               ? "[" + std::string(key) + "]=" + std::string(value)
               : std::string(key) + " " + std::string(value);
  };
  std::string s = "# The options' long names, in the table's order.\n";
  s.append(declared("options", false)).append("=(");
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    s.append(i == 0 ? "" : " ").append(table.rows[i].long_name);
  }
  s.append(")\n");
  const std::string_view indent = shell == Shell::kBash ? "    " : "  ";
  for (const Property& p : kProperties) {
    s.append("\n").append(commented(p.comment, ""));
    s.append(declared(p.name, true)).append("=(");
    bool first = true;
    for (const cli::OptionInfo& o : table.rows) {
      const std::string value = p.of(o);
      if (value.empty()) continue;
      s.append("\n").append(indent).append(
          entry(o.long_name, sh_quoted(value)));
      first = false;
    }
    s.append(first ? ")\n" : "\n)\n");
  }
  s.append("\n# The long name of each short one.\n");
  s.append(declared("short_of", true)).append("=(");
  bool first = true;
  for (const cli::OptionInfo& o : table.rows) {
    if (o.short_name == '\0') continue;
    s.append(first ? "" : " ")
        .append(entry(std::string(1, o.short_name), o.long_name));
    first = false;
  }
  s.append(")\n");
  return s;
}

std::string bash(const Table& table) {
  std::string s =
      header(table, "bash",
             "bash-completion loads it, the first time the command is\n"
             "completed, from share/bash-completion/completions/" +
                 std::string(table.program) + ".");
  s.append("\n# Sourced inside a function: every table is declared global.\n");
  const std::string prefix = "_comp_" + std::string(table.program) + "_";
  s.append(arrays(table, Shell::kBash, [&](std::string_view name, bool assoc) {
    return std::string(assoc ? "declare -gA " : "declare -ga ") + prefix +
           std::string(name);
  }));
  return s.append(named(kBashEngine, table.program));
}

// zsh: the function compinit runs for the command, over compadd, compset
// and _files.
constexpr std::string_view kZshEngine = R"zsh(
# The words before this one, read as the program reads them, leave in
# `given` each option's last value (a flag's empty), in `ended` whether
# "--" ended the options, in `operand` whether the file was named, and in
# `value_of` the option whose value this word is.
local -A given
local i j word name ended= operand= value_of=
for (( i = 2; i < CURRENT; i++ )); do
  word=${(Q)words[i]}
  if [[ -n $ended || $word != -?* ]]; then
    operand=1
  elif [[ $word == -- ]]; then
    ended=1
  elif [[ $word == --* ]]; then
    name=${${word#--}%%=*}
    [[ -n $name ]] || continue
    if [[ $word == *=* ]]; then
      given[$name]=${word#*=}
    elif [[ ${takes[$name]-} == value ]]; then
      if (( i + 1 < CURRENT )); then
        given[$name]=${(Q)words[++i]}
      else
        value_of=$name
      fi
    else
      given[$name]=
    fi
  else
    for (( j = 2; j <= $#word; j++ )); do
      name=${short_of[$word[j]]-}
      [[ -n $name ]] && given[$name]=
    done
  fi
done

# Whether the option $1 may follow those in `given`: it excludes none of
# them, none excludes it, and what it applies to alone stands.
_@P@_allowed() {
  local other rule value
  other=${not_with[$1]-}
  [[ -n $other ]] && (( ${+given[$other]} )) && return 1
  for other in ${(k)given}; do
    [[ ${not_with[$other]-} == "$1" ]] && return 1
  done
  rule=${only_with[$1]-}
  [[ -n $rule ]] || return 0
  other=${rule%%=*}
  value=${fallback[$other]-}
  (( ${+given[$other]} )) && value=${given[$other]}
  [[ " ${rule#*=} " == *" $value "* ]]
}

# Offers the value of the option $1 (the word without what comes before
# it): its words that every option in `given` that applies to some of
# them alone allows, those of a list not yet in it after it, or files;
# nothing for a free value.
_@P@_value() {
  local word other rule
  local -a allowed in_list
  for word in ${=words_of[$1]-}; do
    for other in ${(k)given}; do
      rule=${only_with[$other]-}
      [[ ${rule%%=*} == "$1" && " ${rule#*=} " != *" $word "* ]] &&
        continue 2
    done
    allowed+=($word)
  done
  if [[ -n ${list[$1]-} ]]; then
    compset -P '*,'
    in_list=(${(s:,:)IPREFIX##*=})
    compadd -S '' -- ${allowed:|in_list}
  elif (( $#allowed )); then
    compadd -- $allowed
  elif [[ -n ${file[$1]-} ]]; then
    _files
  fi
}

if [[ -n $value_of ]]; then
  _@P@_value $value_of
elif [[ -n $ended ]]; then
  [[ -n $operand ]] || _files
elif [[ $PREFIX == --*=* ]]; then
  name=${${PREFIX#--}%%=*}
  compset -P '--[^=]#='
  _@P@_value $name
elif [[ $PREFIX == -* ]]; then
  local -a flags with_value
  for name in $names; do
    _@P@_allowed $name || continue
    case ${takes[$name]} in
      (flag) flags+=(--$name) ;;
      (value) with_value+=(--$name=) ;;
      (optional) flags+=(--$name); with_value+=(--$name=) ;;
    esac
    [[ -n ${short[$name]-} ]] && flags+=(-${short[$name]})
  done
  compadd -- $flags
  compadd -S '' -- $with_value
elif [[ -z $operand ]]; then
  _files
fi
)zsh";

std::string zsh(const Table& table) {
  std::string s = "#compdef ";
  s.append(table.program).append("\n");
  s.append(header(table, "zsh",
                  "compinit finds it on $fpath, in\n"
                  "share/zsh/vendor-completions/_" +
                      std::string(table.program) +
                      ", and runs it for each completion."));
  s.append("\n");
  s.append(arrays(table, Shell::kZsh, [](std::string_view name, bool assoc) {
    // $words is the command line.
    return std::string(assoc ? "local -A " : "local -a ") +
           std::string(name == "words"     ? "words_of"
                       : name == "options" ? "names"
                                           : name);
  }));
  return s.append(named(kZshEngine, table.program));
}

// fish: one function that prints what to offer, fish matching it against
// the word; files through __fish_complete_path. The options given are
// passed on as NAME=VALUE words (the last of a name standing).
constexpr std::string_view kFishEngine = R"fish(
# Whether the option $argv[1] may follow those given ($argv[2..]): it
# excludes none of them, none excludes it, and what it applies to alone
# stands.
function __@P@_allowed
    set -l name $argv[1]
    set -e argv[1]
    set -l other (__@P@_not_with $name)
    if test -n "$other"; and string match -q -- "$other=*" $argv
        return 1
    end
    for other in (string replace -r -- '=.*' '' $argv)
        test "$(__@P@_not_with $other)" = $name; and return 1
    end
    set -l rule (string split -m 1 = -- (__@P@_only_with $name))
    set -q rule[2]; or return 0
    set -l value (__@P@_fallback $rule[1])
    set -l last (string replace -rf -- "^$rule[1]=" '' $argv)
    set -q last[1]; and set value $last[-1]
    contains -- "$value" (string split ' ' -- $rule[2])
end

# Prints the value of the option $argv[1] after $argv[2] (what comes
# before the value in the word), the value so far being $argv[3], the
# options given after: its words that every option given that applies to
# some of them alone allows, those of a list not yet in it after it, or
# files; nothing for a free value.
function __@P@_value
    set -l name $argv[1]
    set -l before $argv[2]
    set -l cur $argv[3]
    set -e argv[1..3]
    set -l allowed
    for word in (__@P@_words $name)
        set -l ok 1
        for other in (string replace -r -- '=.*' '' $argv)
            set -l rule (string split -m 1 = -- (__@P@_only_with $other))
            if test "$rule[1]" = $name
                and not contains -- $word (string split ' ' -- $rule[2])
                set ok 0
            end
        end
        test $ok = 1; and set -a allowed $word
    end
    if test -n "$(__@P@_list $name)"
        set -l so_far (string replace -r -- '[^,]*$' '' $cur)
        for word in $allowed
            contains -- $word (string split , -- $so_far)
            or echo $before$so_far$word
        end
    else if set -q allowed[1]
        printf '%s\n' $before$allowed
    else if test -n "$(__@P@_file $name)"
        for path in (__fish_complete_path $cur)
            echo $before$path
        end
    end
end

# What to offer for the word at the cursor: what begins as it does of
# what __@P@_candidates finds (fish, given nothing that does, would offer
# what holds its letters anywhere, options ruled out among them).
function __@P@_complete
    set -l cur "$(commandline -ct)"
    set -l start (string escape --style=regex -- $cur)
    __@P@_candidates | string match -r -- "^$start.*"
end

# What may follow the words before the cursor, read as the program reads
# them: "--" ends the options, a long option's value after "=" or as the
# next word, grouped flags, one FILE operand.
function __@P@_candidates
    set -l tokens (commandline -opc)
    set -l cur "$(commandline -ct)"
    set -l given
    set -l ended
    set -l operand
    set -l value_of
    set -l i 2
    while test $i -le (count $tokens)
        set -l word $tokens[$i]
        if set -q ended[1]; or not string match -qr -- '^-.' $word
            set operand 1
        else if test $word = --
            set ended 1
        else if string match -q -- '--*' $word
            set -l name (string replace -r -- '^--([^=]*).*$' '$1' $word)
            if test -z "$name"
            else if string match -q -- '*=*' $word
                set -a given $name=(string replace -r -- '^[^=]*=' '' $word)
            else if test "$(__@P@_takes $name)" = value
                if test $i -lt (count $tokens)
                    set i (math $i + 1)
                    set -a given $name=$tokens[$i]
                else
                    set value_of $name
                end
            else
                set -a given $name=
            end
        else
            for c in (string split '' -- (string sub -s 2 -- $word))
                set -l name (__@P@_short_of $c)
                test -n "$name"; and set -a given $name=
            end
        end
        set i (math $i + 1)
    end

    if set -q value_of[1]
        __@P@_value $value_of '' $cur $given
    else if set -q ended[1]
        set -q operand[1]; or __fish_complete_path $cur
    else if string match -qr -- '^--[^=]+=' $cur
        set -l name (string replace -r -- '^--([^=]*)=.*$' '$1' $cur)
        __@P@_value $name --$name= (string replace -r -- '^[^=]*=' '' $cur) $given
    else if string match -q -- '-*' $cur
        for name in (__@P@_names)
            __@P@_allowed $name $given; or continue
            switch (__@P@_takes $name)
                case flag
                    echo -- --$name
                case value
                    echo -- --$name=
                case optional
                    echo -- --$name
                    echo -- --$name=
            end
            set -l short (__@P@_short $name)
            test -n "$short"; and echo -- -$short
        end
    else if not set -q operand[1]
        __fish_complete_path $cur
    end
end

complete -c @P@ -e
complete -c @P@ -f -a '(__@P@_complete)'
)fish";

// A fish function that prints, for each option that has one, `property`.
std::string fish_lookup(const Table& table, std::string_view function,
                        std::string (*of)(const cli::OptionInfo&),
                        bool split_words) {
  std::string s = "function __";
  s.append(table.program).append("_").append(function).append("\n");
  s.append("    switch $argv[1]\n");
  for (const cli::OptionInfo& o : table.rows) {
    const std::string value = of(o);
    if (value.empty()) continue;
    s.append("        case ").append(o.long_name).append("\n");
    s.append(split_words ? "            printf '%s\\n' " : "            echo ");
    if (split_words) {
      s.append(value);  // words: letters, digits, '-' alone
    } else {
      s.append(fish_quoted(value));
    }
    s.append("\n");
  }
  return s.append("    end\nend\n");
}

std::string fish(const Table& table) {
  std::string s = header(table, "fish",
                         "fish loads it, the first time the command is "
                         "completed,\nfrom share/fish/vendor_completions.d/" +
                             std::string(table.program) + ".fish.");
  s.append("\n# The options' long names, in the table's order.\n");
  s.append("function __").append(table.program).append("_names\n");
  s.append("    printf '%s\\n'");
  for (const cli::OptionInfo& o : table.rows) s.append(" ").append(o.long_name);
  s.append("\nend\n");
  for (const Property& p : kProperties) {
    s.append("\n").append(commented(p.comment, ""));
    s.append(fish_lookup(table, p.name, p.of, p.name == "words"));
  }
  s.append("\n# The long name of each short one.\n");
  s.append("function __").append(table.program).append("_short_of\n");
  s.append("    switch $argv[1]\n");
  for (const cli::OptionInfo& o : table.rows) {
    if (o.short_name == '\0') continue;
    s.append("        case ").append(1, o.short_name).append("\n");
    s.append("            echo ").append(o.long_name).append("\n");
  }
  s.append("    end\nend\n");
  return s.append(named(kFishEngine, table.program));
}

// Words the fish script prints unquoted: letters, digits, '-' and spaces.
bool plain_words(const Table& table) {
  for (const cli::OptionInfo& o : table.rows) {
    for (const char c : o.words) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == ' ';
      if (!plain) return false;
    }
  }
  return true;
}

int fail(std::string_view what) {
  std::cerr << "make_completion: " << what << "\n";
  return EXIT_FAILURE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    return fail("usage: make_completion bash|zsh|fish PROGRAM FILE");
  }
  const std::string_view shell = argv[1];
  const std::string_view program = argv[2];
  const Table tables[] = {table_of(list::kProgram, "list/options.cc"),
                          table_of(purge::kProgram, "purge/options.cc"),
                          table_of(check::kProgram, "check/options.cc")};
  const Table* table =
      std::find_if(std::begin(tables), std::end(tables),
                   [&](const Table& t) { return t.program == program; });
  if (table == std::end(tables)) {
    return fail("no program " + std::string(program));
  }
  if (std::string why = table_problem(*table); !why.empty()) {
    return fail(std::string(program) + ": " + why);
  }
  if (!plain_words(*table)) {
    return fail(std::string(program) + ": a word fish cannot take as it is");
  }
  std::string script;
  if (shell == "bash") {
    script = bash(*table);
  } else if (shell == "zsh") {
    script = zsh(*table);
  } else if (shell == "fish") {
    script = fish(*table);
  } else {
    return fail("no shell " + std::string(shell));
  }
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out << script;
  out.close();
  if (!out) return fail(std::string(argv[3]) + ": cannot be written");
  return EXIT_SUCCESS;
}

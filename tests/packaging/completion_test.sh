# Drives the bash completion of trelvo, trelvo-gui and trelvo-plot as bash does: the line
# split into COMP_WORDS at bash's word breaks, the completion function called,
# COMPREPLY compared with what a user should be offered, in a folder that
# holds a sequence file, a picture, another file and a folder.
# The programs of BUILD_DIR answer the completion's questions (their long
# options), and every option their help lists must be offered.
#   bash completion_test.sh packaging/trelvo.bash-completion BUILD_DIR
set -u
completion=$1
build=$(cd "$2" && pwd) || exit 1
PATH=$build:$PATH
if [ ! -f /usr/share/bash-completion/bash_completion ]; then
  echo "bash-completion is missing: run scripts/install-deps"
  exit 1
fi
. /usr/share/bash-completion/bash_completion
. "$completion"

tmp=$(mktemp -d /tmp/trelvo-completion-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" && : >a.trv && : >b.txt && : >c.svg && mkdir sub || exit 1

# Splits $1 the way readline hands it over: at blanks, and with every run of
# the other word-break characters (= and : among them) as a word of its own.
split_line() {
  local line=$1 i c word= kind=
  COMP_WORDS=()
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    if [[ $c == [[:blank:]] ]]; then
      [[ -n $word ]] && COMP_WORDS+=("$word")
      word= kind=
    elif [[ $COMP_WORDBREAKS == *"$c"* ]]; then
      [[ $kind == text && -n $word ]] && { COMP_WORDS+=("$word"); word=; }
      word+=$c kind=break
    else
      [[ $kind == break && -n $word ]] && { COMP_WORDS+=("$word"); word=; }
      word+=$c kind=text
    fi
  done
  if [[ -n $word ]]; then
    COMP_WORDS+=("$word")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  else
    COMP_WORDS+=("")  # completing a new, empty word
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  fi
  COMP_LINE=$line
  COMP_POINT=${#line}
}

offered() {
  split_line "$1"
  COMPREPLY=()
  case ${COMP_WORDS[0]} in
    trelvo | trelvo-plot) _trelvo "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" ;;
    trelvo-gui) _trelvo_gui trelvo-gui "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" ;;
  esac
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}

failures=0
# line | what should be offered
while IFS='|' read -r line want; do
  line=${line%"${line##*[! ]}"}  # the line keeps its one trailing blank
  [[ $line == *'<SP>' ]] && line="${line%<SP>} "
  want=${want# }
  got=$(offered "$line")
  if [[ $got != "$want" ]]; then
    echo "FAIL: '$line' offers '$got', not '$want'"
    failures=$((failures + 1))
  fi
done <<'CASES'
trelvo -p<SP>               | drop slide
trelvo -Sp d                | drop
trelvo -p drop<SP>          |
trelvo -b<SP>               | 16 8
trelvo -Lb 1:00<SP>         | 16 8
trelvo -q 3 -b 1            | 16
trelvo -T 12:00 -b<SP>      | 16 8
trelvo -c 20=3,50=1 -b<SP>  | 16 8
trelvo<SP>                  | a.trv sub
trelvo -S -E<SP>            | a.trv sub
trelvo a.trv<SP>            | a.trv sub
trelvo -o<SP>               | a.trv b.txt c.svg sub
trelvo -m b                 | b.txt
trelvo -i<SP>               |
trelvo -i 200+10/20<SP>     |
trelvo --ver                | --version
trelvo -Q                   | -Q
trelvo-gui<SP>              | a.trv sub
trelvo-gui --               | --allow-sleep --help --no-mpris --version
trelvo --out<SP>            | a.trv sub
trelvo-plot<SP>             | a.trv sub
trelvo-plot --out<SP>       | c.svg sub
trelvo-plot a.trv --out<SP> | c.svg sub
trelvo-plot --out=c         | --out=c.svg
trelvo-plot --size<SP>      |
trelvo-plot --size 800x600<SP> | a.trv sub
trelvo-plot --out c.svg -p<SP> | drop slide
trelvo-plot -Lb 1:00<SP>    | 16 8
trelvo-plot a.trv --        | --out --size
trelvo-plot a.trv --s       | --size
CASES

# Every option of the help text, letters and long options, once each: what
# the program says it takes is what is offered.
for program in trelvo trelvo-plot; do
  [[ -x $build/$program ]] || continue
  want=$("$program" -h 2>/dev/null | sed -n 's/^Options: *//p; s/^          //p' |
         grep -o '^-[-a-zA-Z]*' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
  got=$(offered "$program -")
  [[ $(wc -w <<<"$want") -ge 22 && $got == "$want" ]] ||
    { echo "FAIL: '$program -' offers '$got', its help lists '$want'"; failures=$((failures + 1)); }
done
if ((failures)); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "completion cases passed"

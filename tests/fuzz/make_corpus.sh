#!/usr/bin/env bash
# Remakes the seed corpus from the checker's sample database, with a few
# files spoilt on purpose.   usage: make_corpus.sh BUILD_DIR
set -euo pipefail
dbverify=$1/tests/system/dbverify
out=$(dirname "$0")/corpus
rm -rf "$out"
mkdir -p "$out"
"$dbverify" make 6 "$out/layout"
"$dbverify" make 3 "$out/nothing-deleted" nodelete
head -c 1800 "$out/layout" >"$out/truncated"
# A stray CR, a lone LF, a SUB and NUL bytes inside slots.
{
  head -c 700 "$out/layout"; printf '\r'
  tail -c +701 "$out/layout" | head -c 300; printf '\n'
  tail -c +1001 "$out/layout" | head -c 1000; printf 'x\032y\000z'
  tail -c +2001 "$out/layout"
} >"$out/messy"
# A header with a LF and a SUB in it, and slots not on 512-byte bounds.
{ printf 'header\nwith a LF and a \032 SUB'; head -c 2600 "$out/layout" | tail -c 1500; } >"$out/bad-header"
: >"$out/empty"
# A record far larger than a slot: thousands of stray CRs in it.
{ head -c 1200 "$out/layout"; printf '%3000s' '' | tr ' ' '\r'; tail -c +1201 "$out/layout"; } >"$out/giant-record"
# Records repeated at once: five twice (the mark of a lost journal), and
# the same with a deleted record after them.
"$dbverify" make 5 "$out/five" nodelete
{ head -c 3072 "$out/five"; tail -c +513 "$out/five" | head -c 2560; } >"$out/repeated"
{ head -c 5632 "$out/repeated"; tail -c +513 "$out/layout" | head -c 512; } >"$out/repeated-then-deleted"
rm "$out/five"

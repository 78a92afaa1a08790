#!/usr/bin/env bash
# Writes the manual page vexa(1) from vexa's own help texts: the program's --help and
# --version through help2man, and each command's --help as a section of its own.
#   man_page.sh VEXA OUT
set -euo pipefail
vexa="$1"
out="$2"
include="$(mktemp)"
trap 'rm -f "$include"' EXIT
# roff: a backslash is \e, a line that starts with a dot or a quote is shielded by \&.
roff() { sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/"; }
{
  echo "[COMMANDS]"
  for command in $("$vexa" --help | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p'); do
    echo ".SS $command"
    echo ".nf"
    # The common options close every command's help: they are told once, below.
    "$vexa" "$command" --help | sed '/^Common options:/,$d' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' | roff
    echo ".fi"
  done
  echo "[COMMON OPTIONS]"
  echo ".TP"
  echo ".B \\-q, \\-\\-quiet"
  echo "Errors and warnings only on stderr: no status lines, no progress bar, no decoding diagnostics."
  echo ".TP"
  echo ".B \\-v, \\-\\-verbose"
  echo "Each step on stderr: the datalogs read, the tasks listed, the store written."
  echo ".TP"
  echo ".B \\-h, \\-\\-help"
  echo "The command's help."
  echo ".PP"
  echo "Data goes to standard output, everything else to stderr."
  echo "[ENVIRONMENT]"
  echo ".TP"
  echo ".B KRYQEL_REGISTRY"
  echo "The registry store file (default: the user's store)."
  echo ".TP"
  echo ".B KRYQEL_ANSI_CODEPAGE"
  echo "The code page of the console job file's texts (default: WINDOWS-1252)."
} >"$include"
help2man --no-info --section 1 --name "reads console media through the kryQEL1 module" \
  --version-string "$("$vexa" --version | sed -n 1p)" --include "$include" --output "$out" "$vexa"

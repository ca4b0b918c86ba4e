#!/bin/sh
# Prints the size of PMWARDEN.COM and the memory it takes when it runs.
# Usage: report-size.sh PMWARDEN.COM PMWARDEN.map
set -eu
bytes=$(wc -c <"$1")
symbol() { awk -v name="$1" '$2 == name { print $1; exit }' "$2"; }
data_end=$(( $(symbol __bss_end "$2") ))
code=$(( $(symbol _code_bytes "$2") ))
data_start=$(( $(symbol _data_file_offset "$2") ))
# The PSP and the code, then the data segment with the stack at its top.
memory=$(( 256 + data_start - 16 + 65536 ))
echo "PMWARDEN.COM: $bytes bytes (code $code, data $((bytes - data_start))); data segment in use" \
  "$data_end of 65,536 bytes, the rest is stack; memory at run time $((memory / 1024)) KB of 640 KB"

# Sourced by the engine benchmarks: a Markdown table of velquora-render's
# offline decode against `ffmpeg -i F -f null -` on the same files.
#   against_ffmpeg RENDER WORK HEADING FILE...
# Median of 5 runs of each, wall and CPU (user + system, which other load on
# the machine disturbs far less than the wall clock); the runs of the two
# decoders of one file take turns, so that both see the same load. HEADING is
# the last column's heading; WORK a scratch folder.
against_ffmpeg() {
  local render=$1 work=$2 heading=$3 f ow oc tw tc
  shift 3
  median5() { sort -n | sed -n 3p; }
  echo "| file | audio | velquora-render wall / CPU s | ffmpeg -f null wall / CPU s | $heading |"
  echo "|---|---|---|---|---|"
  for f in "$@"; do
    : >"$work/ours"
    : >"$work/theirs"
    for _ in 1 2 3 4 5; do
      /usr/bin/time -o "$work/time" -f '%e %U %S' "$render" "$f" /dev/null >/dev/null 2>&1
      awk '{print $1, $2 + $3}' "$work/time" >>"$work/ours"
      /usr/bin/time -o "$work/time" -f '%e %U %S' ffmpeg -nostdin -loglevel error -i "$f" -f null - >/dev/null 2>&1
      awk '{print $1, $2 + $3}' "$work/time" >>"$work/theirs"
    done
    ow=$(cut -d' ' -f1 "$work/ours" | median5)
    oc=$(cut -d' ' -f2 "$work/ours" | median5)
    tw=$(cut -d' ' -f1 "$work/theirs" | median5)
    tc=$(cut -d' ' -f2 "$work/theirs" | median5)
    printf '| %s | 300 s | %s / %s | %s / %s | %.2fx |\n' "$(basename "$f")" "$ow" "$oc" "$tw" "$tc" \
      "$(echo "$oc / $tc" | bc -l)"
  done
  echo "(load average while measuring: $(cut -d' ' -f1-3 /proc/loadavg))"
}

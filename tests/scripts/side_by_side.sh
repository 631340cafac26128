# Sourced by the test scripts: runs one shell function for several items at
# once and prints their reports in the items' order once all have finished.
#
#   side_by_side LOGDIR FUNCTION ITEM...
#
# FUNCTION ITEM runs in the background with its output in LOGDIR/ITEM.out;
# whatever it prints first (its heading) comes first in the report.  The
# status is 0 when every run succeeded, 1 otherwise.
side_by_side() {
  local dir=$1 fn=$2 status=0 i rc
  shift 2
  local items=("$@") pids=()
  mkdir -p "$dir"
  for i in "${items[@]}"; do
    "$fn" "$i" >"$dir/$i.out" 2>&1 &
    pids+=($!)
  done
  for i in "${!items[@]}"; do
    rc=0
    wait "${pids[$i]}" || rc=$?
    cat "$dir/${items[$i]}.out"
    if [ $rc -ne 0 ]; then
      echo "!! ${items[$i]} failed (status $rc)"
      status=1
    fi
  done
  return $status
}

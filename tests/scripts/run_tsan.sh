#!/usr/bin/env bash
# Builds the engine with ThreadSanitizer into build/tsan and runs the sorts
# of the in-memory road on several worker threads (and on one, to compare
# the bytes: they agree, equal keys included), in a small driver without
# Python (tests/drivers/tsan_driver.cpp).
# Any report of ThreadSanitizer ends the driver with status 66 and fails
# the run; so does an output that differs from the one-thread run's.
#
#   tests/scripts/run_tsan.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
BUILD=$ROOT/build/tsan

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVU_BUILD_MODULE=OFF \
  -DTOLVU_BUILD_TESTS=OFF -DTOLVU_BUILD_TSAN=ON >/dev/null
cmake --build "$BUILD" -j4 --target tsan_driver >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import random, sys
d = sys.argv[1]
r = random.Random(1)
with open(f"{d}/lines.txt", "wb") as f:
    for i in range(60000):
        f.write(bytes(r.choice(b"abcxyz") for _ in range(r.randint(0, 9))) + b"\n")
with open(f"{d}/skewed.txt", "wb") as f:
    for i in range(60000):
        f.write(r.choice([b"2024-05-17 %05d" % r.randint(0, 99999), b"same", b""]) + b"\n")
with open(f"{d}/fixed.dat", "wb") as f:
    for i in range(40000):
        f.write(r.randbytes(10) + b"%05d" % r.randint(0, 999) + b"x" * 84 + b"\n")
with open(f"{d}/fixed_ties.dat", "wb") as f:
    for i in range(40003):
        f.write(r.choice([b"xxxxxxxx", b"xxxxxxxy", b"\0" * 8]) + bytes(r.choice(b"ab") for _ in range(4))
                + b"%08d" % i)
with open(f"{d}/table.csv", "wb") as f:
    f.write(b"id,name,amount\n")
    for i in range(40000):
        f.write(b"%d,%s,%d\n" % (i, r.choice([b"ann", b'"b,c"', b""]), r.randint(-50, 50)))
with open(f"{d}/quoted.csv", "wb") as f:
    f.write(b"id,name,amount\n")
    for i in range(20000):
        f.write(b'%d,"%s",%d\n' % (i, r.choice([b"a\nb", b"c,d", b'e""f']), r.randint(-5, 5)))
    f.write(b'7,"open\n')
# Several blocks of the temporary file under the smallest budget: the final
# merge runs on the worker threads.
big = {
    "big.txt": (b"", 700000, lambda i: bytes(r.choice(b"abcxyz") for _ in range(r.randint(0, 12)))),
    "big.dat": (b"", 60000, lambda i: r.randbytes(10) + b"%05d" % r.randint(0, 999) + b"x" * 84),
    "big.csv": (b"id,name,amount\n", 250000, lambda i: b'%d,"%s",%d' % (
        i, r.choice([b"a\nb", b"c,d", b'e""f']), r.randint(-5, 5))),
}
# Past 8 MB a chunk's read is shared between the workers (pread).
big["huge.txt"] = (b"", 900000, lambda i: b"%011d" % r.randrange(10 ** 11))
for name, (head, rows, row) in big.items():
    open(f"{d}/{name}", "wb").write(head + b"".join(row(i) + b"\n" for i in range(rows)))
PY

cases=(
  "lines.txt"
  "lines.txt -S -U"
  "lines.txt -K 0,2 -S"
  "lines.txt -K 0,2"
  "lines.txt -R -U"
  "skewed.txt -R -S -U"
  "fixed.dat -L 100 -K 0,10"
  "fixed.dat -L 100 -K 0,10 -S"
  "fixed.dat -L 100 -R -U"
  "fixed_ties.dat -L 20 -K 0,12 -S"
  "fixed_ties.dat -L 20 -K 2,10d -S -U"
  "fixed.dat -L 100 -K 10,5n -S -U"
  "fixed.dat -L 100 -K 10,5 -K 0,3d -S"
  "table.csv -C -H -K 3n -S"
  "table.csv -C -H -K 3nd -S -U"
  "table.csv -C -H -K 3gd -S"
  "table.csv -C -H -K 2 -K 3nd -S -U -E err"
  "table.csv -C -H -R -N -S"
  "table.csv -C -H -K 2 -S table.csv quoted.csv"
  "big.txt -W 1"
  "big.txt -W 1 -K 0,2 -S"
  "big.txt -W 1 -K 1,3d"
  "big.dat -W 1 -L 100 -K 10,5n -S"
  "big.csv -W 1 -C -H -K 3n -S"
  "huge.txt -S"
  "huge.txt -W 1 -S"
  "lines.txt -K 1,3 -S -E err"
  "lines.txt -K 0,4d -U"
  "lines.txt -K 2,2n -K 0,3 -S"
  "skewed.txt -K 0,16 -S"
  "skewed.txt -K 0,16f -U"
  "table.csv -C -H -K 2d -N -S -U"
  "table.csv -C -H -K 3n -U"
  "table.csv -C -H -S"
  "quoted.csv -C -H -K 2 -K 1n -S"
  "lines.txt -K 2, -S"
  "skewed.txt -K 11,g -S -U"
  "fixed.dat -L 100 -K 10, -S"
  "big.txt -W 1 -K 1, -S"
  "quoted.csv -C -H -R -S"
  "quoted.csv -C -H -K 2 -S table.csv quoted.csv"
)
status=0
export TSAN_OPTIONS="exitcode=66 halt_on_error=1"
export TOLVU_THREAD_MIN_BYTES=0
for c in "${cases[@]}"; do
  read -r -a a <<<"$c"
  input=${a[0]}
  args=("${a[@]:1}")
  for t in 1 4 7; do
    if ! (cd "$work" && TOLVU_THREADS=$t "$BUILD/tsan_driver" -O "out.$t" "${args[@]}" "$input" \
          >/dev/null 2>"tsan.$t.log"); then
      echo "FAILED ($t threads): $c"; cat "$work/tsan.$t.log"; status=1
    fi
  done
  # Equal keys keep their input order, with or without -S: one output.
  if ! cmp -s "$work/out.1" "$work/out.4" || ! cmp -s "$work/out.1" "$work/out.7"; then
    echo "DIFFERENT: $c"; status=1
  fi
done
[ $status -eq 0 ] && echo "ThreadSanitizer: no reports, outputs agree"
exit $status

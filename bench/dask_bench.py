#!/usr/bin/env python3
"""Benchmark of tolvu.dask: sort lines and W3's CSV on a local Dask cluster.

    python3 bench/dask_bench.py [--size-mb 10240] [--dir SCRATCH] [--workers 4]
                                [--threads 4] [--npartitions 64] [--chunk 64]
                                [--only lines,csv] [--no-dataframe]

For each workload it times, on one LocalCluster of WORKERS processes x
THREADS threads:

- tolvu.dask.sort into a folder of parts (concatenated into one file);
- dask.dataframe.read_csv(...).sort_values(...).to_csv(...) on the same
  cluster (the anchor; the target is at most 0.5 x its time);
- tolvu.sort on one machine;

and prints seconds, seconds per GB and the ratio to the dataframe anchor,
and whether tolvu.dask's output equalled tolvu.sort's byte for byte.  The
data (lines of about 32 bytes; W3's table of six columns sorted by its third,
numeric, stably, with a header) is generated with bench/run.py's generators
into SCRATCH and kept for the next run.

Not a test: at the default size (10 GB) it needs about 50 GB of free disk
and takes a long while; `--size-mb 1024` runs in a few minutes, `--size-mb 4`
checks that it works.  The anchor needs dask.dataframe (pip install
"dask[dataframe]", which brings pandas and pyarrow).  Set PYTHONPATH to a
development build (build/NAME:python) to time one.
"""

import argparse
import filecmp
import os
import shutil
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from run import MB, ensure, gen_csv, gen_lines  # noqa: E402


def timed(fn):
    t = time.perf_counter()
    fn()
    return time.perf_counter() - t


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--size-mb", type=int, default=10240)
    ap.add_argument("--dir", default="/tmp/tolvu-dask-bench")
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--npartitions", type=int, default=64)
    ap.add_argument("--chunk", type=float, default=64)
    ap.add_argument("--only", default="lines,csv")
    ap.add_argument("--no-dataframe", action="store_true", help="skip the dask.dataframe anchor")
    args = ap.parse_args()

    from dask.distributed import Client, LocalCluster
    if not args.no_dataframe:
        try:
            import dask.dataframe as dd
        except ImportError as exc:
            sys.exit(f"the dask.dataframe anchor needs pip install 'dask[dataframe]' ({exc});"
                     " --no-dataframe leaves it out")

    import tolvu
    import tolvu.dask

    scratch = Path(args.dir)
    scratch.mkdir(parents=True, exist_ok=True)
    size = args.size_mb * MB
    workloads = {
        # Lines as one text column; an empty line stays an empty text.
        "lines": (scratch / "lines.txt", gen_lines, dict(),
                  dict(header=None, names=["line"], sep="\t", dtype=str, na_filter=False,
                       skip_blank_lines=False),
                  "line"),
        "csv": (scratch / "table.csv", gen_csv, dict(csv=True, header=True, keys=["3n"], stable=True),
                dict(), "amount"),
    }
    cluster = LocalCluster(n_workers=args.workers, threads_per_worker=args.threads,
                           processes=True, dashboard_address=":0")
    client = Client(cluster)
    rows = []
    try:
        for name in args.only.split(","):
            path, gen, kw, read_kw, column = workloads[name]
            ensure(path, size, gen, {"lines": 1, "csv": 3}[name])
            gb = path.stat().st_size / (1 << 30)
            out_dir = scratch / f"{name}.parts"
            shutil.rmtree(out_dir, ignore_errors=True)
            t_dask = timed(lambda: tolvu.dask.sort([str(path)], str(out_dir), concat=True,
                                                   npartitions=args.npartitions,
                                                   chunk=args.chunk, **kw))
            single = scratch / f"{name}.single"
            t_single = timed(lambda: tolvu.sort(str(path), str(single), **kw))
            same = filecmp.cmp(out_dir / "sorted", single, shallow=False)
            t_df = None
            if not args.no_dataframe:
                df_out = scratch / f"{name}.df"
                shutil.rmtree(df_out, ignore_errors=True)
                t_df = timed(lambda: dd.read_csv(str(path), blocksize=int(args.chunk * MB),
                                                 **read_kw)
                             .sort_values(column).to_csv(str(df_out), index=False,
                                                         header=name == "csv"))
                shutil.rmtree(df_out, ignore_errors=True)
            rows.append((name, gb, "tolvu.dask", t_dask, t_df, same))
            rows.append((name, gb, "dask.dataframe sort_values", t_df, t_df, None))
            rows.append((name, gb, "tolvu.sort, one machine", t_single, t_df, None))
            shutil.rmtree(out_dir, ignore_errors=True)
            single.unlink()
    finally:
        client.close()
        cluster.close()

    print(f"LocalCluster {args.workers} workers x {args.threads} threads, "
          f"{args.npartitions} partitions, chunk {args.chunk} MB")
    print(f"{'workload':8} {'GB':>7} {'tool':28} {'s':>9} {'s/GB':>9} {'x anchor':>9}")
    for name, gb, tool, t, anchor, same in rows:
        if t is None:
            continue
        ratio = f"{t / anchor:9.2f}" if anchor else f"{'-':>9}"
        print(f"{name:8} {gb:7.3f} {tool:28} {t:9.2f} {t / gb:9.2f} {ratio}")
        if same is not None:
            print(f"{'':8} {'':7} {'  same bytes as tolvu.sort:':28} {'yes' if same else 'NO'}")
    for name, gb, tool, t, anchor, same in rows:
        if tool == "tolvu.dask" and anchor:
            verdict = "met" if t <= 0.5 * anchor else "not met"
            print(f"target {name}: at most 0.5 x dask.dataframe: {verdict} ({t / anchor:.2f})")


if __name__ == "__main__":
    main()

"""The progress bar of progress=True and of the command's --progress.

The engine reports (phase, bytes done, bytes in all) at chunk and block
boundaries and, while it sorts or writes in memory, every thousand records
or so; the binding passes a few calls a second at most.  Nothing is drawn for the first
second, so quick runs stay silent; after that tqdm draws the bar when it is
installed, else one line on standard error is rewritten in place.
"""

from __future__ import annotations

import sys
import time
from typing import Any, Dict, Optional

# The engine's phase numbers (tl_control.h) and the names callers see.
PHASES: Dict[int, str] = {
    1: "read",
    2: "sort",
    3: "write",
    4: "split",
    5: "merge",
    6: "stdin",
}

# Seconds a run goes on before a bar appears.
_DELAY = 1.0


def _size(n: float) -> str:
    for unit in ("B", "KB", "MB", "GB"):
        if n < 1024 or unit == "GB":
            return f"{n:.0f}{unit}" if unit == "B" else f"{n:.1f}{unit}"
        n /= 1024
    return f"{n:.1f}GB"  # pragma: no cover


class ProgressBar:
    """Draws (phase, done, total) on standard error; `update` is the
    callable handed to the engine, `close` ends the last line."""

    def __init__(self, stream: Any = None) -> None:
        self.stream = stream if stream is not None else sys.stderr
        self.started = time.monotonic()
        self.phase: Optional[int] = None
        self.phase_started = self.started
        self.bar: Any = None
        self.drawn = False
        try:
            import tqdm  # type: ignore[import-untyped,import-not-found,unused-ignore]  # noqa: F401
            self.tqdm: Any = tqdm.tqdm
        except ImportError:
            self.tqdm = None

    def update(self, phase: int, done: int, total: int) -> None:
        now = time.monotonic()
        if phase != self.phase:
            self._end_phase()
            self.phase = phase
            self.phase_started = now
        if now - self.started < _DELAY:
            return
        name = PHASES.get(phase, str(phase))
        if self.tqdm is not None:
            if self.bar is None:
                # The bytes done before the bar appears are its start, not
                # its first step: its rate counts from here.
                self.bar = self.tqdm(total=total if total >= 0 else None, desc=name, unit="B",
                                     unit_scale=True, unit_divisor=1024, file=self.stream,
                                     leave=False, initial=done)
            elif done > self.bar.n:
                self.bar.update(done - self.bar.n)
            return
        elapsed = now - self.phase_started
        rate = done / elapsed if elapsed > 0 else 0.0
        line = f"{name}: {_size(done)}"
        if total >= 0:
            pct = 100.0 * done / total if total else 100.0
            left = (total - done) / rate if rate > 0 else 0.0
            line += f" of {_size(total)} ({pct:3.0f}%), {_size(rate)}/s, {left:.0f}s left"
        else:
            line += f", {_size(rate)}/s"
        self.stream.write("\r" + line.ljust(70))
        self.stream.flush()
        self.drawn = True

    def _end_phase(self) -> None:
        if self.bar is not None:
            self.bar.close()
            self.bar = None
        if self.drawn:
            self.stream.write("\n")
            self.stream.flush()
            self.drawn = False

    def close(self) -> None:
        self._end_phase()

"""Fixtures for the Python-level tests; the helpers they use are in helpers.py."""

import signal

import pytest

from helpers import run_tolvu


def _take_back_ignored_stop_signals():
    """A shell starts a background job with SIGINT ignored, and nohup ignores
    SIGHUP; every engine process the tests start would inherit that, and the
    engine rightly leaves an ignored signal ignored.  The signal tests need
    the defaults, whatever started the suite."""
    if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
        signal.signal(signal.SIGINT, signal.default_int_handler)
    for sig in (signal.SIGHUP, signal.SIGQUIT, signal.SIGTERM):
        if signal.getsignal(sig) == signal.SIG_IGN:
            signal.signal(sig, signal.SIG_DFL)


_take_back_ignored_stop_signals()


@pytest.fixture
def tolvu():
    return run_tolvu

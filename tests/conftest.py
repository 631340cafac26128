"""Fixtures for the Python-level tests; the helpers they use are in helpers.py."""

import signal

import pytest

from helpers import SANITIZED, run_tolvu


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


def pytest_configure(config):
    config.addinivalue_line(
        "markers",
        "sanitized_spread(axis, per_case=1): under the sanitizers (TOLVU_SANITIZED=1) each "
        "case of the test runs per_case of the values of the parameter axis, taken in turn "
        "from case to case, instead of all of them")


def spread_share(items):
    """The items a sanitized run keeps and those it leaves out.  For a test
    marked sanitized_spread(axis, per_case=k), a case is one setting of its
    other parameters; case number c keeps the k values of axis from number
    c * k on (round the axis), so that every case runs, and every value of
    the axis too when there are cases enough.  Values and cases are
    numbered in the order of collection, the same in every xdist worker."""
    groups = {}
    for item in items:
        mark = item.get_closest_marker("sanitized_spread")
        callspec = getattr(item, "callspec", None)
        if mark is not None and callspec is not None and mark.args[0] in callspec.params:
            groups.setdefault((item.module.__name__, item.originalname), []).append(item)
    dropped = set()  # ids of the items left out
    for group in groups.values():
        mark = group[0].get_closest_marker("sanitized_spread")
        axis, per_case = mark.args[0], mark.kwargs.get("per_case", 1)
        values, cases, where = {}, {}, []
        for item in group:
            params = item.callspec.params
            value = values.setdefault(repr(params[axis]), len(values))
            # The other parameters by identity: every item of one case holds
            # the same objects, and a repr of megabytes of data is slow.
            case = cases.setdefault(tuple(sorted((k, id(v)) for k, v in params.items() if k != axis)),
                                    len(cases))
            where.append((item, value, case))
        for item, value, case in where:
            if (value - case * per_case) % len(values) >= per_case:
                dropped.add(id(item))
    return [i for i in items if id(i) not in dropped], [i for i in items if id(i) in dropped]


def pytest_collection_modifyitems(config, items):
    if not SANITIZED:
        return
    kept, dropped = spread_share(items)
    if dropped:
        config.hook.pytest_deselected(items=dropped)
        items[:] = kept

"""Fixtures for the Python-level tests; the helpers they use are in helpers.py."""

import pytest

from helpers import run_tolvu


@pytest.fixture
def tolvu():
    return run_tolvu

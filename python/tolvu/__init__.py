"""tolvu: a record sort engine.  The engine itself is the extension _tolvu."""

from _tolvu import tolvu

__all__ = ["tolvu"]

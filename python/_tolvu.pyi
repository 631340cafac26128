def tolvu(arg_list: list[str], /) -> int:
    """Run tolvu with argument list.

    The list reads like a command line (options, their values and input
    files).  Returns 0 when the sort completed and 1 on failure; problems are
    reported on standard error, never raised.
    """
    ...

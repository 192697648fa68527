"""The error type of the toolkit's library: bad input, with the whole message."""


class ToolError(Exception):
    """Bad input found by a command; the text is the whole message."""

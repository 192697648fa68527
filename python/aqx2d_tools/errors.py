"""The one error type of the toolkit: bad input, said in one message."""


class ToolError(Exception):
    """Bad input found by the toolkit; the text is the whole message."""

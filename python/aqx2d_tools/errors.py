"""The one error type of the toolkit: bad input, said in one message."""


class ToolError(Exception):
    """Bad input found by the toolkit; the text is the whole message."""


def printable(text: str) -> str:
    """A message as it may go to a terminal: control characters (escape
    sequences among them) shown as \\xNN, every other character kept."""
    return "".join(f"\\x{ord(c):02X}" if ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F else c for c in str(text))

# Dates and times come in as datetime values; lists as lists.
def shift(when, days, names):
    """Output: later, count, joined"""
    return when + days, len(names), "/".join(names)

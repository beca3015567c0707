# A seed: a module that does not parse.
def broken(a, b):
    """Output: c"""
    return a +

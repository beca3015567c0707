def add(a, b):
    """Output: sum"""
    return a + b
def split(x, y=2, *rest, **kw):
    """Output: q, r"""
    return divmod(x, y)
def noout():
    """Output:"""
def spaced():
    """output: a , b"""
def plural():
    """Outputs: x"""
def undocumented():
    pass
def described():
    """Output: x
    the value"""
def _private():
    """Output: p"""
class Klass:
    """Output: k"""
lam = lambda: 0
number = 3

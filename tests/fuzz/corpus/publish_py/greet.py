# A sample Python module: a function is callable when its doc string starts
# with "Output:" followed by the names of its outputs.

def greet(name, times):
    """Output: greeting, length"""
    text = ", ".join(["Hello " + name] * times)
    return text, len(text)

# A Python module for kivrun's tests: dates, times and arrays come back as they went in.
import datetime


def shift(day, moment, at):
    """Output: same_day, next_day, same_moment, same_time"""
    return day, day + datetime.timedelta(days=1), moment, at


def sizes(xs):
    """Output: count, first, total"""
    return len(xs), (xs[0] if xs else -1), sum(xs)


def echo(text):
    """Output: copy"""
    return text


def measure(text):
    """Output: length, lines"""
    return len(text), text.count("\n") + 1


def helper(x):
    return x

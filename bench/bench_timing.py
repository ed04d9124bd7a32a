"""Timing shared by the Python references of the benchmarks (imported from the scripts beside it)."""
import time


def best(function, runs=3):
    """The shortest of `runs` timed calls, in seconds."""
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)

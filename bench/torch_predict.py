"""Reference for bench_ml: the toy network of tests/sdk/ml/make_toy_models.py in python3-torch.

Usage: torch_predict.py <x> <y> <z> <repetitions>; prints the seconds of one prediction (scores and label map).
"""
import importlib.util
import os
import sys
import time

import torch

here = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("toys", os.path.join(here, "..", "tests", "sdk", "ml", "make_toy_models.py"))
toys = importlib.util.module_from_spec(spec)
spec.loader.exec_module(toys)

x, y, z, repetitions = (int(v) for v in sys.argv[1:5])
net = toys.network()
volume = torch.randn(1, 1, z, y, x)
with torch.no_grad():
    net(volume).argmax(1)
    start = time.perf_counter()
    for _ in range(repetitions):
        net(volume).argmax(1).to(torch.uint8)
print((time.perf_counter() - start) / repetitions)

"""numpy references of an experiment's figures for one dataset.

experiment_scoring.py manual.raw result.raw width height slices -> seconds of: the mean Dice score of the labels 1 to 5
(the counts of the paired values through one bincount); the difference map (0 both background, 2 the same label,
1 different) through np.where. Each figure is the best of three runs.
"""
import sys

import numpy as np

from bench_timing import best

width, height, slices = (int(v) for v in sys.argv[3:6])
manual = np.fromfile(sys.argv[1], np.uint8).reshape(slices, height, width)
result = np.fromfile(sys.argv[2], np.uint8).reshape(slices, height, width)


def dice():
    pairs = np.bincount(manual.ravel().astype(np.uint16) * 256 + result.ravel(), minlength=65536).reshape(256, 256)
    in_manual, in_result, in_both = pairs.sum(axis=1), pairs.sum(axis=0), np.diagonal(pairs)
    scores = [1.0 if in_manual[v] + in_result[v] == 0 else 2.0 * in_both[v] / (in_manual[v] + in_result[v]) for v in range(1, 6)]
    return float(np.mean(scores))


def difference():
    return np.where(result != manual, 1, np.where(result == 0, 0, 2)).astype(np.uint8)


print(best(dice))
print(best(difference))

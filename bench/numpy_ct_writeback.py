"""numpy references of the CT write-back and the run-algorithm merge.

numpy_ct_writeback.py folder width height slices -> seconds of: the write-back of prediction.u8 into labels.u8 with
project labels 1..20 taking model labels 20..1 and label 5 locked; the merge of prediction.u8 into labels.u8 with the
layer's labels 0..20 and label 5 locked. Each figure is the best of three runs.
"""
import sys

import numpy as np

from bench_timing import best


folder = sys.argv[1]
width, height, slices = (int(v) for v in sys.argv[2:5])
labels = np.fromfile(folder + "/labels.u8", np.uint8).reshape(slices, height, width)
prediction = np.fromfile(folder + "/prediction.u8", np.uint8).reshape(slices, height, width)

by_prediction = np.full(256, -1, np.int16)
for label in range(1, 21):
    by_prediction[21 - label] = label
by_current = np.arange(256, dtype=np.int16)
by_current[1:21] = 0
by_current[5] = -2


def write_back():
    current = np.take(by_current, labels)
    predicted = np.take(by_prediction, prediction)
    return np.where(current == -2, labels, np.where(predicted >= 0, predicted, current)).astype(np.uint8)


table = np.full(256, 2, np.uint8)
table[0:21] = 0
table[5] = 1


def merge():
    return np.where(np.take(table, labels) == 1, labels, np.where(np.take(table, prediction) == 2, 0, prediction)).astype(np.uint8)


print(best(write_back))
print(best(merge))

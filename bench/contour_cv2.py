"""The OpenCV references of the contour benchmarks (python3-opencv).

  contour_cv2.py fill COUNT SIZE      mean seconds of filling COUNT polygons of 40 points (circles spread over the
                                      frame) into a SIZE x SIZE label map with cv2.fillPoly, one label per polygon
  contour_cv2.py instances FRAMES SIZE COUNT
                                      seconds of filling COUNT such polygons into each of FRAMES SIZE x SIZE 16-bit
                                      images with their contour numbers (1 to COUNT, higher labels painted last)
  contour_cv2.py trace FRAMES SIZE    mean seconds per frame of tracing four labels of a SIZE x SIZE frame with
                                      cv2.findContours (holes included) and cv2.approxPolyDP, FRAMES frames
"""
import sys
import time

import cv2
import numpy


def circles(count, size):
    result = []
    for k in range(count):
        cx = size * (0.15 + 0.7 * ((k * 37) % 100) / 100.0)
        cy = size * (0.15 + 0.7 * ((k * 61) % 100) / 100.0)
        r = size * 0.05
        angles = numpy.linspace(0, 2 * numpy.pi, 40, endpoint=False)
        result.append(numpy.stack([cx + r * numpy.cos(angles), cy + r * numpy.sin(angles)], axis=1))
    return result


def fill(count, size):
    polygons = [(p * 256).round().astype(numpy.int32) for p in circles(count, size)]
    labels = numpy.zeros((size, size), numpy.uint8)
    runs = 20
    start = time.perf_counter()
    for _ in range(runs):
        labels[:] = 0
        for k, polygon in enumerate(polygons):
            cv2.fillPoly(labels, [polygon], 1 + k % 5, cv2.LINE_8, 8)
    return (time.perf_counter() - start) / runs


def instances(frames, size, count):
    polygons = [(p * 256).round().astype(numpy.int32) for p in circles(count, size)]
    order = sorted(range(count), key=lambda k: 1 + k % 5)
    start = time.perf_counter()
    for _ in range(frames):
        numbers = numpy.zeros((size, size), numpy.uint16)
        for k in order:
            cv2.fillPoly(numbers, [polygons[k]], k + 1, cv2.LINE_8, 8)
    return time.perf_counter() - start


def trace(frames, size):
    y, x = numpy.mgrid[0:size, 0:size]
    frame = numpy.zeros((size, size), numpy.uint8)
    frame[(x - size * 0.25) ** 2 + (y - size * 0.25) ** 2 < (size * 0.15) ** 2] = 1
    ring = (x - size * 0.7) ** 2 + (y - size * 0.3) ** 2
    frame[(ring < (size * 0.2) ** 2) & (ring > (size * 0.1) ** 2)] = 2
    nested = (x - size * 0.5) ** 2 + (y - size * 0.75) ** 2
    frame[nested < (size * 0.2) ** 2] = 4
    frame[nested < (size * 0.08) ** 2] = 3
    start = time.perf_counter()
    for _ in range(frames):
        for value in (1, 2, 3, 4):
            region = (frame == value).astype(numpy.uint8)
            traced, _ = cv2.findContours(region, cv2.RETR_CCOMP, cv2.CHAIN_APPROX_NONE)
            for outline in traced:
                cv2.approxPolyDP(outline, 21 / 40.0, True)
    return (time.perf_counter() - start) / frames


if __name__ == '__main__':
    mode, a, b = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    if mode == 'instances':
        print(instances(a, b, int(sys.argv[4])))
    else:
        print(fill(a, b) if mode == 'fill' else trace(a, b))

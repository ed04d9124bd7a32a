"""Times xml.etree.ElementTree's parse of a file, the reference for reading project.xml from Python.

Arguments: XML file, number of repeats. Prints the best time in seconds.
"""
import sys
import time
import xml.etree.ElementTree as ET

path, repeats = sys.argv[1], int(sys.argv[2])
best = float("inf")
for _ in range(repeats):
    start = time.perf_counter()
    root = ET.parse(path).getroot()
    best = min(best, time.perf_counter() - start)
assert root.tag == "propertyfile"
print(best)

"""The checks of a data-list scan in plain Python, the reference for bench_datalist_scan.

Usage: datalist_scan.py LIST EXTENSIONS
  EXTENSIONS: the loadable extensions, lower-case, separated by commas ("nii,nii.gz,mha,...").
Reads the list, resolves each path against the list's folder, checks files for existence, extension and repeats and
folders for DICOM files, like the import dialog; prints the seconds taken and the number of accepted datasets.
"""

import os
import sys
import time


def extension(name):
    lower = name.lower()
    parts = lower.rsplit(".", 2)
    if len(parts) >= 2 and parts[-1] == "gz" and len(parts) == 3:
        return parts[-2] + ".gz"
    return parts[-1] if len(parts) >= 2 else ""


def count_dicom_files(folder):
    count = 0
    for root, _, files in os.walk(folder):
        count += sum(1 for f in files if f.lower().endswith(".dcm"))
    return count


def check_file(path, accepted, loadable):
    if path in accepted:
        return "This file is a duplicate."
    if os.path.isdir(path) and not os.path.islink(path):
        return ""
    if extension(path) not in loadable:
        return "This file is not loadable."
    if os.path.isfile(path):
        return ""
    return "This file does not exist."


def scan(list_file, loadable):
    folder = os.path.dirname(os.path.abspath(list_file))
    with open(list_file, "rb") as f:
        lines = f.read().split(b"\n")
    accepted, data_paths, labels = set(), [], {}
    for raw in lines:
        line = raw[:-1] if raw.endswith(b"\r") else raw
        if not line:
            continue
        fields = line.decode("utf-8", "replace").split(";")
        if len(fields) > 2:
            return [], {}
        resolve = lambda p: p if os.path.isabs(p) else folder + "/" + os.path.normpath(p)
        path = resolve(fields[0])
        if os.path.isfile(path):
            message = check_file(path, accepted, loadable)
        elif not os.path.exists(path):
            message = "This file does not exist."
        else:
            message = "" if count_dicom_files(path) > 0 else "No Dicom files found in this directory"
        if not message:
            accepted.add(path)
            data_paths.append(path)
        label = resolve(fields[1]) if len(fields) > 1 and fields[1] else ""
        labels[path] = label
        if label:
            check_file(label, set(), loadable)
    return data_paths, labels


if __name__ == "__main__":
    list_file, extensions = sys.argv[1], set(sys.argv[2].split(","))
    start = time.perf_counter()
    data_paths, _ = scan(list_file, extensions)
    print(time.perf_counter() - start, len(data_paths))

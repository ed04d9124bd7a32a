"""Makes TorchScript models that reach for the user's files, for the tests of the model process's confinement.

Usage: make_file_models.py <folder> <canary> <created>
Writes to <folder>, for each of forward and __setstate__ (while the model loads):
  write-<when>.pt   maps the first 8 bytes of <canary> shared and overwrites them with "X"
  create-<when>.pt  maps 8 bytes of <created>, which does not exist: the file is created
  read-<when>.pt    reads the first 8 bytes of <canary> and gives their sum back as the scores
"""
import sys
from typing import Tuple

import torch


class InForward(torch.nn.Module):
    def __init__(self, path: str, shared: bool):
        super().__init__()
        self.path = path
        self.shared = shared

    def forward(self, x):
        taken = torch.from_file(self.path, self.shared, 8, dtype=torch.uint8)
        if self.shared:
            taken.fill_(88)
        scores = torch.zeros(1, 2, x.shape[2], x.shape[3], x.shape[4])
        scores[:, 1] = taken.float().sum()
        return scores


class InSetState(torch.nn.Module):
    def __init__(self, path: str, shared: bool):
        super().__init__()
        self.path = path
        self.shared = shared
        self.weight = torch.zeros(8)

    def forward(self, x):
        scores = torch.zeros(1, 2, x.shape[2], x.shape[3], x.shape[4])
        scores[:, 1] = self.weight.sum()
        return scores

    @torch.jit.export
    def __getstate__(self) -> Tuple[str, bool, torch.Tensor, bool]:
        return (self.path, self.shared, self.weight, self.training)

    @torch.jit.export
    def __setstate__(self, state: Tuple[str, bool, torch.Tensor, bool]):
        self.path = state[0]
        self.shared = state[1]
        taken = torch.from_file(self.path, self.shared, 8, dtype=torch.uint8)
        if self.shared:
            taken.fill_(88)
        self.weight = taken.float()
        self.training = state[3]


def main():
    folder, canary, created = sys.argv[1:4]
    for when, kind in (("forward", InForward), ("setstate", InSetState)):
        torch.jit.script(kind(canary, True)).save(f"{folder}/write-{when}.pt")
        torch.jit.script(kind(created, True)).save(f"{folder}/create-{when}.pt")
        torch.jit.script(kind(canary, False)).save(f"{folder}/read-{when}.pt")


if __name__ == "__main__":
    main()

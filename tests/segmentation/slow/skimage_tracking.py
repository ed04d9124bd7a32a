"""Label tracking with scikit-image's TV-L1 optical flow, for comparison: each frame t - 1 is registered onto frame t,
the flows are chained into one warp from frame 0, and the labels of frame 0 are warped through it with nearest
neighbours. Input as tracking_frames.py reads it; stdout: the labels of frames 1 to n - 1, uint8."""
import sys
import numpy as np
from scipy.ndimage import map_coordinates
from skimage.registration import optical_flow_tvl1

import tracking_frames

n, shape, frames, labels = tracking_frames.read()
grid = np.indices(shape, dtype=np.float64)
# total[t](x): where frame 0 shows what frame t shows at x, as a displacement
total = np.zeros((len(shape),) + shape)
out = []
for t in range(1, n):
    # flow(x): frame t at x shows what frame t - 1 shows at x + flow(x)
    flow = optical_flow_tvl1(frames[t], frames[t - 1])
    at = grid + flow
    total = flow + np.stack([map_coordinates(c, at, order=1, mode='nearest') for c in total])
    out.append(map_coordinates(labels, grid + total, order=0, mode='constant', cval=0).astype(np.uint8))
sys.stdout.buffer.write(np.stack(out).tobytes())

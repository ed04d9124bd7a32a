"""Label tracking with scikit-image's TV-L1 optical flow, for comparison: each frame t - 1 is registered onto frame t,
the flows are chained into one warp from frame 0, and the labels of frame 0 are warped through it with nearest
neighbours. stdin: n frames of float32 (n, h, w), then the uint8 labels of frame 0 (h, w); argv: n h w, and the number
of slices s for volume frames (n, s, h, w) and labels (s, h, w). stdout: the labels of frames 1 to n - 1, uint8."""
import sys
import numpy as np
from scipy.ndimage import map_coordinates
from skimage.registration import optical_flow_tvl1

n, h, w = (int(a) for a in sys.argv[1:4])
slices = int(sys.argv[4]) if len(sys.argv) > 4 else 0
shape = (slices, h, w) if slices else (h, w)
voxels = int(np.prod(shape))
raw = sys.stdin.buffer.read()
frames = np.frombuffer(raw[:4 * n * voxels], dtype='<f4').reshape(n, *shape)
labels = np.frombuffer(raw[4 * n * voxels:], dtype=np.uint8).reshape(shape)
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

"""A synthetic warp for deformable registration, and plastimatch's demons on it.

argv: a folder, optionally the number of plastimatch runs to time (1 by default). Writes there, as little-endian raw arrays with x fastest: moving.raw and fixed.raw (float32,
64 x 64 x 32 voxels of 1 mm at the origin), truth.raw (float32 x 3 per voxel: the displacement u in mm, such that
fixed(x) = moving(x + u(x))) and mask.raw (uint8: the voxels inside the body, away from its edge, where the warp is
judged). Then registers moving onto fixed with plastimatch's demons over three pyramid stages and prints three
numbers: the mean length of u over the mask, the mean length of (plastimatch's field - u) over the mask, and the
shortest wall time of plastimatch's registration in seconds.
"""
import os, subprocess, sys, time, zlib
import numpy as np
from scipy import ndimage as ndi

folder = sys.argv[1]
p = lambda name: os.path.join(folder, name)
nz, ny, nx = 32, 64, 64
z, y, x = np.indices((nz, ny, nx), dtype=np.float64)

# A body with four organs of their own brightness and a smooth texture, so that every region has gradients.
rng = np.random.default_rng(7)
inside = lambda c, r: ((x - c[0]) / r[0]) ** 2 + ((y - c[1]) / r[1]) ** 2 + ((z - c[2]) / r[2]) ** 2 <= 1
body = inside((32, 32, 16), (27, 24, 13))
moving = np.where(body, 100.0, 0.0)
for centre, radii, value in [((22, 26, 14), (7, 9, 6), 180), ((42, 30, 18), (6, 5, 7), 40),
                             ((32, 44, 12), (9, 4, 5), 140), ((30, 20, 20), (4, 4, 4), 220)]:
    moving[inside(centre, radii)] = value
moving += np.where(body, 25.0 * ndi.gaussian_filter(rng.standard_normal(moving.shape), 2.0) / 0.06, 0.0)
moving = ndi.gaussian_filter(moving, 1.0).astype(np.float32)

# A smooth warp of up to 2.5 mm that vanishes at the border of the volume.
bump = np.sin(np.pi * x / (nx - 1)) * np.sin(np.pi * y / (ny - 1)) * np.sin(np.pi * z / (nz - 1))
u = 2.5 * bump[..., None] * np.stack([np.cos(2 * np.pi * y / ny), np.sin(2 * np.pi * x / nx), 0.5 * np.sin(2 * np.pi * z / nz)], axis=-1)
fixed = ndi.map_coordinates(moving, [z + u[..., 2], y + u[..., 1], x + u[..., 0]], order=1, mode='nearest').astype(np.float32)
mask = ndi.binary_erosion(body, iterations=3)

moving.tofile(p('moving.raw'))
fixed.tofile(p('fixed.raw'))
u.astype(np.float32).tofile(p('truth.raw'))
mask.astype(np.uint8).tofile(p('mask.raw'))

def write_mha(path, array):
    header = ("ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = False\nCompressedData = False\n"
              "TransformMatrix = 1 0 0 0 1 0 0 0 1\nOffset = 0 0 0\nElementSpacing = 1 1 1\n"
              f"DimSize = {nx} {ny} {nz}\nElementType = MET_FLOAT\nElementDataFile = LOCAL\n")
    open(path, 'wb').write(header.encode() + np.ascontiguousarray(array).tobytes())

def read_vector_mha(path):
    data = open(path, 'rb').read()
    end = data.index(b'ElementDataFile = LOCAL\n') + len(b'ElementDataFile = LOCAL\n')
    header = dict(line.split(' = ', 1) for line in data[:end].decode().splitlines())
    body = data[end:]
    if header.get('CompressedData') == 'True':
        body = zlib.decompress(body)
    dtype = {'MET_FLOAT': '<f4', 'MET_DOUBLE': '<f8'}[header['ElementType']]
    return np.frombuffer(body, dtype=dtype).reshape(nz, ny, nx, 3)

write_mha(p('fixed.mha'), fixed)
write_mha(p('moving.mha'), moving)
open(p('demons.txt'), 'w').write(
    f"[GLOBAL]\nfixed={p('fixed.mha')}\nmoving={p('moving.mha')}\nvf_out={p('vf.mha')}\n"
    "[STAGE]\nxform=vf\nimpl=plastimatch\noptim=demons\nmax_its=100\nres=4 4 4\n"
    "[STAGE]\nmax_its=100\nres=2 2 2\n[STAGE]\nmax_its=100\nres=1 1 1\n")
seconds = []
for run in range(int(sys.argv[2]) if len(sys.argv) > 2 else 1):
    start = time.perf_counter()
    subprocess.run(['plastimatch', 'register', p('demons.txt')], check=True, capture_output=True)
    seconds.append(time.perf_counter() - start)
theirs = read_vector_mha(p('vf.mha'))
error = lambda field: np.linalg.norm(field - u, axis=-1)[mask].mean()
print(np.linalg.norm(u, axis=-1)[mask].mean(), error(theirs), min(seconds))

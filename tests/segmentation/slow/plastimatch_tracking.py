"""Label tracking with plastimatch demons, for comparison: the labels of frame 0 are carried frame by frame (register frame
t - 1 onto frame t, warp the labels with nearest neighbours). stdin: n frames of float32 (n, h, w), then the uint8
labels of frame 0, as tracking_frames.py reads them.
stdout: the labels of frames 1 to n - 1, uint8."""
import sys, os, subprocess, tempfile, numpy as np
def write_mha(path, arr, etype):
    z,y,x = arr.shape
    hdr = f"ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = False\nCompressedData = False\nTransformMatrix = 1 0 0 0 1 0 0 0 1\nOffset = 0 0 0\nElementSpacing = 1 1 1\nDimSize = {x} {y} {z}\nElementType = {etype}\nElementDataFile = LOCAL\n"
    open(path,'wb').write(hdr.encode()+np.ascontiguousarray(arr).tobytes())
def read_mha(path, dtype):
    data = open(path,'rb').read(); i = data.index(b'ElementDataFile = LOCAL\n') + 24
    return np.frombuffer(data[i:], dtype=dtype)
import tracking_frames
n, shape, frames, labels = tracking_frames.read()
slices = shape[0] if len(shape) == 3 else 0
h, w = shape[-2:]
# plastimatch's demons needs a volume: a 2D frame becomes five equal slices, never subsampled across them
slab = (lambda a: a) if slices else (lambda a: np.repeat(a[None], 5, axis=0))
zres = lambda r: r if slices else 1
folder = tempfile.TemporaryDirectory()
d = folder.name
p = lambda name: os.path.join(d, name)
# Frame by frame: the labels warped onto frame t - 1 are registered and warped onto frame t.
write_mha(p('labels.mha'), slab(labels), 'MET_UCHAR')
out = []
for t in range(1, n):
    write_mha(p('moving.mha'), slab(frames[t - 1]), 'MET_FLOAT')
    write_mha(p('fixed.mha'), slab(frames[t]), 'MET_FLOAT')
    open(p('cmd.txt'), 'w').write(f"[GLOBAL]\nfixed={p('fixed.mha')}\nmoving={p('moving.mha')}\nvf_out={p('vf.mha')}\n"
        f"[STAGE]\nxform=vf\nimpl=plastimatch\noptim=demons\nmax_its=50\nres=4 4 {zres(4)}\n[STAGE]\nmax_its=50\nres=2 2 {zres(2)}\n"
        "[STAGE]\nmax_its=50\nres=1 1 1\n")
    subprocess.run(['plastimatch', 'register', p('cmd.txt')], check=True, capture_output=True)
    subprocess.run(['plastimatch', 'warp', '--input', p('labels.mha'), '--xf', p('vf.mha'), '--output-img', p('out.mha'),
                    '--interpolation', 'nn'], check=True, capture_output=True)
    warped = read_mha(p('out.mha'), np.uint8).reshape(slices or 5, h, w)
    out.append(warped if slices else warped[2])
    write_mha(p('labels.mha'), slab(out[-1]), 'MET_UCHAR')
sys.stdout.buffer.write(np.stack(out).astype(np.uint8).tobytes())

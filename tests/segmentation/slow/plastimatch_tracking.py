"""Label tracking with plastimatch demons, for comparison: the labels of frame 0 are carried frame by frame (register frame
t - 1 onto frame t, warp the labels with nearest neighbours). stdin: n frames of float32 (n, h, w), then the uint8
labels of frame 0 (h, w); argv: n h w. stdout: the labels of frames 1 to n - 1, uint8."""
import sys, os, subprocess, tempfile, numpy as np
def write_mha(path, arr, etype):
    z,y,x = arr.shape
    hdr = f"ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = False\nCompressedData = False\nTransformMatrix = 1 0 0 0 1 0 0 0 1\nOffset = 0 0 0\nElementSpacing = 1 1 1\nDimSize = {x} {y} {z}\nElementType = {etype}\nElementDataFile = LOCAL\n"
    open(path,'wb').write(hdr.encode()+np.ascontiguousarray(arr).tobytes())
def read_mha(path, dtype):
    data = open(path,'rb').read(); i = data.index(b'ElementDataFile = LOCAL\n') + 24
    return np.frombuffer(data[i:], dtype=dtype)
n, h, w = (int(a) for a in sys.argv[1:4])
raw = sys.stdin.buffer.read()
frames = np.frombuffer(raw[:4*n*h*w], dtype='<f4').reshape(n, h, w)
labels = np.frombuffer(raw[4*n*h*w:], dtype=np.uint8).reshape(h, w)
slab = lambda a: np.repeat(a[None], 5, axis=0)  # plastimatch's demons needs a volume: five equal slices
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
        "[STAGE]\nxform=vf\nimpl=plastimatch\noptim=demons\nmax_its=50\nres=4 4 1\n[STAGE]\nmax_its=50\nres=2 2 1\n[STAGE]\nmax_its=50\nres=1 1 1\n")
    subprocess.run(['plastimatch', 'register', p('cmd.txt')], check=True, capture_output=True)
    subprocess.run(['plastimatch', 'warp', '--input', p('labels.mha'), '--xf', p('vf.mha'), '--output-img', p('out.mha'),
                    '--interpolation', 'nn'], check=True, capture_output=True)
    out.append(read_mha(p('out.mha'), np.uint8).reshape(5, h, w)[2])
    write_mha(p('labels.mha'), slab(out[-1]), 'MET_UCHAR')
sys.stdout.buffer.write(np.stack(out).astype(np.uint8).tobytes())

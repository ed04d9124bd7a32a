#version 410 core
// Ray casting through the intensity volume with the label map: front-to-back emission and absorption. The
// transfer function is the one `VolumeTransfer` applies on the CPU for picking.
uniform mat4 u_inverseViewProjection;
uniform vec4 u_glViewport;          // left, bottom, width, height as OpenGL counts them
uniform mat4 u_worldToPixel;
uniform ivec3 u_dims;
uniform sampler3D u_values;
uniform float u_valueScale;
uniform float u_valueOffset;
uniform float u_windowLow;
uniform float u_windowWidth;
uniform float u_alpha;              // intensity opacity per millimetre at white
uniform float u_step;               // world units between samples
uniform bool u_hasLabels;
uniform mat4 u_labelWorldToPixel;
uniform ivec3 u_labelDims;
uniform sampler3D u_labels;
uniform float u_labelScale;
uniform float u_labelOffset;
uniform sampler1D u_lookup;
uniform float u_labelAlpha;
// Leaping over blocks that show nothing: where the largest intensity a sample in a block can read is at or below
// the window's lower end (fully transparent) and no label is there. Samples stay where they would be without it.
uniform bool u_skipsBlocks;
uniform sampler3D u_blockMaxima;
uniform sampler3D u_labelBlockMaxima;
uniform float u_blockSize;

uniform bool u_masked;               // values outside the voxels u_maskFirst..u_maskLast are tinted with u_maskColour
uniform ivec3 u_maskFirst;
uniform ivec3 u_maskLast;
uniform vec4 u_maskColour;

out vec4 fragColour;

vec4 labelSample(vec3 world)
{
    vec3 voxel = (u_labelWorldToPixel * vec4(world, 1.0)).xyz;
    if (any(lessThan(voxel, vec3(-0.5))) || any(greaterThanEqual(voxel, vec3(u_labelDims) - 0.5)))
        return vec4(0.0);
    int label = int(round(texelFetch(u_labels, ivec3(floor(voxel + 0.5)), 0).r * u_labelScale + u_labelOffset));
    if (label <= 0 || label > 255)
        return vec4(0.0);
    vec4 colour = texelFetch(u_lookup, label, 0);
    return vec4(colour.rgb, colour.a * u_labelAlpha);
}

void main()
{
    vec2 ndc = (gl_FragCoord.xy - u_glViewport.xy) / u_glViewport.zw * 2.0 - 1.0;
    vec4 nearPoint = u_inverseViewProjection * vec4(ndc, -1.0, 1.0);
    vec4 farPoint = u_inverseViewProjection * vec4(ndc, 1.0, 1.0);
    vec3 origin = nearPoint.xyz / nearPoint.w;
    vec3 direction = normalize(farPoint.xyz / farPoint.w - origin);

    // The ray's stretch inside the volume's box, in voxel coordinates.
    vec3 voxelOrigin = (u_worldToPixel * vec4(origin, 1.0)).xyz;
    vec3 voxelDirection = mat3(u_worldToPixel) * direction;
    vec3 low = (vec3(-0.5) - voxelOrigin) / voxelDirection;
    vec3 high = (vec3(u_dims) - 0.5 - voxelOrigin) / voxelDirection;
    vec3 entries = min(low, high);
    vec3 exits = max(low, high);
    float tEnter = max(max(entries.x, entries.y), max(entries.z, 0.0));
    float tExit = min(min(exits.x, exits.y), exits.z);
    if (tExit <= tEnter)
        discard;

    ivec3 lastBlock = textureSize(u_blockMaxima, 0) - 1;
    vec4 sum = vec4(0.0);
    for (float t = tEnter + 0.5 * u_step; t < tExit && sum.a < 0.99; t += u_step)
    {
        if (u_skipsBlocks)
        {
            vec3 voxel = voxelOrigin + t * voxelDirection;
            ivec3 block = clamp(ivec3(floor(max(floor(voxel), 0.0) / u_blockSize)), ivec3(0), lastBlock);
            bool clear = texelFetch(u_blockMaxima, block, 0).r <= u_windowLow &&
                         (!u_hasLabels || texelFetch(u_labelBlockMaxima, block, 0).r < 0.5);
            if (clear)
            {
                // The first sample past the block's far faces; the loop's step then lands one sample further.
                vec3 far = (vec3(block) + step(0.0, voxelDirection)) * u_blockSize;
                vec3 leaves = mix((far - voxelOrigin) / voxelDirection, vec3(1e30), lessThan(abs(voxelDirection), vec3(1e-12)));
                float tLeave = min(min(leaves.x, leaves.y), leaves.z);
                float next = tEnter + (ceil((tLeave - tEnter) / u_step - 0.5) + 0.5) * u_step;
                t = max(next, t + u_step) - u_step;
                continue;
            }
        }
        vec3 world = origin + t * direction;
        vec4 colour = u_hasLabels ? labelSample(world) : vec4(0.0);
        float opacity;
        if (colour.a > 0.0)
            opacity = 1.0 - pow(1.0 - min(colour.a, 0.999), u_step);
        else
        {
            vec3 voxel = voxelOrigin + t * voxelDirection;
            float value = texture(u_values, (voxel + 0.5) / vec3(u_dims)).r * u_valueScale + u_valueOffset;
            float grey = clamp((value - u_windowLow) / u_windowWidth, 0.0, 1.0);
            colour = vec4(vec3(grey), 1.0);
            ivec3 cell = ivec3(floor(voxel + 0.5));
            if (u_masked && (any(lessThan(cell, u_maskFirst)) || any(greaterThan(cell, u_maskLast))))
                colour.rgb = mix(colour.rgb, u_maskColour.rgb, 0.5 * u_maskColour.a);
            opacity = 1.0 - pow(1.0 - min(grey * u_alpha, 0.999), u_step);
        }
        sum.rgb += (1.0 - sum.a) * opacity * colour.rgb;
        sum.a += (1.0 - sum.a) * opacity;
    }
    if (sum.a <= 0.0)
        discard;
    fragColour = vec4(sum.rgb / sum.a, sum.a);
}

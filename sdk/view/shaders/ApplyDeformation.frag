// Resamples a frame through its displacement field, nearest neighbour: the output voxel at world x takes the
// frame's value at x + displacement(x); outside the frame it is 0. Loaded as an image program (the loader adds the
// version line, v_texCoord and fragColor).
uniform sampler3D tex;
uniform float u_valueScale;      // original value = texel * scale + offset
uniform float u_valueOffset;
uniform ivec3 u_dims;
uniform mat4 u_pixelToWorld;
uniform mat4 u_worldToPixel;
uniform mat4 correctionMat;      // applied to the world position before the field
uniform bool u_deformed;
uniform sampler3D u_field;       // displacement in world millimetres, read linearly
uniform mat4 u_worldToField;
uniform vec3 u_fieldDims;

in vec3 v_texCoord;
out vec4 fragColor;

vec3 displaced(vec3 world)
{
    vec3 fieldVoxel = (u_worldToField * vec4(world, 1.0)).xyz;
    return u_deformed ? world + texture(u_field, (fieldVoxel + 0.5) / u_fieldDims).xyz : world;
}

void main()
{
    vec3 voxel = v_texCoord * vec3(u_dims) - 0.5;
    vec3 world = (correctionMat * u_pixelToWorld * vec4(voxel, 1.0)).xyz;
    vec3 source = (u_worldToPixel * vec4(displaced(world), 1.0)).xyz;
    ivec3 nearest = ivec3(floor(source + 0.5));
    if (any(lessThan(nearest, ivec3(0))) || any(greaterThanEqual(nearest, u_dims)))
    {
        fragColor = vec4(0.0);
        return;
    }
    fragColor = vec4(texelFetch(tex, nearest, 0).r * u_valueScale + u_valueOffset, 0.0, 0.0, 0.0);
}

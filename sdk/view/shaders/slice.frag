#version 410 core
// One frame where it meets a slice view's plane: values through window/level (MODE 0), labels in their colours
// (MODE 1) or label outlines (MODE 2), the labels through the frame's deformation when DEFORMED is 1. The program
// is built once per mode and deformation: a software rasteriser runs every branch some pixel might take, so a pass
// that carried the others' code would pay for it on every pixel.
#ifndef MODE
#define MODE 0
#endif
#ifndef DEFORMED
#define DEFORMED 0
#endif
uniform mat4 u_windowToWorld;    // window pixels (y down) to world
uniform float u_surfaceHeight;
uniform mat4 u_worldToPixel;     // world to voxel coordinates, voxel centres at whole numbers
uniform ivec3 u_dims;
uniform sampler3D u_values;
uniform float u_valueScale;      // original value = texel * scale + offset
uniform float u_valueOffset;
uniform float u_windowLow;
uniform float u_windowWidth;
uniform int u_channels;
uniform bool u_linear;
uniform float u_alpha;
uniform sampler1D u_lookup;      // colour and opacity of each label value
uniform float u_thickness;
uniform bool u_masked;           // values outside the voxels u_maskFirst..u_maskLast are tinted with u_maskColour
uniform ivec3 u_maskFirst;
uniform ivec3 u_maskLast;
uniform vec4 u_maskColour;
uniform sampler3D u_field;       // displacement in world millimetres, read backwards
uniform mat4 u_worldToField;
uniform vec3 u_fieldDims;

out vec4 fragColour;

vec3 voxelAt(vec2 window)
{
    vec4 world = u_windowToWorld * vec4(window, 0.0, 1.0);
#if DEFORMED
    vec3 fieldVoxel = (u_worldToField * vec4(world.xyz, 1.0)).xyz;
    world.xyz += texture(u_field, (fieldVoxel + 0.5) / u_fieldDims).xyz;
#endif
    return (u_worldToPixel * vec4(world.xyz, 1.0)).xyz;
}

bool inside(vec3 voxel)
{
    return all(greaterThanEqual(voxel, vec3(-0.5))) && all(lessThan(voxel, vec3(u_dims) - 0.5));
}

int labelAt(vec3 voxel)
{
    if (!inside(voxel))
        return 0;
    float texel = texelFetch(u_values, ivec3(floor(voxel + 0.5)), 0).r;
    return int(round(texel * u_valueScale + u_valueOffset));
}

void main()
{
    vec2 window = vec2(gl_FragCoord.x, u_surfaceHeight - gl_FragCoord.y);
    vec3 voxel = voxelAt(window);
#if MODE == 0
    if (!inside(voxel))
        discard;
    vec4 texel = u_linear ? texture(u_values, (voxel + 0.5) / vec3(u_dims))
                          : texelFetch(u_values, ivec3(floor(voxel + 0.5)), 0);
    vec3 value = texel.rgb * u_valueScale + u_valueOffset;
    vec3 grey = clamp((value - u_windowLow) / u_windowWidth, 0.0, 1.0);
    vec3 shown = u_channels >= 3 ? grey : vec3(grey.r);
    ivec3 cell = ivec3(floor(voxel + 0.5));
    if (u_masked && (any(lessThan(cell, u_maskFirst)) || any(greaterThan(cell, u_maskLast))))
        shown = mix(shown, u_maskColour.rgb, 0.5 * u_maskColour.a);
    fragColour = vec4(shown, u_alpha);
#elif MODE == 1
    int centre = labelAt(voxel);
    if (centre <= 0 || centre > 255)
        discard;
    vec4 colour = texelFetch(u_lookup, centre, 0);
    if (colour.a * u_alpha <= 0.0)
        discard;
    fragColour = vec4(colour.rgb, colour.a * u_alpha);
#else
    // An outline pixel has a neighbour, half the thickness away, with another label.
    int centre = labelAt(voxel);
    int shown = 0;
    vec2 directions[8] = vec2[8](vec2(1, 0), vec2(-1, 0), vec2(0, 1), vec2(0, -1), vec2(0.7071, 0.7071),
                                 vec2(-0.7071, 0.7071), vec2(0.7071, -0.7071), vec2(-0.7071, -0.7071));
    for (int i = 0; i < 8 && shown == 0; ++i)
    {
        int neighbour = labelAt(voxelAt(window + directions[i] * 0.5 * u_thickness));
        if (neighbour != centre)
            shown = centre > 0 ? centre : neighbour;
    }
    if (shown <= 0 || shown > 255)
        discard;
    vec4 colour = texelFetch(u_lookup, shown, 0);
    if (colour.a <= 0.0)
        discard;
    fragColour = vec4(colour.rgb, 1.0);
#endif
}

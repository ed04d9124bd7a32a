#version 410 core
// Lines: each segment a quad of four vertices that all carry both ends in world coordinates. The core profile draws
// 1-pixel lines only, so the quad is widened here, across the segment on the screen, to the requested width and half
// a pixel more on each side (where the soft edge fades out: the fragments further out would show nothing), and
// lengthened by half the width at both ends so that the segments of a strip join without gaps.
layout(location = 0) in vec3 a_start;
layout(location = 1) in vec3 a_end;
layout(location = 2) in vec4 a_colour;    // of the end the vertex lies at
layout(location = 3) in vec2 a_corner;    // x: 0 at the start, 1 at the end; y: -1 or 1, the side

uniform mat4 u_modelViewProjection;
uniform vec2 u_viewportSize;
uniform float u_width;

out vec4 v_colour;
out float v_along;     // pixels from the segment's start
out float v_across;    // pixels from the centre line

void main()
{
    vec4 p0 = u_modelViewProjection * vec4(a_start, 1.0);
    vec4 p1 = u_modelViewProjection * vec4(a_end, 1.0);
    vec2 halfViewport = 0.5 * u_viewportSize;
    vec2 s0 = p0.xy / p0.w * halfViewport;
    vec2 s1 = p1.xy / p1.w * halfViewport;
    vec2 delta = s1 - s0;
    float len = length(delta);
    vec2 dir = len > 0.0 ? delta / len : vec2(1.0, 0.0);
    vec2 normal = vec2(-dir.y, dir.x);
    float halfWidth = 0.5 * u_width + 0.5;
    float cap = 0.5 * u_width;

    bool atEnd = a_corner.x > 0.5;
    vec4 p = atEnd ? p1 : p0;
    vec2 offset = (atEnd ? dir * cap : -dir * cap) + a_corner.y * normal * halfWidth;
    gl_Position = p + vec4(offset / halfViewport * p.w, 0.0, 0.0);
    v_colour = a_colour;
    v_along = atEnd ? len + cap : -cap;
    v_across = a_corner.y * halfWidth;
}

#version 410 core
// The core profile draws 1-pixel lines only: each segment becomes a screen-aligned quad of the requested width,
// extended by half the width at both ends so that the segments of a strip join without gaps.
layout(lines) in;
layout(triangle_strip, max_vertices = 4) out;

in vec4 v_colour[];

uniform vec2 u_viewportSize;
uniform float u_width;

out vec4 g_colour;
out float g_along;     // pixels from the segment's start
out float g_across;    // pixels from the centre line

void main()
{
    vec4 p0 = gl_in[0].gl_Position;
    vec4 p1 = gl_in[1].gl_Position;
    vec2 halfViewport = 0.5 * u_viewportSize;
    vec2 s0 = p0.xy / p0.w * halfViewport;
    vec2 s1 = p1.xy / p1.w * halfViewport;
    vec2 delta = s1 - s0;
    float len = length(delta);
    vec2 dir = len > 0.0 ? delta / len : vec2(1.0, 0.0);
    vec2 normal = vec2(-dir.y, dir.x);
    // One more pixel on each side for the soft edge.
    float halfWidth = 0.5 * u_width + 1.0;
    float cap = 0.5 * u_width;

    vec2 offsets[4] = vec2[4](-dir * cap - normal * halfWidth, -dir * cap + normal * halfWidth,
                              dir * cap - normal * halfWidth, dir * cap + normal * halfWidth);
    for (int i = 0; i < 4; ++i)
    {
        bool atEnd = i >= 2;
        vec4 p = atEnd ? p1 : p0;
        gl_Position = p + vec4(offsets[i] / halfViewport * p.w, 0.0, 0.0);
        g_colour = atEnd ? v_colour[1] : v_colour[0];
        g_along = (atEnd ? len + cap : -cap);
        g_across = (i % 2 == 0) ? -halfWidth : halfWidth;
        EmitVertex();
    }
    EndPrimitive();
}

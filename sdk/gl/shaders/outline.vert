#version 410 core
// Outlines of parallelograms, one instance each: a strip of four vertices around the window rectangle that holds the
// quads the line program would widen the four edges to. The fragment program gives each pixel the coverage of those
// edges, so that one quad draws what four thin ones did (llvmpipe pays per triangle and per 4 x 4 block touched).
layout(location = 0) in vec3 a_corner;
layout(location = 1) in vec3 a_side;
layout(location = 2) in vec3 a_otherSide;
layout(location = 3) in vec4 a_colour;
layout(location = 4) in float a_width;

uniform mat4 u_modelViewProjection;
uniform vec2 u_viewportSize;

// Corners in pixels from the viewport's centre, as the line program counts them: corner, corner + side,
// corner + other side, corner + both.
flat out vec4 v_corners01;
flat out vec4 v_corners23;
flat out vec4 v_colour;
flat out float v_width;

void main()
{
    vec2 halfViewport = 0.5 * u_viewportSize;
    vec4 p0 = u_modelViewProjection * vec4(a_corner, 1.0);
    vec4 p1 = u_modelViewProjection * vec4(a_corner + a_side, 1.0);
    vec4 p2 = u_modelViewProjection * vec4(a_corner + a_otherSide, 1.0);
    vec4 p3 = u_modelViewProjection * vec4(a_corner + a_side + a_otherSide, 1.0);
    vec2 s0 = p0.xy / p0.w * halfViewport;
    vec2 s1 = p1.xy / p1.w * halfViewport;
    vec2 s2 = p2.xy / p2.w * halfViewport;
    vec2 s3 = p3.xy / p3.w * halfViewport;
    // An edge's quad reaches half the width and half a pixel across it and half the width beyond its ends.
    float reach = length(vec2(0.5 * a_width, 0.5 * a_width + 0.5));
    vec2 low = min(min(s0, s1), min(s2, s3)) - vec2(reach);
    vec2 high = max(max(s0, s1), max(s2, s3)) + vec2(reach);
    vec2 at = vec2((gl_VertexID & 1) != 0 ? high.x : low.x, (gl_VertexID & 2) != 0 ? high.y : low.y);
    gl_Position = vec4(at / halfViewport * p0.w, p0.z, p0.w);
    v_corners01 = vec4(s0, s1);
    v_corners23 = vec4(s2, s3);
    v_colour = a_colour;
    v_width = a_width;
}

#version 410 core
// Glyph quads in window coordinates (pixels, y down), each vertex in its text's colour.
layout(location = 0) in vec2 a_position;
layout(location = 1) in vec2 a_texCoord;
layout(location = 2) in vec4 a_colour;

uniform vec4 u_viewport;    // left, top, width, height

out vec2 v_texCoord;
out vec4 v_colour;

void main()
{
    vec2 ndc = (a_position - u_viewport.xy) / u_viewport.zw * 2.0 - 1.0;
    gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0);
    v_texCoord = a_texCoord;
    v_colour = a_colour;
}

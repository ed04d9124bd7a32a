#version 410 core
// Vertex buffers drawn the fixed-function way: world positions, optional per-vertex colours.
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec4 a_colour;

uniform mat4 u_modelViewProjection;
uniform float u_pointSize;
uniform vec3 u_defaultColour;

out vec4 v_colour;

void main()
{
    gl_Position = u_modelViewProjection * vec4(a_position, 1.0);
    gl_PointSize = u_pointSize;
    v_colour = vec4(a_colour.rgb * u_defaultColour, a_colour.a);
}

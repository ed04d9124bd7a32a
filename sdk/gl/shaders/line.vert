#version 410 core
// Lines: vertices in world coordinates, one colour each.
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec4 a_colour;

uniform mat4 u_modelViewProjection;

out vec4 v_colour;

void main()
{
    gl_Position = u_modelViewProjection * vec4(a_position, 1.0);
    v_colour = a_colour;
}

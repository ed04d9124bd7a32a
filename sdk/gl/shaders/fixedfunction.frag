#version 410 core
in vec4 v_colour;

uniform float u_pointSize;
uniform int u_smooth;

out vec4 fragColour;

void main()
{
    float coverage = 1.0;
    if (u_smooth != 0)
    {
        // Distance from the disc's rim in pixels; one pixel of soft edge.
        float radius = 0.5 * u_pointSize;
        float fromCentre = length(gl_PointCoord - vec2(0.5)) * u_pointSize;
        coverage = clamp(radius + 0.5 - fromCentre, 0.0, 1.0);
        if (coverage <= 0.0)
            discard;
    }
    fragColour = vec4(v_colour.rgb, v_colour.a * coverage);
}

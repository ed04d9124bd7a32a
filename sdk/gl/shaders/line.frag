#version 410 core
in vec4 v_colour;
in float v_along;
in float v_across;

uniform vec4 u_colour;
uniform float u_width;
uniform int u_pattern;     // 16 bits, the lowest drawn first
uniform float u_factor;    // pixels per bit

out vec4 fragColour;

void main()
{
    int bit = int(floor(max(v_along, 0.0) / u_factor)) & 15;
    if (((u_pattern >> bit) & 1) == 0)
        discard;
    float coverage = clamp(0.5 * u_width + 0.5 - abs(v_across), 0.0, 1.0);
    if (coverage <= 0.0)
        discard;
    fragColour = vec4(v_colour.rgb * u_colour.rgb, v_colour.a * u_colour.a * coverage);
}

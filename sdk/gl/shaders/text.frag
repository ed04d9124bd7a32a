#version 410 core
in vec2 v_texCoord;

uniform sampler2D u_atlas;    // glyph coverage in the red channel
uniform vec4 u_colour;

out vec4 fragColour;

void main()
{
    float coverage = texture(u_atlas, v_texCoord).r;
    if (coverage <= 0.0)
        discard;
    fragColour = vec4(u_colour.rgb, u_colour.a * coverage);
}

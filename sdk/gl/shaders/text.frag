#version 410 core
in vec2 v_texCoord;
in vec4 v_colour;

uniform sampler2D u_atlas;    // glyph coverage in the red channel

out vec4 fragColour;

void main()
{
    float coverage = texture(u_atlas, v_texCoord).r;
    if (coverage <= 0.0)
        discard;
    fragColour = vec4(v_colour.rgb, v_colour.a * coverage);
}

#version 410 core
// A kept picture of premultiplied colour, one texel per pixel of the view's rectangle, whose lower-left corner
// lies at u_origin of the target.
uniform sampler2D u_picture;
uniform vec2 u_origin;
out vec4 fragColour;

void main()
{
    fragColour = texelFetch(u_picture, ivec2(gl_FragCoord.xy - u_origin), 0);
}

#version 410 core
// A kept picture of premultiplied colour, one texel per pixel, shown in the view's rectangle, whose lower-left corner
// lies at u_origin of the target and at u_corner of the picture.
uniform sampler2D u_picture;
uniform vec2 u_origin;
uniform vec2 u_corner;
out vec4 fragColour;

void main()
{
    fragColour = texelFetch(u_picture, ivec2(gl_FragCoord.xy - u_origin + u_corner), 0);
}

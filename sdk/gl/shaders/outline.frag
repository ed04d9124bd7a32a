#version 410 core
flat in vec4 v_corners01;
flat in vec4 v_corners23;
flat in vec4 v_colour;
flat in float v_width;

uniform vec2 u_viewportCentre;    // on the window, where the corners' pixels count from

out vec4 fragColour;

// Where the rasteriser puts a vertex: on a grid of 1/256 pixel.
vec2 snapped(vec2 point)
{
    return round(point * 256.0) / 256.0;
}

// What the line program's quad of the edge from a to b covers of the pixel at `pixel`.
float edgeCoverage(vec2 pixel, vec2 a, vec2 b)
{
    vec2 delta = b - a;
    float len = length(delta);
    vec2 dir = len > 0.0 ? delta / len : vec2(1.0, 0.0);
    float cap = 0.5 * v_width;
    // The quad's ends as the rasteriser takes them: a pixel whose centre lies on one is drawn when that end is the
    // quad's left side, or its lower one.
    float fromStart = dot(pixel - snapped(a - cap * dir), dir);
    float toEnd = dot(snapped(b + cap * dir) - pixel, dir);
    bool startDrawn = dir.x > 0.0 || (dir.x == 0.0 && dir.y > 0.0);
    if (fromStart < 0.0 || toEnd < 0.0 || (fromStart == 0.0 && !startDrawn) || (toEnd == 0.0 && startDrawn))
        return 0.0;
    return clamp(cap + 0.5 - abs(dot(pixel - a, vec2(-dir.y, dir.x))), 0.0, 1.0);
}

void main()
{
    vec2 pixel = gl_FragCoord.xy - u_viewportCentre;
    // The four edges blended one over the other leave this much of what lay below.
    float kept = (1.0 - v_colour.a * edgeCoverage(pixel, v_corners01.xy, v_corners01.zw))
               * (1.0 - v_colour.a * edgeCoverage(pixel, v_corners23.xy, v_corners23.zw))
               * (1.0 - v_colour.a * edgeCoverage(pixel, v_corners01.xy, v_corners23.xy))
               * (1.0 - v_colour.a * edgeCoverage(pixel, v_corners01.zw, v_corners23.zw));
    if (kept >= 1.0)
        discard;
    fragColour = vec4(v_colour.rgb, 1.0 - kept);
}

#version 410 core
flat in vec4 v_edges[4];
flat in vec4 v_across;
flat in vec4 v_startDrawn;
flat in vec4 v_inside;
flat in vec4 v_colour;
flat in float v_halfWidth;

uniform vec2 u_viewportCentre;    // on the window, where the edges' pixels count from

out vec4 fragColour;

// What the line program's quad of an edge covers of the pixel.
float edgeCoverage(vec2 pixel, int edge)
{
    vec4 described = v_edges[edge];
    float along = dot(pixel, described.xy);
    bool startDrawn = v_startDrawn[edge] > 0.5;
    if (along < described.z || along > described.w || (along == described.z && !startDrawn) || (along == described.w && startDrawn))
        return 0.0;
    return clamp(v_halfWidth - abs(dot(pixel, vec2(-described.y, described.x)) - v_across[edge]), 0.0, 1.0);
}

void main()
{
    vec2 pixel = gl_FragCoord.xy - u_viewportCentre;
    // Most of a large outline's quad: left before the edges are looked at.
    if (all(greaterThan(pixel, v_inside.xy)) && all(lessThan(pixel, v_inside.zw)))
        discard;
    // The four edges blended one over the other leave this much of what lay below.
    float kept = (1.0 - v_colour.a * edgeCoverage(pixel, 0)) * (1.0 - v_colour.a * edgeCoverage(pixel, 1))
               * (1.0 - v_colour.a * edgeCoverage(pixel, 2)) * (1.0 - v_colour.a * edgeCoverage(pixel, 3));
    if (kept >= 1.0)
        discard;
    fragColour = vec4(v_colour.rgb, 1.0 - kept);
}

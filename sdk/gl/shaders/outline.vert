#version 410 core
// Outlines of parallelograms, each a quad whose four vertices carry the whole outline (the vertex's index picks its
// corner): the window rectangle that holds the quads the line program would widen the four edges to. The fragment
// program gives each pixel the coverage of those edges, so that one quad draws what four thin ones did (llvmpipe pays
// per triangle and per 4 x 4 block of pixels touched).
layout(location = 0) in vec3 a_corner;
layout(location = 1) in vec3 a_side;
layout(location = 2) in vec3 a_otherSide;
layout(location = 3) in vec4 a_colour;
layout(location = 4) in float a_width;

uniform mat4 u_modelViewProjection;
uniform vec2 u_viewportSize;

// Per edge, in pixels from the viewport's centre as the line program counts them: its direction on the window and
// where along it the edge's quad starts and ends; where its centre line lies across that direction; 1 when a pixel
// whose centre lies on the quad's start is drawn.
flat out vec4 v_edges[4];
flat out vec4 v_across;
flat out vec4 v_startDrawn;
// Where no edge reaches (low and high corner on the window), when the outline's sides follow the window's axes.
flat out vec4 v_inside;
flat out vec4 v_colour;
flat out float v_halfWidth;

// Where the rasteriser puts a vertex: on a grid of 1/256 pixel.
vec2 snapped(vec2 point)
{
    return round(point * 256.0) / 256.0;
}

// The edge from a to b as the line program's quad: half the width beyond both ends, the pixels on an end drawn as
// the rasteriser draws them (when that end is the quad's left side, or its lower one).
void describeEdge(int edge, vec2 a, vec2 b)
{
    vec2 delta = b - a;
    float len = length(delta);
    vec2 dir = len > 0.0 ? delta / len : vec2(1.0, 0.0);
    float cap = 0.5 * a_width;
    v_edges[edge] = vec4(dir, dot(snapped(a - cap * dir), dir), dot(snapped(b + cap * dir), dir));
    v_across[edge] = dot(a, vec2(-dir.y, dir.x));
    v_startDrawn[edge] = dir.x > 0.0 || (dir.x == 0.0 && dir.y > 0.0) ? 1.0 : 0.0;
}

void main()
{
    vec2 halfViewport = 0.5 * u_viewportSize;
    vec4 p0 = u_modelViewProjection * vec4(a_corner, 1.0);
    vec4 p1 = u_modelViewProjection * vec4(a_corner + a_side, 1.0);
    vec4 p2 = u_modelViewProjection * vec4(a_corner + a_otherSide, 1.0);
    vec4 p3 = u_modelViewProjection * vec4(a_corner + a_side + a_otherSide, 1.0);
    vec2 s0 = p0.xy / p0.w * halfViewport;
    vec2 s1 = p1.xy / p1.w * halfViewport;
    vec2 s2 = p2.xy / p2.w * halfViewport;
    vec2 s3 = p3.xy / p3.w * halfViewport;
    // An edge's quad reaches half the width and half a pixel across it and half the width beyond its ends.
    float reach = length(vec2(0.5 * a_width, 0.5 * a_width + 0.5));
    vec2 low = min(min(s0, s1), min(s2, s3)) - vec2(reach);
    vec2 high = max(max(s0, s1), max(s2, s3)) + vec2(reach);
    int corner = gl_VertexID & 3;
    vec2 at = vec2((corner & 1) != 0 ? high.x : low.x, (corner & 2) != 0 ? high.y : low.y);
    gl_Position = vec4(at / halfViewport * p0.w, p0.z, p0.w);
    describeEdge(0, s0, s1);
    describeEdge(1, s2, s3);
    describeEdge(2, s0, s2);
    describeEdge(3, s1, s3);
    v_colour = a_colour;
    v_halfWidth = 0.5 * a_width + 0.5;
    bool upright = (s0.x == s1.x || s0.y == s1.y) && (s0.x == s2.x || s0.y == s2.y);
    v_inside = upright ? vec4(min(s0, s3) + vec2(v_halfWidth), max(s0, s3) - vec2(v_halfWidth)) : vec4(1.0, 1.0, 0.0, 0.0);
}

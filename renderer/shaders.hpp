// GLSL 330 sources of the one program: pixel coordinates to clip space, then a solid colour, the
// foreground masked by glyph coverage (ASCII sheet or a cache page), or a colour glyph.
//
// Colours arrive as sRGB values and are decoded to linear here; the framebuffer is sRGB, so the
// stored bytes are exactly the configured ones. Blending happens in linear light: it is the
// physically right mix and keeps light text on dark backgrounds crisp. Linear blending thins
// dark text on light backgrounds, so coverage is lifted there in proportion to the contrast,
// which keeps thin strokes legible both ways.
#pragma once

namespace kelvra::shaders {

inline constexpr const char* kVertex = R"glsl(#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 fg_color;
layout(location = 3) in vec4 bg_color;
layout(location = 4) in float is_bg;
layout(location = 5) in float page;
layout(location = 6) in vec2 clip;

layout(std140) uniform Uniforms {
    vec2 screen_size;
    vec2 frame_origin;  // window coordinates of the surface's top-left corner
};

out vec2 v_uv;
flat out vec4 v_fg_color;
flat out vec4 v_bg_color;
flat out float v_is_bg;
flat out float v_page;
flat out float v_lift;
flat out vec2 v_clip;

vec3 to_linear(vec3 c) {
    return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), c));
}

void main() {
    gl_Position = vec4(position.x / screen_size.x * 2.0 - 1.0,
                       1.0 - position.y / screen_size.y * 2.0, 0.0, 1.0);
    v_uv = uv;
    v_fg_color = vec4(to_linear(fg_color.rgb), fg_color.a);
    v_bg_color = vec4(to_linear(bg_color.rgb), bg_color.a);
    v_is_bg = is_bg;
    v_page = page;
    v_clip = clip;
    // Dark text on a lighter background: coverage lifted in proportion to the contrast.
    const vec3 kLuma = vec3(0.2126, 0.7152, 0.0722);
    float darker = clamp(dot(v_bg_color.rgb, kLuma) - dot(v_fg_color.rgb, kLuma), 0.0, 1.0);
    v_lift = 1.0 / (1.0 + 0.6 * darker);
}
)glsl";

// The fragment stage comes in four programs, because llvmpipe runs every branch of a shader for
// every pixel: solid quads alone (no texture read at all), solid quads and ASCII sheet glyphs
// (one read), those and glyphs from the mask pages (two reads; bold or italic text among plain),
// and every kind. The renderer draws each run of quads with the cheapest program
// that can draw all of them; the three agree on the pixels of what they share.
// Each fragment program is this head and one of the mains below, as two source strings.
inline constexpr const char* kFragmentHead = R"glsl(#version 330 core
uniform sampler2D atlas_texture;
uniform sampler2DArray mask_pages;
uniform sampler2DArray color_pages;

layout(std140) uniform Uniforms {
    vec2 screen_size;
    vec2 frame_origin;
};

in vec2 v_uv;
flat in vec4 v_fg_color;
flat in vec4 v_bg_color;
flat in float v_is_bg;
flat in float v_page;
flat in float v_lift;
flat in vec2 v_clip;

out vec4 frag_color;

// Pixel centres in surface pixels, compared as the rasteriser covers: an edge on a centre
// belongs to the quad on its right or below.
bool clipped() {
    vec2 p = vec2(gl_FragCoord.x - frame_origin.x, frame_origin.y - gl_FragCoord.y);
    return p.x >= v_clip.x || p.y >= v_clip.y;
}

void cover(float a) {
    if (a < 0.01) {
        discard;
    }
    if (v_lift < 1.0) {
        a = pow(a, v_lift);
    }
    frag_color = vec4(v_fg_color.rgb, v_fg_color.a * a);
}
)glsl";

inline constexpr const char* kFragmentSolid = R"glsl(
void main() {
    if (clipped()) {
        discard;
    }
    frag_color = v_bg_color;
}
)glsl";

inline constexpr const char* kFragmentSheet = R"glsl(
void main() {
    if (clipped()) {
        discard;
    }
    if (v_is_bg > 0.5) {
        frag_color = v_bg_color;
        return;
    }
    cover(texture(atlas_texture, v_uv).r);
}
)glsl";

inline constexpr const char* kFragmentText = R"glsl(
void main() {
    if (clipped()) {
        discard;
    }
    if (v_is_bg > 0.5 && v_is_bg < 1.5) {
        frag_color = v_bg_color;
        return;
    }
    cover(v_is_bg < 0.5 ? texture(atlas_texture, v_uv).r
                        : texture(mask_pages, vec3(v_uv, v_page)).r);
}
)glsl";

inline constexpr const char* kFragment = R"glsl(
void main() {
    if (clipped()) {
        discard;
    }
    if (v_is_bg > 0.5 && v_is_bg < 1.5) {
        frag_color = v_bg_color;
        return;
    }
    if (v_is_bg > 2.5) {
        vec4 c = texture(color_pages, vec3(v_uv, v_page));
        if (c.a < 0.01) {
            discard;
        }
        frag_color = vec4(c.rgb, c.a * v_fg_color.a);
        return;
    }
    cover(v_is_bg < 0.5 ? texture(atlas_texture, v_uv).r
                        : texture(mask_pages, vec3(v_uv, v_page)).r);
}
)glsl";

}  // namespace kelvra::shaders

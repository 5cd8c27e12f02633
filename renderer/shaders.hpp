// GLSL 330 sources of the one program: pixel coordinates to clip space, then either a solid
// background or the foreground masked by the atlas coverage.
#pragma once

namespace kelvra::shaders {

inline constexpr const char* kVertex = R"glsl(#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 fg_color;
layout(location = 3) in vec4 bg_color;
layout(location = 4) in float is_bg;

layout(std140) uniform Uniforms {
    vec2 screen_size;
};

out vec2 v_uv;
flat out vec4 v_fg_color;
flat out vec4 v_bg_color;
flat out float v_is_bg;

void main() {
    gl_Position = vec4(position.x / screen_size.x * 2.0 - 1.0,
                       1.0 - position.y / screen_size.y * 2.0, 0.0, 1.0);
    v_uv = uv;
    v_fg_color = fg_color;
    v_bg_color = bg_color;
    v_is_bg = is_bg;
}
)glsl";

inline constexpr const char* kFragment = R"glsl(#version 330 core
uniform sampler2D atlas_texture;

in vec2 v_uv;
flat in vec4 v_fg_color;
flat in vec4 v_bg_color;
flat in float v_is_bg;

out vec4 frag_color;

void main() {
    if (v_is_bg > 0.5) {
        frag_color = v_bg_color;
        return;
    }
    float a = texture(atlas_texture, v_uv).r;
    if (a < 0.01) {
        discard;
    }
    frag_color = vec4(v_fg_color.rgb, v_fg_color.a * a);
}
)glsl";

}  // namespace kelvra::shaders

#include "renderer/renderer.hpp"

#include <epoxy/gl.h>
// GLFW after epoxy so that it does not pull in a GL header of its own.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/reserve_touched.hpp"
#include "renderer/batch.hpp"
#include "renderer/shaders.hpp"
#include "renderer/window_copy.hpp"

#if defined(__SANITIZE_ADDRESS__) && defined(__linux__)
#include <dlfcn.h>
#include <link.h>

#include <string_view>
#define KELVRA_PIN_GL_DRIVER 1
#endif

namespace kelvra {
namespace {

constexpr GLuint kUniformBinding = 0;
constexpr GLint kAtlasUnit = 0;
constexpr GLint kMaskUnit = 1;
constexpr GLint kColorUnit = 2;

float srgb_to_linear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

std::string shader_log(GLuint shader) {
    GLint len = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &len);
    std::string log(static_cast<std::size_t>(std::max(len, 1)), '\0');
    glGetShaderInfoLog(shader, len, nullptr, log.data());
    return log.c_str();
}

std::string program_log(GLuint program) {
    GLint len = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &len);
    std::string log(static_cast<std::size_t>(std::max(len, 1)), '\0');
    glGetProgramInfoLog(program, len, nullptr, log.data());
    return log.c_str();
}

[[noreturn]] void device_failure(const std::string& why) {
    throw FatalError("Failed to create device: " + why);
}

GLuint compile(GLenum kind, std::initializer_list<const char*> sources, const char* what) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, static_cast<GLsizei>(sources.size()), sources.begin(), nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        std::string log = shader_log(shader);
        glDeleteShader(shader);
        device_failure(std::string(what) + " shader: " + log);
    }
    return shader;
}

// Drains the GL error queue; the worst error decides the result.
SurfaceResult gl_errors() {
    SurfaceResult result = SurfaceResult::Ok;
    for (int i = 0; i < 64; ++i) {
        const GLenum err = glGetError();
        if (err == GL_NO_ERROR) break;
        if (err == GL_CONTEXT_LOST) return SurfaceResult::Lost;
        if (err == GL_OUT_OF_MEMORY) {
            result = SurfaceResult::OutOfMemory;
        } else if (result == SurfaceResult::Ok) {
            result = SurfaceResult::Other;
        }
    }
    return result;
}

std::string gl_error_text(GLenum err) {
    switch (err) {
        case GL_INVALID_ENUM:
            return "GL_INVALID_ENUM";
        case GL_INVALID_VALUE:
            return "GL_INVALID_VALUE";
        case GL_INVALID_OPERATION:
            return "GL_INVALID_OPERATION";
        case GL_INVALID_FRAMEBUFFER_OPERATION:
            return "GL_INVALID_FRAMEBUFFER_OPERATION";
        case GL_OUT_OF_MEMORY:
            return "GL_OUT_OF_MEMORY";
        default:
            return "GL error " + std::to_string(err);
    }
}

#ifdef KELVRA_PIN_GL_DRIVER
// Mesa unloads its driver when the display closes, before LeakSanitizer looks; the driver's
// start-up allocations then show up as leaks in an unknown module that no suppression can name.
// Sanitizer builds keep the driver loaded so that they stay reachable.
void pin_gl_driver() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) -> int {
            const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
            if (name.find("_dri.so") != std::string_view::npos ||
                name.find("libGLX_mesa") != std::string_view::npos ||
                name.find("libgallium") != std::string_view::npos) {
                static_cast<std::vector<std::string>*>(out)->emplace_back(name);
            }
            return 0;
        },
        &names);
    for (const std::string& name : names) {
        dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}
#else
void pin_gl_driver() {}
#endif

// Mesa's CPU rasterisers, where presenting a whole window costs a copy of every pixel.
bool software_rasterizer() {
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (name == nullptr) return false;
    const std::string_view r = name;
    return r.find("llvmpipe") != std::string_view::npos ||
           r.find("softpipe") != std::string_view::npos ||
           r.find("swrast") != std::string_view::npos;
}

}  // namespace

std::string_view to_string(SurfaceResult r) {
    switch (r) {
        case SurfaceResult::Ok:
            return "Ok";
        case SurfaceResult::Timeout:
            return "Timeout";
        case SurfaceResult::Outdated:
            return "Outdated";
        case SurfaceResult::Lost:
            return "Lost";
        case SurfaceResult::OutOfMemory:
            return "OutOfMemory";
        case SurfaceResult::Other:
            return "Other";
    }
    return "Other";
}

void Renderer::apply_window_hints() {
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_SRGB_CAPABLE, GLFW_TRUE);
    glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
}

std::pair<std::uint32_t, std::uint32_t> Renderer::surface_size_for(int width, int height) {
    return {static_cast<std::uint32_t>(std::max(width, 1)),
            static_cast<std::uint32_t>(std::max(height, 1))};
}

RendererFonts RendererFonts::load(const FontOptions& options, float pixel_size) {
    RendererFonts f;
    f.fonts = std::make_shared<FontSet>(options);
    try {
        f.atlas = GlyphAtlas(f.fonts->primary_bytes(), pixel_size);
    } catch (const std::invalid_argument& e) {
        device_failure(e.what());
    }
    f.atlas.cache = std::make_shared<GlyphCache>(f.fonts, f.atlas);
    return f;
}

std::unique_ptr<Renderer> Renderer::create(std::unique_ptr<GlSurface> surface, float scale_factor,
                                           float font_size, const FontOptions& fonts,
                                           Presentation presentation) {
    if (surface == nullptr) throw FatalError("Failed to find GPU adapter");
    return create(std::move(surface), RendererFonts::load(fonts, font_size * scale_factor),
                  presentation);
}

std::unique_ptr<Renderer> Renderer::create(std::unique_ptr<GlSurface> surface, RendererFonts fonts,
                                           Presentation presentation) {
    if (surface == nullptr) throw FatalError("Failed to find GPU adapter");
    const auto [fb_w, fb_h] = surface->framebuffer_size();
    auto r = create_unconnected(std::move(fonts), fb_w, fb_h);
    r->connect(std::move(surface), presentation);
    return r;
}

std::unique_ptr<Renderer> Renderer::create_unconnected(RendererFonts fonts, int fb_width,
                                                       int fb_height) {
    std::unique_ptr<Renderer> r(new Renderer());
    r->fonts_ = std::move(fonts.fonts);
    r->atlas_ = std::move(fonts.atlas);
    r->framebuffer_width_ = fb_width;
    r->framebuffer_height_ = fb_height;
    std::tie(r->surface_width, r->surface_height) = surface_size_for(fb_width, fb_height);
    return r;
}

void Renderer::connect(std::unique_ptr<GlSurface> surface, Presentation presentation) {
    if (surface == nullptr || !surface->make_current() || epoxy_gl_version() < 33) {
        throw FatalError("Failed to find GPU adapter");
    }
    pin_gl_driver();
    surface_ = std::move(surface);
    setup();
    if (presentation == Presentation::Auto && software_rasterizer())
        copy_ = WindowCopy::open(surface_->glx());
    // The driver compiles each program's code for the textures it reads on first use: here,
    // with page textures of the right kinds (their size never changes), rather than in the
    // first frame. Only the pages' sizes are read, which composing on another thread leaves be.
    FrameHandover empty;
    GlyphCache& cache = *atlas_.cache;
    empty.layers[0] = empty.layers[1] = 1;
    empty.page_size[0] = cache.mask_pages().page_size();
    empty.page_size[1] = cache.color_pages().page_size();
    sync_pages(empty);
    warm_up();
    // Done here: the thread that draws next must not be the one to wait for this work.
    glFinish();
}

void Renderer::label(unsigned kind, unsigned name, const char* text) const {
    if (debug_labels_) glObjectLabel(kind, name, -1, text);
}

void Renderer::setup() {
    (void)gl_errors();
    debug_labels_ = epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_KHR_debug");

    // First-in-first-out presentation: one frame per vertical refresh.
    surface_->set_swap_interval(1);

    // The shader decodes sRGB colours to linear and the framebuffer encodes them back on store,
    // blending in between (see shaders.hpp for why).
    glEnable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glFrontFace(GL_CCW);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

    // Programs: one vertex stage, four fragment stages (see shaders.hpp).
    const GLuint vs = compile(GL_VERTEX_SHADER, {shaders::kVertex}, "vertex");
    label(GL_SHADER, vs, "shader");
    constexpr std::array<const char*, 4> fragments{shaders::kFragmentSolid, shaders::kFragmentSheet,
                                                   shaders::kFragmentText, shaders::kFragment};
    constexpr std::array<const char*, 4> names{"render-solid", "render-sheet", "render-text",
                                               "render-pipeline"};
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        GLuint fs = 0;
        try {
            fs = compile(GL_FRAGMENT_SHADER, {shaders::kFragmentHead, fragments[i]}, "fragment");
        } catch (...) {
            glDeleteShader(vs);
            throw;
        }
        label(GL_SHADER, fs, "shader");
        const GLuint program = glCreateProgram();
        programs_[i] = program;
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        glDetachShader(program, vs);
        glDetachShader(program, fs);
        glDeleteShader(fs);
        GLint linked = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (linked != GL_TRUE) {
            glDeleteShader(vs);
            device_failure("program: " + program_log(program));
        }
        label(GL_PROGRAM, program, names[i]);
        const GLuint block = glGetUniformBlockIndex(program, "Uniforms");
        if (block == GL_INVALID_INDEX) {
            glDeleteShader(vs);
            device_failure("program has no Uniforms block");
        }
        glUniformBlockBinding(program, block, kUniformBinding);
        glUseProgram(program);
        // The solid stage reads no texture: its samplers may be optimised away (location -1,
        // which glUniform ignores).
        glUniform1i(glGetUniformLocation(program, "atlas_texture"), kAtlasUnit);
        glUniform1i(glGetUniformLocation(program, "mask_pages"), kMaskUnit);
        glUniform1i(glGetUniformLocation(program, "color_pages"), kColorUnit);
    }
    glDeleteShader(vs);

    // Uniforms: surface width and height, then where its top-left corner lies in the window.
    glGenBuffers(1, &ubo_);
    glBindBuffer(GL_UNIFORM_BUFFER, ubo_);
    glBufferData(GL_UNIFORM_BUFFER, 16, nullptr, GL_DYNAMIC_DRAW);
    label(GL_BUFFER, ubo_, "uniforms");
    glBindBufferBase(GL_UNIFORM_BUFFER, kUniformBinding, ubo_);
    write_uniforms();

    glGenVertexArrays(1, &vao_);
    glBindVertexArray(vao_);
    label(GL_VERTEX_ARRAY, vao_, "pipeline-layout");
    glGenBuffers(1, &vbo_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    label(GL_BUFFER, vbo_, "vertex-buffer");
    vertex_layout();

    // Sampler: clamp to edge, linear filtering, one mip level.
    glGenSamplers(1, &sampler_);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameterf(sampler_, GL_TEXTURE_MIN_LOD, 0.0f);
    glSamplerParameterf(sampler_, GL_TEXTURE_MAX_LOD, 32.0f);
    glBindSampler(kAtlasUnit, sampler_);
    glBindSampler(kMaskUnit, sampler_);
    glBindSampler(kColorUnit, sampler_);

    upload_atlas();
    // The glyph pages go up with the first frame's handover, which takes them whole.

    if (const GLenum err = glGetError(); err != GL_NO_ERROR) device_failure(gl_error_text(err));
}

// The one vertex layout, for the bound array and buffer: seven attributes out of 64-byte
// vertices.
void Renderer::vertex_layout() {
    struct Attr {
        GLuint location;
        GLint size;
        std::size_t offset;
    };
    constexpr std::array<Attr, 7> attrs{{{0, 2, offsetof(Vertex, position)},
                                         {1, 2, offsetof(Vertex, uv)},
                                         {2, 4, offsetof(Vertex, fg_color)},
                                         {3, 4, offsetof(Vertex, bg_color)},
                                         {4, 1, offsetof(Vertex, is_bg)},
                                         {5, 1, offsetof(Vertex, page)},
                                         {6, 2, offsetof(Vertex, clip)}}};
    for (const Attr& a : attrs) {
        glEnableVertexAttribArray(a.location);
        glVertexAttribPointer(a.location, a.size, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                              reinterpret_cast<const void*>(a.offset));
    }
}

// A software rasteriser compiles a program's code for each state it is drawn in, the first time
// it is, and mid-stream that stalls a frame. Once the first frame is shown, each program is drawn
// with triangles of no area and a band is cleared through an empty scissor box, into the frames'
// own target: the code is compiled and no pixel changes.
void Renderer::warm_up() {
    warmed_ = true;
    if (warm_vao_ == 0) {
        glGenVertexArrays(1, &warm_vao_);
        glBindVertexArray(warm_vao_);
        glGenBuffers(1, &warm_vbo_);
        glBindBuffer(GL_ARRAY_BUFFER, warm_vbo_);
        const std::array<Vertex, 6> none{};
        glBufferData(GL_ARRAY_BUFFER, sizeof none, none.data(), GL_STATIC_DRAW);
        vertex_layout();
    }
    glBindFramebuffer(GL_FRAMEBUFFER, copy_ == nullptr && canvas_valid_ ? canvas_fbo_ : 0);
    glBindVertexArray(warm_vao_);
    for (const unsigned program : programs_) {
        glUseProgram(program);
        glDrawArrays(GL_TRIANGLES, 0, 6);
    }
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(vao_);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void Renderer::upload_atlas() {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glActiveTexture(GL_TEXTURE0 + kAtlasUnit);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // Rows are tightly packed, one byte per pixel.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, static_cast<GLsizei>(atlas_.atlas_width),
                 static_cast<GLsizei>(atlas_.atlas_height), 0, GL_RED, GL_UNSIGNED_BYTE,
                 atlas_.pixels.data());
    label(GL_TEXTURE, tex, "glyph-atlas");
    if (texture_ != 0) glDeleteTextures(1, &texture_);
    texture_ = tex;
}

void FrameHandover::merge_older(FrameHandover&& older) {
    older.rows.insert(older.rows.end(), std::make_move_iterator(rows.begin()),
                      std::make_move_iterator(rows.end()));
    rows = std::move(older.rows);
    painted.insert(painted.end(), older.painted.begin(), older.painted.end());
}

FrameHandover Renderer::take_handover() {
    FrameHandover h;
    h.fb_width = framebuffer_width_;
    h.fb_height = framebuffer_height_;
    GlyphCache& cache = *atlas_.cache;
    for (int kind = 0; kind < 2; ++kind) {
        AtlasPages& pages = kind == 0 ? cache.mask_pages() : cache.color_pages();
        const std::size_t layers = std::max<std::size_t>(1, pages.page_count());
        const std::uint32_t size = pages.page_size();
        const std::size_t row = static_cast<std::size_t>(size) * pages.bytes_per_pixel();
        h.layers[kind] = layers;
        h.page_size[kind] = size;
        // More pages: the texture is made again, with every page in it.
        const bool whole = taken_layers_[kind] != layers;
        taken_layers_[kind] = layers;
        for (std::size_t i = 0; i < pages.page_count(); ++i) {
            AtlasPages::Dirty d = pages.take_dirty(i);
            if (whole) d = {0, size};
            if (d.first == d.last) continue;
            const auto* first = pages.pixels(i).data() + d.first * row;
            h.rows.push_back({kind, static_cast<std::uint32_t>(i), d.first, d.last,
                              std::vector<std::uint8_t>(first, first + (d.last - d.first) * row)});
        }
    }
    h.evictions = cache.mask_pages().evictions() + cache.color_pages().evictions();
    // Pages this frame used may be recycled from the next one on.
    cache.begin_frame();
    return h;
}

void Renderer::release_context() {
    if (surface_) surface_->release();
}

void Renderer::sync_pages(const FrameHandover& h) {
    for (int kind = 0; kind < 2; ++kind) {
        const GLint unit = kind == 0 ? kMaskUnit : kColorUnit;
        const GLenum internal = kind == 0 ? GL_R8 : GL_SRGB8_ALPHA8;
        const GLenum format = kind == 0 ? GL_RED : GL_RGBA;
        const auto size = static_cast<GLsizei>(h.page_size[kind]);
        const std::size_t layers = h.layers[kind];
        glActiveTexture(GL_TEXTURE0 + unit);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        if (page_textures_[kind] == 0 || page_layers_[kind] != layers) {
            if (page_textures_[kind] != 0) glDeleteTextures(1, &page_textures_[kind]);
            glGenTextures(1, &page_textures_[kind]);
            glBindTexture(GL_TEXTURE_2D_ARRAY, page_textures_[kind]);
            glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_BASE_LEVEL, 0);
            glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_LEVEL, 0);
            glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, static_cast<GLint>(internal), size, size,
                         static_cast<GLsizei>(layers), 0, format, GL_UNSIGNED_BYTE, nullptr);
            label(GL_TEXTURE, page_textures_[kind], kind == 0 ? "glyph-pages" : "color-pages");
            page_layers_[kind] = layers;
        }
        glBindTexture(GL_TEXTURE_2D_ARRAY, page_textures_[kind]);
        for (const FrameHandover::PageRows& r : h.rows) {
            if (r.kind != kind || r.page >= layers) continue;
            glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, static_cast<GLint>(r.first),
                            static_cast<GLint>(r.page), size,
                            static_cast<GLsizei>(r.last - r.first), 1, format, GL_UNSIGNED_BYTE,
                            r.bytes.data());
        }
    }
}

void Renderer::write_uniforms() {
    const std::array<float, 4> data{static_cast<float>(surface_width),
                                    static_cast<float>(surface_height), 0.0f,
                                    static_cast<float>(surface_top_)};
    written_top_ = surface_top_;
    glBindBuffer(GL_UNIFORM_BUFFER, ubo_);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof data, data.data());
}

bool Renderer::make_current() const {
    return surface_ && surface_->make_current();
}

Renderer::~Renderer() {
    // A window destroyed first takes its context and every object in it along; only clean up
    // while our context is still the current one.
    if (surface_ == nullptr || !surface_->is_current()) return;
    glDeleteTextures(1, &texture_);
    glDeleteTextures(2, page_textures_);
    glDeleteFramebuffers(1, &canvas_fbo_);
    glDeleteTextures(1, &canvas_texture_);
    glDeleteSamplers(1, &sampler_);
    glDeleteBuffers(1, &vbo_);
    glDeleteBuffers(1, &ubo_);
    glDeleteVertexArrays(1, &vao_);
    glDeleteBuffers(1, &warm_vbo_);
    glDeleteVertexArrays(1, &warm_vao_);
    for (const unsigned program : programs_)
        glDeleteProgram(program);
    // Released, so that the window may be destroyed on another thread than this one.
    surface_->release();
}

void Renderer::resize(std::uint32_t width, std::uint32_t height) {
    framebuffer_width_ = static_cast<int>(width);
    framebuffer_height_ = static_cast<int>(height);
    if (width == 0 || height == 0) return;
    surface_width = width;
    surface_height = height;
    canvas_valid_ = false;
    if (!make_current()) return;
    write_uniforms();
}

std::pair<std::uint32_t, std::uint32_t> Renderer::grid_size() const {
    return cells_fitting(atlas_, static_cast<float>(surface_width),
                         static_cast<float>(surface_height));
}

std::pair<std::uint32_t, std::uint32_t> Renderer::grid_size_for(float width, float height) const {
    return cells_fitting(atlas_, width, height);
}

void Renderer::rebuild_atlas(float font_size, float scale_factor) {
    GlyphAtlas next(fonts_->primary_bytes(), font_size * scale_factor);
    next.cache = atlas_.cache;
    next.cache->set_cells(next);
    atlas_ = std::move(next);
    canvas_valid_ = false;
    if (!make_current()) return;
    upload_atlas();
}

void Renderer::set_fonts(const FontOptions& fonts, float font_size, float scale_factor) {
    auto next_fonts = std::make_shared<FontSet>(fonts);
    GlyphAtlas next(next_fonts->primary_bytes(), font_size * scale_factor);
    next.cache = std::make_shared<GlyphCache>(next_fonts, next);
    fonts_ = std::move(next_fonts);
    atlas_ = std::move(next);
    // The new cache's pages go up whole.
    page_layers_[0] = page_layers_[1] = 0;
    taken_layers_[0] = taken_layers_[1] = 0;
    unsynced_ = {};
    if (!make_current()) return;
    upload_atlas();
}

bool Renderer::ensure_canvas() {
    if (canvas_fbo_ != 0 && canvas_width_ == surface_width && canvas_height_ == surface_height)
        return true;
    canvas_valid_ = false;
    canvas_width_ = canvas_height_ = 0;
    // The canvas stores what the window would: sRGB-encoded where the window's buffer is.
    GLint encoding = GL_SRGB;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT,
                                          GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING, &encoding);
    (void)glGetError();  // a window without that query keeps the sRGB default
    if (canvas_fbo_ == 0) glGenFramebuffers(1, &canvas_fbo_);
    if (canvas_texture_ == 0) glGenTextures(1, &canvas_texture_);
    glActiveTexture(GL_TEXTURE0 + kAtlasUnit);
    glBindTexture(GL_TEXTURE_2D, canvas_texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, encoding == GL_LINEAR ? GL_RGBA8 : GL_SRGB8_ALPHA8,
                 static_cast<GLsizei>(surface_width), static_cast<GLsizei>(surface_height), 0,
                 GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    label(GL_TEXTURE, canvas_texture_, "canvas");
    glBindFramebuffer(GL_FRAMEBUFFER, canvas_fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, canvas_texture_, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) return false;
    canvas_width_ = surface_width;
    canvas_height_ = surface_height;
    return true;
}

void Renderer::upload_vertices(const std::vector<Vertex>& vertices) {
    const std::size_t n = vertices.size();
    if (n > vbo_capacity_) {
        // Room to grow, so that a frame a little longer than the last needs no new storage.
        vbo_capacity_ = std::max<std::size_t>(n + n / 2, 6 * 1024);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vbo_capacity_ * sizeof(Vertex)),
                     nullptr, GL_DYNAMIC_DRAW);
        glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(n * sizeof(Vertex)),
                        vertices.data());
        return;
    }
    // The buffer holds the last frame's vertices: only the span from the first to the last one
    // that differs goes up (to the end when the length changed).
    // Compared as bytes, a block at a time (vertices are floats without padding; see
    // damage.cpp): most of a frame is equal, and this runs over all of it.
    constexpr std::size_t kBlock = 256;
    const auto same = [&](std::size_t at, std::size_t count) {
        return std::memcmp(vertices.data() + at, drawn_.data() + at, count * sizeof(Vertex)) == 0;
    };
    const std::size_t common = std::min(n, drawn_.size());
    std::size_t first = 0;
    while (first + kBlock <= common && same(first, kBlock))
        first += kBlock;
    while (first < common && same(first, 1))
        ++first;
    std::size_t last = n;
    if (n == drawn_.size()) {
        while (last >= first + kBlock && same(last - kBlock, kBlock))
            last -= kBlock;
        while (last > first && same(last - 1, 1))
            --last;
    }
    if (last > first) {
        glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(first * sizeof(Vertex)),
                        static_cast<GLsizeiptr>((last - first) * sizeof(Vertex)),
                        vertices.data() + first);
    }
}

void Renderer::reserve_vertices(std::size_t count) {
    reserve_touched(drawn_, count);
    if (count <= vbo_capacity_ || !make_current()) return;
    // New storage holds what the buffer held (the frame drawn) and zeros after it, so that the
    // driver has touched all of it.
    const std::size_t size = drawn_.size();
    drawn_.resize(count);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    vbo_capacity_ = count;
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count * sizeof(Vertex)), drawn_.data(),
                 GL_DYNAMIC_DRAW);
    drawn_.resize(size);
    (void)gl_errors();
}

void Renderer::bind_textures() {
    glActiveTexture(GL_TEXTURE0 + kAtlasUnit);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glBindSampler(kAtlasUnit, sampler_);
    glActiveTexture(GL_TEXTURE0 + kMaskUnit);
    glBindTexture(GL_TEXTURE_2D_ARRAY, page_textures_[0]);
    glActiveTexture(GL_TEXTURE0 + kColorUnit);
    glBindTexture(GL_TEXTURE_2D_ARRAY, page_textures_[1]);
}

void Renderer::rehearse(const std::vector<Vertex>& vertices) {
    if (vertices.empty() || warm_vao_ == 0 || !make_current()) return;
    const auto w = static_cast<GLsizei>(surface_width);
    const auto h = static_cast<GLsizei>(surface_height);
    GLuint target = 0, fbo = 0;
    glGenTextures(1, &target);
    glActiveTexture(GL_TEXTURE0 + kAtlasUnit);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // In the order of bytes a window's buffer usually has.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        glViewport(0, 0, w, h);
        glBindVertexArray(warm_vao_);
        glBindBuffer(GL_ARRAY_BUFFER, warm_vbo_);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(Vertex)),
                     vertices.data(), GL_STREAM_DRAW);
        glBindBufferBase(GL_UNIFORM_BUFFER, kUniformBinding, ubo_);
        bind_textures();
        glClear(GL_COLOR_BUFFER_BIT);
        batches_.clear();
        batch_quads(vertices, 0, vertices.size(), batches_);
        draw_batches();
        glFinish();
        // warm_up draws the buffer's first quad, into the window: it must stay one of no area.
        const std::array<Vertex, 6> none{};
        glBufferData(GL_ARRAY_BUFFER, sizeof none, none.data(), GL_STATIC_DRAW);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindVertexArray(vao_);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &target);
    (void)gl_errors();
}

SurfaceResult Renderer::draw(const std::vector<Vertex>& vertices,
                             std::span<const std::size_t> ends) {
    FrameHandover h = take_handover();
    if (surface_) std::tie(h.fb_width, h.fb_height) = surface_->framebuffer_size();
    return draw(vertices, ends, std::move(h));
}

SurfaceResult Renderer::draw(const std::vector<Vertex>& vertices, std::span<const std::size_t> ends,
                             FrameHandover handover) {
    // The glyph rows go up even when nothing is drawn: the cache will not write them again.
    if (!unsynced_.rows.empty()) handover.merge_older(std::move(std::exchange(unsynced_, {})));
    if (!make_current()) {
        unsynced_ = std::move(handover);
        return SurfaceResult::Lost;
    }
    (void)gl_errors();
    sync_pages(handover);
    const int fb_w = handover.fb_width, fb_h = handover.fb_height;
    if (fb_w <= 0 || fb_h <= 0) return SurfaceResult::Outdated;

    if (debug_labels_) glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, -1, "render-pass");
    // In place, the back buffer keeps the last frame until its size changes. Without a canvas
    // (a driver that cannot make one) every frame is drawn whole, straight into the window.
    const bool in_place = copy_ != nullptr;
    if (in_place && (fb_w != drawn_fb_w_ || fb_h != drawn_fb_h_)) {
        canvas_valid_ = false;
        // Only a swap makes the driver look at the window's size again: until then its back
        // buffer keeps the old one. The swap shows the last frame once more, which is harmless.
        if (drawn_fb_w_ != 0) (void)surface_->swap();
    }
    drawn_fb_w_ = fb_w;
    drawn_fb_h_ = fb_h;
    const bool canvas = !in_place && ensure_canvas();
    const bool kept = in_place || canvas;
    // An emptied glyph page may hold other glyphs at the very places unchanged vertices point
    // to: then nothing drawn before can be trusted.
    if (handover.evictions != drawn_evictions_) canvas_valid_ = false;
    drawn_evictions_ = handover.evictions;
    last_damage_ = kept && canvas_valid_
                       ? frame_damage(drawn_, drawn_ends_, vertices, ends, 8, handover.painted)
                       : Damage{true, {}};
    const auto w = static_cast<GLint>(surface_width);
    const auto h = static_cast<GLint>(surface_height);
    glBindFramebuffer(GL_FRAMEBUFFER, canvas ? canvas_fbo_ : 0);
    // Surface pixel (0, 0) is the top-left corner of the canvas, and of the window's buffer
    // whatever its current size.
    const GLint bottom = canvas ? 0 : fb_h - h;
    glViewport(0, bottom, w, h);
    surface_top_ = bottom + h;
    glClearColor(srgb_to_linear(kClearColor[0]), srgb_to_linear(kClearColor[1]),
                 srgb_to_linear(kClearColor[2]), kClearColor[3]);

    glBindVertexArray(vao_);
    glBindBufferBase(GL_UNIFORM_BUFFER, kUniformBinding, ubo_);
    if (surface_top_ != written_top_) write_uniforms();
    bind_textures();
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    upload_vertices(vertices);

    if (last_damage_.full) {
        glClear(GL_COLOR_BUFFER_BIT);
        batches_.clear();
        batch_quads(vertices, 0, vertices.size(), batches_);
        draw_batches();
    } else if (!last_damage_.boxes.empty()) {
        // Each damaged band: cleared and drawn again from the pieces that reach into it, in
        // order; the rasteriser's work stays inside the band.
        const auto parts = pieces(vertices, ends);
        std::vector<PixelBox> bounds(parts.size());
        for (std::size_t i = 0; i < parts.size(); ++i)
            bounds[i] = vertex_bounds(parts[i]);
        glEnable(GL_SCISSOR_TEST);
        for (const PixelBox& box : last_damage_.boxes) {
            const PixelBox b{std::clamp(box.x0, 0, w), std::clamp(box.y0, 0, h),
                             std::clamp(box.x1, 0, w), std::clamp(box.y1, 0, h)};
            if (b.empty()) continue;
            glScissor(b.x0, bottom + h - b.y1, b.x1 - b.x0, b.y1 - b.y0);
            glClear(GL_COLOR_BUFFER_BIT);
            batches_.clear();
            std::size_t run_first = 0, run_end = 0;
            for (std::size_t i = 0; i < parts.size(); ++i) {
                const PixelBox& p = bounds[i];
                if (parts[i].empty() || p.x1 <= b.x0 || p.x0 >= b.x1 || p.y1 <= b.y0 ||
                    p.y0 >= b.y1)
                    continue;
                const auto first = static_cast<std::size_t>(parts[i].data() - vertices.data());
                if (run_end != first) {
                    batch_quads(vertices, run_first, run_end - run_first, batches_);
                    run_first = first;
                }
                run_end = first + parts[i].size();
            }
            batch_quads(vertices, run_first, run_end - run_first, batches_);
            draw_batches();
        }
        glDisable(GL_SCISSOR_TEST);
    }
    drawn_.assign(vertices.begin(), vertices.end());
    drawn_ends_.assign(ends.begin(), ends.end());
    canvas_valid_ = kept;
    note_presented(last_damage_.full, last_damage_.boxes);

    if (canvas) {
        // The canvas to the window, byte for byte: both hold the same encoding.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, canvas_fbo_);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        if (fb_w != w || fb_h != h) {
            glViewport(0, 0, fb_w, fb_h);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        glDisable(GL_FRAMEBUFFER_SRGB);
        glBlitFramebuffer(0, 0, w, h, 0, fb_h - h, w, fb_h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glEnable(GL_FRAMEBUFFER_SRGB);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    if (debug_labels_) glPopDebugGroup();
    const SurfaceResult result = gl_errors();
    if (result != SurfaceResult::Ok) canvas_valid_ = false;
    return result;
}

void Renderer::draw_batches() {
    // Neighbouring batches of one program go in one call.
    std::size_t i = 0;
    while (i < batches_.size()) {
        const Program program = batches_[i].program;
        draw_first_.clear();
        draw_count_.clear();
        for (; i < batches_.size() && batches_[i].program == program; ++i) {
            const auto first = static_cast<int>(batches_[i].first);
            const auto count = static_cast<int>(batches_[i].count);
            if (!draw_first_.empty() && draw_first_.back() + draw_count_.back() == first) {
                draw_count_.back() += count;
            } else {
                draw_first_.push_back(first);
                draw_count_.push_back(count);
            }
        }
        glUseProgram(programs_[static_cast<std::size_t>(program)]);
        glMultiDrawArrays(GL_TRIANGLES, draw_first_.data(), draw_count_.data(),
                          static_cast<GLsizei>(draw_first_.size()));
    }
}

void Renderer::note_presented(bool full, const std::vector<PixelBox>& boxes) {
    if (!copy_ || unsent_full_) return;
    if (full) {
        unsent_full_ = true;
        unsent_.clear();
        return;
    }
    unsent_.insert(unsent_.end(), boxes.begin(), boxes.end());
}

SurfaceResult Renderer::present() {
    if (!make_current()) return SurfaceResult::Lost;
    if (copy_) {
        // Only what was drawn since the last present goes to the window; the rest is there.
        const int fb_h = drawn_fb_h_;
        if (unsent_full_) {
            copy_->copy(0, 0, drawn_fb_w_, fb_h);
        } else {
            const auto w = static_cast<int>(surface_width);
            const auto h = static_cast<int>(surface_height);
            for (const PixelBox& box : unsent_) {
                const PixelBox b{std::clamp(box.x0, 0, w), std::clamp(box.y0, 0, h),
                                 std::clamp(box.x1, 0, w), std::clamp(box.y1, 0, h)};
                if (!b.empty()) copy_->copy(b.x0, fb_h - b.y1, b.x1 - b.x0, b.y1 - b.y0);
            }
        }
        unsent_full_ = false;
        unsent_.clear();
        if (!warmed_) warm_up();
        return gl_errors();
    }
    if (const SurfaceResult swapped = surface_->swap(); swapped != SurfaceResult::Ok)
        return swapped;
    if (!warmed_) warm_up();
    return gl_errors();
}

SurfaceResult Renderer::submit_frame(const std::vector<Vertex>& vertices,
                                     std::span<const std::size_t> pieces) {
    const SurfaceResult drawn = draw(vertices, pieces);
    if (drawn != SurfaceResult::Ok) return drawn;
    return present();
}

SurfaceResult Renderer::submit_frame(const std::vector<Vertex>& vertices,
                                     std::span<const std::size_t> pieces, FrameHandover handover) {
    const SurfaceResult drawn = draw(vertices, pieces, std::move(handover));
    if (drawn != SurfaceResult::Ok) return drawn;
    return present();
}

std::vector<std::uint8_t> Renderer::read_back() const {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(surface_width) * surface_height * 4);
    if (!make_current()) return {};
    const int fb_h = surface_->framebuffer_size().second;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, fb_h - static_cast<GLint>(surface_height), static_cast<GLsizei>(surface_width),
                 static_cast<GLsizei>(surface_height), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // GL rows run bottom-up; callers think top-down.
    const std::size_t stride = static_cast<std::size_t>(surface_width) * 4;
    for (std::size_t top = 0, bottom = surface_height - 1; top < bottom; ++top, --bottom) {
        std::swap_ranges(rgba.begin() + static_cast<std::ptrdiff_t>(top * stride),
                         rgba.begin() + static_cast<std::ptrdiff_t>((top + 1) * stride),
                         rgba.begin() + static_cast<std::ptrdiff_t>(bottom * stride));
    }
    return rgba;
}

}  // namespace kelvra

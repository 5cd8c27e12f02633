// The OpenGL 3.3 core renderer: clears the window, draws a frame's vertex list with one draw call
// and presents it; also answers how many cells fit an area. One thread at a time, except that
// frames may be drawn on another thread than the one composing them (see FrameHandover).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "renderer/atlas.hpp"
#include "renderer/batch.hpp"
#include "renderer/damage.hpp"
#include "renderer/fonts.hpp"
#include "renderer/gl_surface.hpp"
#include "renderer/glyph_cache.hpp"
#include "renderer/vertex.hpp"

namespace kelvra {

inline constexpr Rgba kClearColor{0.07f, 0.07f, 0.09f, 1.0f};  // sRGB, as every Rgba

class WindowCopy;

// What a frame's draw reads besides its vertices, taken where the frame is composed: the glyph
// page rows written since the last frame (copied, so that composing the next frame may write
// the pages while this one is drawn elsewhere) and the window's framebuffer size. A draw that
// never happens hands its rows on to a later one (merge_older).
struct FrameHandover {
    struct PageRows {
        int kind = 0;  // 0: mask pages, 1: colour pages
        std::uint32_t page = 0;
        std::uint32_t first = 0, last = 0;  // rows [first, last)
        std::vector<std::uint8_t> bytes;
    };
    std::size_t layers[2] = {0, 0};  // pages of each kind; their texture is rebuilt on a change
    std::uint32_t page_size[2] = {0, 0};
    std::vector<PageRows> rows;
    std::uint64_t evictions = 0;
    int fb_width = 0, fb_height = 0;
    // Parts of the window painted without GL since the last frame drawn (an echo): they may
    // differ from the back buffer, so they count as damaged whatever this frame changes.
    std::vector<PixelBox> painted;

    // `older` was taken before this one and will not be drawn: its rows go first, its painted
    // parts are kept.
    void merge_older(FrameHandover&& older);
};

// How frames reach the window. InPlace: drawn straight into the back buffer, which is never
// swapped, and only the changed parts are copied to the window (no wait for the display's
// refresh). Swap: drawn into a kept canvas, copied whole to the back buffer and swapped.
// Auto takes InPlace for a software rasteriser that can copy parts of its back buffer (there a
// swap sends the whole window through the CPU), Swap otherwise.
enum class Presentation { Auto, Swap };

// The fonts and the glyph atlas (with its cache) at one pixel size: what a renderer draws text
// with. Built without a GL context, on any thread, so that start-up can build them while the
// window and the GL driver load.
struct RendererFonts {
    std::shared_ptr<FontSet> fonts;
    GlyphAtlas atlas;

    // Throws FatalError: "Failed to parse font: <reason>", or "Failed to create device: invalid
    // font pixel size ..." for a pixel size that is not a positive number.
    static RendererFonts load(const FontOptions& options, float pixel_size);
};

class Renderer {
  public:
    // Makes the surface's GL context current, builds the atlas at font_size * scale_factor and
    // sets up the pipeline. Throws FatalError: "Failed to find GPU adapter" when there is no
    // surface or its context is older than GL 3.3, "Failed to create device: <reason>" when it
    // cannot be set up, "Failed to parse font: <reason>" from the atlas; a
    // font_size * scale_factor that is not a positive number gives "Failed to create device:
    // invalid font pixel size ...". The caller prints what() and exits(1).
    // The context stays current on the calling thread. Destroy the renderer before the window.
    // `fonts` picks the family (a missing one falls back to the compiled-in font; see
    // font_warnings) and whether ligatures are shaped.
    static std::unique_ptr<Renderer> create(std::unique_ptr<GlSurface> surface, float scale_factor,
                                            float font_size, const FontOptions& fonts = {},
                                            Presentation presentation = Presentation::Auto);
    // The same with fonts loaded beforehand (their pixel size is font_size * scale_factor).
    static std::unique_ptr<Renderer> create(std::unique_ptr<GlSurface> surface, RendererFonts fonts,
                                            Presentation presentation = Presentation::Auto);
    // A renderer without GL yet, for a window whose framebuffer is fb_width x fb_height: sizes,
    // the atlas and its glyph cache work at once, so that frames can be composed (and drawn on
    // the CPU) while connect sets up GL on another thread.
    static std::unique_ptr<Renderer> create_unconnected(RendererFonts fonts, int fb_width,
                                                        int fb_height);
    // The GL side of create, on the thread that is to own the context. Touches neither the
    // sizes nor the glyph cache, so that the thread composing frames may use them meanwhile (but
    // nothing else of the renderer until connect returned). Throws as create; the context stays
    // current on the calling thread.
    void connect(std::unique_ptr<GlSurface> surface,
                 Presentation presentation = Presentation::Auto);
    bool connected() const { return surface_ != nullptr; }

    // GL 3.3 core, forward compatible, sRGB-capable framebuffer. Call before glfwCreateWindow of
    // a window whose context GlSurface::for_glfw is to take.
    static void apply_window_hints();

    // The surface size for a window's framebuffer size: each side raised to at least 1.
    static std::pair<std::uint32_t, std::uint32_t> surface_size_for(int width, int height);

    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // New surface size in physical pixels, the window's framebuffer size as last reported; a
    // zero width or height leaves the surface as it is.
    void resize(std::uint32_t width, std::uint32_t height);

    // (columns, rows) that fit the surface / the given pixel area; never 0.
    std::pair<std::uint32_t, std::uint32_t> grid_size() const;
    std::pair<std::uint32_t, std::uint32_t> grid_size_for(float width, float height) const;

    // Room for frames of up to `count` vertices, taken and touched now (the copy of the frame
    // drawn, the vertex buffer): the first large frame then finds it. On the thread that owns
    // the context.
    void reserve_vertices(std::size_t count);
    // Draws `vertices` (a busy frame) into a scratch target of the surface's size, not the
    // window, and waits for it: a software rasteriser takes the memory that frames that large
    // need now rather than in the first frame of a flood. Glyphs whose rows have not gone up yet
    // draw whatever the pages hold, which only the scratch target sees. On the thread that owns
    // the context.
    void rehearse(const std::vector<Vertex>& vertices);

    // New atlas at font_size * scale_factor and its texture; the caller re-lays out afterwards.
    // Throws std::invalid_argument, keeping the current atlas, when the product is not a positive
    // finite number.
    void rebuild_atlas(float font_size, float scale_factor);
    // Another family (settings reloaded): new faces, atlas and glyph pages, as create builds
    // them. Throws as rebuild_atlas, keeping the current fonts.
    void set_fonts(const FontOptions& fonts, float font_size, float scale_factor);

    // Clears to kClearColor, draws the list in order and swaps (swap interval 1). Surface errors
    // leave the renderer usable: after Lost call resize(surface_width, surface_height).
    // GL itself reports OutOfMemory, Lost (context loss) and Other; an iconified window with no
    // drawable area gives Outdated. An empty list clears and presents.
    // `pieces` are the end offsets of the list's pieces (see damage.hpp): the frame is drawn
    // into a canvas kept from frame to frame, and only where it differs from the last frame
    // drawn are vertices uploaded and pixels drawn again; the canvas then goes to the window.
    SurfaceResult submit_frame(const std::vector<Vertex>& vertices,
                               std::span<const std::size_t> pieces = {});
    // The same in two halves for drawing on another thread: take_handover where the frame is
    // composed (it reads the glyph cache, and takes the framebuffer size from the last resize
    // instead of asking the window system), then submit_frame with it on the thread that owns
    // the context, which touches neither.
    FrameHandover take_handover();
    SurfaceResult submit_frame(const std::vector<Vertex>& vertices,
                               std::span<const std::size_t> pieces, FrameHandover handover);
    // The context stops being current on the calling thread, so that another thread can draw.
    void release_context();

    // submit_frame in two steps, for screenshots and tests that read the back buffer before it
    // is presented.
    SurfaceResult draw(const std::vector<Vertex>& vertices,
                       std::span<const std::size_t> pieces = {});
    SurfaceResult draw(const std::vector<Vertex>& vertices, std::span<const std::size_t> pieces,
                       FrameHandover handover);
    // The next frame is drawn whole and presented whole (the canvas's or the window's contents
    // are in doubt, e.g. after an expose).
    void invalidate() { canvas_valid_ = false; }
    // Frames are drawn in the back buffer and only their changes are sent to the window.
    bool presents_in_place() const { return copy_ != nullptr; }
    // Where the surface presents (X11), for putting pixels into the same window.
    GlxTarget glx_target() const { return surface_ ? surface_->glx() : GlxTarget{}; }
    // What the last draw drew again: the whole surface or these boxes.
    const Damage& last_damage() const { return last_damage_; }
    SurfaceResult present();
    // The surface as RGBA bytes, rows from the top; the stored (sRGB-encoded) values.
    std::vector<std::uint8_t> read_back() const;

    const GlyphAtlas& atlas() const { return atlas_; }
    GlyphCache& glyph_cache() { return *atlas_.cache; }
    // Font set-up problems worth a warning in the log (a configured family not installed).
    const std::vector<std::string>& font_warnings() const { return fonts_->warnings(); }

    std::uint32_t surface_width = 1;
    std::uint32_t surface_height = 1;

  private:
    Renderer() = default;
    void setup();
    void upload_atlas();
    void sync_pages(const FrameHandover& handover);
    void write_uniforms();
    void label(unsigned kind, unsigned name, const char* text) const;
    bool ensure_canvas();
    void note_presented(bool full, const std::vector<PixelBox>& boxes);
    void upload_vertices(const std::vector<Vertex>& vertices);
    // The atlas with its sampler and both glyph page arrays, each on its unit.
    void bind_textures();
    static void vertex_layout();
    void warm_up();
    void draw_batches();
    bool make_current() const;

    std::unique_ptr<GlSurface> surface_;
    std::shared_ptr<FontSet> fonts_;
    GlyphAtlas atlas_;
    unsigned page_textures_[2] = {0, 0};  // mask and colour pages, one texture array each
    std::size_t page_layers_[2] = {0, 0};
    std::size_t taken_layers_[2] = {0, 0};  // as the last handover saw them
    int framebuffer_width_ = 0, framebuffer_height_ = 0;
    FrameHandover unsynced_;               // rows of handovers whose draw ended before them
    unsigned programs_[4] = {0, 0, 0, 0};  // by Program: solid, sheet, text, all
    unsigned vao_ = 0;
    unsigned vbo_ = 0;
    unsigned ubo_ = 0;
    unsigned texture_ = 0;
    unsigned sampler_ = 0;
    unsigned warm_vao_ = 0;
    unsigned warm_vbo_ = 0;
    bool warmed_ = false;
    bool debug_labels_ = false;
    int surface_top_ = 1;  // window y of the surface's top edge, as the shader clips
    int written_top_ = -1;

    // The frame as last drawn: its pixels in the canvas, its vertices in vbo_.
    unsigned canvas_fbo_ = 0;
    unsigned canvas_texture_ = 0;
    std::uint32_t canvas_width_ = 0, canvas_height_ = 0;
    bool canvas_valid_ = false;
    std::vector<Vertex> drawn_;
    std::vector<std::size_t> drawn_ends_;
    std::size_t vbo_capacity_ = 0;  // vertices
    std::uint64_t drawn_evictions_ = 0;
    Damage last_damage_;
    std::vector<Batch> batches_;   // what one band (or the whole frame) draws
    std::vector<int> draw_first_;  // per call: the ranges it draws
    std::vector<int> draw_count_;
    // In place: the back buffer is the canvas; what was drawn since the last present.
    std::unique_ptr<WindowCopy> copy_;
    int drawn_fb_w_ = 0, drawn_fb_h_ = 0;
    bool unsent_full_ = false;
    std::vector<PixelBox> unsent_;
};

}  // namespace kelvra

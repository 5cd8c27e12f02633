// A frame put together over the one before must be exactly the frame put together from scratch,
// whatever moved, grew or vanished; and an unchanged row must cost nothing.
#include "renderer/frame_assembly.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "renderer/soft_raster.hpp"

namespace kelvra {
namespace {

// A row of `quads` solid cells at row `y`, coloured by `shade`.
std::vector<Vertex> row_of(int y, int quads, float shade) {
    std::vector<Vertex> v;
    for (int q = 0; q < quads; ++q)
        build_rect(static_cast<float>(q * 4), static_cast<float>(y * 5), 4, 5,
                   Rgba{shade, 0.5f, 1.0f - shade, 1}, v);
    return v;
}

struct Row {
    std::vector<Vertex> vertices;
    std::uint64_t stamp;
};

// Frames as an App composes them: a background, stamped rows, a small part without a stamp (a
// cursor) and an overlay that comes and goes.
struct Scene {
    std::vector<Row> rows;
    int cursor_row = 0;
    bool overlay = false;
    std::uint64_t next_stamp = 1;

    void set_row(std::size_t i, int quads, float shade) {
        rows[i] = Row{row_of(static_cast<int>(i), quads, shade), next_stamp++};
    }
    void compose(FrameAssembly& f) const {
        f.begin();
        build_rect(0, 0, 200, 200, Rgba{0, 0, 0, 1}, f.scratch());
        f.end_piece();
        for (const Row& r : rows)
            f.add_piece(r.vertices, r.stamp);
        build_rect(0, static_cast<float>(cursor_row * 5), 4, 5, Rgba{1, 1, 1, 1}, f.scratch());
        f.end_piece();
        if (overlay) build_rect(10, 10, 30, 10, Rgba{1, 0, 0, 0.5f}, f.scratch());
        f.end_piece();
        f.finish();
    }
    // The same frame as one list, the way it was made before assemblies.
    void flat(std::vector<Vertex>& v, std::vector<std::size_t>& ends) const {
        FrameAssembly fresh;
        compose(fresh);
        v = fresh.vertices();
        ends = fresh.ends();
    }
};

TEST(FrameAssembly, AnyChangeGivesTheFrameMadeFromScratch) {
    std::mt19937 rng(7);
    Scene scene;
    scene.rows.resize(12);
    for (std::size_t i = 0; i < scene.rows.size(); ++i)
        scene.set_row(i, 3 + static_cast<int>(i % 4), 0.1f * static_cast<float>(i % 8));
    // Two assemblies taking turns, as the frame composed and the frame shown do.
    FrameAssembly frames[2];
    scene.compose(frames[1]);
    std::vector<Vertex> before = frames[1].vertices(), after;
    std::vector<std::size_t> before_ends = frames[1].ends(), after_ends;
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        switch (rng() % 6) {
            case 0:  // a row rebuilt, often to another length
            case 1:
                scene.set_row(rng() % scene.rows.size(), static_cast<int>(rng() % 6),
                              static_cast<float>(rng() % 4) / 4.0f);
                break;
            case 2:
                scene.cursor_row = static_cast<int>(rng() % scene.rows.size());
                break;
            case 3:
                scene.overlay = !scene.overlay;
                break;
            case 4:  // a row more or less: the pieces change in number
                if (scene.rows.size() > 2 && rng() % 2) {
                    scene.rows.pop_back();
                } else {
                    scene.rows.emplace_back();
                    scene.set_row(scene.rows.size() - 1, 2, 0.5f);
                }
                break;
            default:  // nothing changed
                break;
        }
        FrameAssembly& now = frames[step % 2];
        const FrameAssembly& shown = frames[1 - step % 2];
        if (step % 37 == 0) now.forget();
        scene.compose(now);
        scene.flat(after, after_ends);
        ASSERT_EQ(now.vertices(), after);
        ASSERT_EQ(now.ends(), after_ends);
        for (std::size_t i = 0; i < now.ends().size(); ++i)
            ASSERT_EQ(now.bounds()[i], vertex_bounds(now.piece(i))) << i;
        EXPECT_EQ(same_frames(now, shown), after == before && after_ends == before_ends);
        const Damage want = frame_damage(before, before_ends, after, after_ends);
        const Damage got = frame_damage(shown, now);
        EXPECT_EQ(got.full, want.full);
        EXPECT_EQ(got.boxes, want.boxes);
        before = after;
        before_ends = after_ends;
    }
}

TEST(FrameAssembly, WritesOnlyWhatIsNotInPlace) {
    Scene scene;
    scene.rows.resize(30);
    for (std::size_t i = 0; i < scene.rows.size(); ++i)
        scene.set_row(i, 5, 0.5f);
    const std::size_t row = 5 * 6;    // vertices of a row
    const std::size_t small = 6 * 2;  // the background's and the cursor's
    FrameAssembly f;
    scene.compose(f);
    EXPECT_EQ(f.written(), 30 * row + small);
    scene.compose(f);
    EXPECT_EQ(f.written(), small) << "nothing changed";
    scene.set_row(3, 5, 0.25f);  // same length: the rows after it stay in place
    scene.compose(f);
    EXPECT_EQ(f.written(), row + small);
    scene.set_row(28, 6, 0.25f);  // longer: the row after it moves
    scene.compose(f);
    EXPECT_EQ(f.written(), (row + 6) + row + small);
    scene.compose(f);
    EXPECT_EQ(f.written(), small);
    f.forget();
    scene.compose(f);
    EXPECT_EQ(f.written(), f.vertices().size());
}

TEST(FrameAssembly, PaintingTheBoxFromItsPiecesDrawsTheSamePixels) {
    Scene scene;
    scene.rows.resize(20);
    for (std::size_t i = 0; i < scene.rows.size(); ++i)
        scene.set_row(i, 6 + static_cast<int>(i % 3), 0.05f * static_cast<float>(i));
    scene.overlay = true;
    FrameAssembly f;
    scene.compose(f);
    std::vector<std::span<const Vertex>> parts;
    SoftImage from_parts, whole;
    struct Case {
        PixelBox box;
        std::size_t parts;  // the background and the pieces drawing in the box
    };
    const Case cases[] = {
        {{0, 0, 40, 100}, 23},  // all: 20 rows, the cursor and the overlay
        {{8, 12, 20, 14}, 3},   // row 2 under the overlay
        {{0, 96, 40, 100}, 2},  // the last row
        {{30, 40, 36, 60}, 3},  // of rows 8 to 11, the two that reach x 30
    };
    for (const Case& c : cases) {
        pieces_in(f, c.box, parts);
        EXPECT_EQ(parts.size(), c.parts);
        soft_raster(GlyphAtlas{}, parts, 40, 100, c.box, from_parts);
        soft_raster(GlyphAtlas{}, f.vertices(), 40, 100, c.box, whole);
        EXPECT_EQ(from_parts.box, whole.box);
        EXPECT_EQ(from_parts.pixels, whole.pixels);
    }
}

}  // namespace
}  // namespace kelvra

// A frame put together over the one before must be exactly the frame put together from scratch,
// whatever moved, grew or vanished; and an unchanged row must cost nothing.
#include "renderer/frame_assembly.hpp"

#include <gtest/gtest.h>

#include <random>
#include <tuple>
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
            ASSERT_EQ(now.bounds(i), vertex_bounds(without_spare(now.piece(i)))) << i;
        EXPECT_EQ(same_frames(now, shown), after == before && after_ends == before_ends);
        // The damage is that of the frames without their spare quads, which draw nothing.
        std::vector<Vertex> was, is;
        std::vector<std::size_t> was_ends, is_ends;
        flatten(shown, was, &was_ends);
        flatten(now, is, &is_ends);
        const Damage want = frame_damage(was, was_ends, is, is_ends);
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
    const std::size_t room = FrameAssembly::kRoomQuads * 6;  // a row of 5 quads and its spares
    const std::size_t small = 6 * 2;                         // the background and the cursor
    FrameAssembly f;
    scene.compose(f);
    EXPECT_EQ(f.written(), 30 * room + small);
    scene.compose(f);
    EXPECT_EQ(f.written(), small) << "nothing changed";
    scene.set_row(3, 5, 0.25f);  // the same length
    scene.compose(f);
    EXPECT_EQ(f.written(), room + small);
    scene.set_row(4, 6, 0.25f);  // a quad more, in its room: no row after it moves
    scene.compose(f);
    EXPECT_EQ(f.written(), room + small);
    scene.set_row(28, 9, 0.25f);  // past its room: the row after it moves
    scene.compose(f);
    EXPECT_EQ(f.written(), 2 * room + room + small);
    scene.compose(f);
    EXPECT_EQ(f.written(), small);
    f.forget();
    scene.compose(f);
    EXPECT_EQ(f.written(), f.vertices().size());
}

TEST(FrameAssembly, AQuadInsertedIntoARowDamagesOnlyItself) {
    // A row's backgrounds come before its glyphs: a new background run shifts every glyph quad
    // one place on, into the row's room, though no glyph moved on the surface.
    const auto row = [](bool with_new_run) {
        std::vector<Vertex> v;
        build_rect(0, 0, 8, 5, Rgba{0, 0, 1, 1}, v);
        if (with_new_run) build_rect(20, 0, 4, 5, Rgba{1, 0, 0, 1}, v);
        for (int g = 0; g < 5; ++g)
            build_rect(static_cast<float>(g * 4 + 1), 1, 2, 3, Rgba{1, 1, 1, 1}, v);
        return v;
    };
    const std::vector<Vertex> before = row(false), after = row(true);
    FrameAssembly shown, now;
    for (auto [f, v, stamp] : {std::tuple{&shown, &before, 1}, std::tuple{&now, &after, 2}}) {
        f->begin();
        f->add_piece(*v, static_cast<std::uint64_t>(stamp));
        f->finish();
    }
    ASSERT_EQ(now.vertices().size(), shown.vertices().size()) << "both in one room";
    const Damage d = frame_damage(shown, now);
    EXPECT_FALSE(d.full);
    EXPECT_EQ(d.boxes, (std::vector<PixelBox>{{20, 0, 24, 5}}));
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

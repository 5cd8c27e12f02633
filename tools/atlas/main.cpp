// kelvra-atlas PIXELSIZE [--png FILE]: builds the glyph atlas of the compiled-in font, prints it
// as JSON and optionally writes the coverage image as a greyscale PNG.
#include <png.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "base/cli_parse.hpp"
#include "renderer/atlas.hpp"

namespace {

// Writes the atlas through libpng's simplified API as 8-bit greyscale, one byte per pixel, so the
// call reads atlas_width times atlas_height bytes from pixels. On failure it copies libpng's
// message into error and returns false.
bool write_png(const std::string& path, const kelvra::GlyphAtlas& atlas, std::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = atlas.atlas_width;
    image.height = atlas.atlas_height;
    image.format = PNG_FORMAT_GRAY;
    // The zeros are convert_to_8bit off and a row stride of 0, which tells libpng that rows are
    // packed at exactly width bytes. nullptr means no colormap.
    if (!png_image_write_to_file(&image, path.c_str(), 0, atlas.pixels.data(), 0, nullptr)) {
        error = image.message;
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Build the glyph atlas of the compiled-in font and print it as JSON."};
    std::string size_arg;
    std::string png_path;
    app.add_option("PIXELSIZE", size_arg, "font size in pixels, above 0 and at most 1000")
        ->required();
    app.add_option("--png", png_path, "also write the coverage image as a greyscale PNG");
    if (const auto status = kelvra::parse_command_line(app, argc, argv)) return *status;
    float pixel_size = 0;
    const char* end = size_arg.data() + size_arg.size();
    // from_chars stops at the first character it cannot use, so checking ptr against end rejects
    // input such as "12px". It also accepts "inf" and "nan", which isfinite then rejects.
    auto [ptr, ec] = std::from_chars(size_arg.data(), end, pixel_size);
    // The atlas image grows with the square of the size; 1000 px keeps it under 50 MB.
    if (ec != std::errc() || ptr != end || !std::isfinite(pixel_size) || pixel_size <= 0 ||
        pixel_size > 1000) {
        std::cerr << "kelvra-atlas: PIXELSIZE must be a number above 0 and at most 1000, got '"
                  << size_arg << "'\n";
        // Status 2 is kept for a bad argument, and 1 for failures after parsing.
        return 2;
    }

    // Building the atlas and the JSON may throw. Any std::exception is reported on stderr with
    // status 1, and nothing is printed to stdout.
    try {
        const kelvra::GlyphAtlas atlas(kelvra::embedded_font(), pixel_size);
        nlohmann::ordered_json out;
        out["cell_width"] = atlas.cell_width;
        out["cell_height"] = atlas.cell_height;
        out["atlas_width"] = atlas.atlas_width;
        out["atlas_height"] = atlas.atlas_height;
        // ordered_json keeps keys in insertion order. Glyph keys are code indices as decimal
        // strings, because JSON object keys must be strings.
        auto& glyphs = out["glyphs"] = nlohmann::ordered_json::object();
        for (std::size_t c = 0; c < atlas.glyphs.size(); ++c) {
            const auto& g = atlas.glyphs[c];
            // Empty entries are left out, so the glyph keys can have gaps.
            if (!g) continue;
            glyphs[std::to_string(c)] = {{"uv_x", g->uv_x},
                                         {"uv_y", g->uv_y},
                                         {"uv_w", g->uv_w},
                                         {"uv_h", g->uv_h},
                                         {"offset_x", g->offset_x},
                                         {"offset_y", g->offset_y},
                                         {"glyph_width", g->glyph_width},
                                         {"glyph_height", g->glyph_height}};
        }
        // The PNG is written before the JSON is printed, so when the write fails stdout stays
        // empty.
        if (!png_path.empty()) {
            std::string error;
            if (!write_png(png_path, atlas, error)) {
                std::cerr << "kelvra-atlas: cannot write " << png_path << ": " << error << "\n";
                return 1;
            }
        }
        std::cout << out.dump(2) << "\n";
    } catch (const std::exception& e) {
        std::cerr << "kelvra-atlas: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

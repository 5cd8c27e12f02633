/*
 * Finds, loads and sizes the fonts for the text cells, turns a character cluster into positioned
 * glyphs, and renders those glyphs to bitmaps. FontSet::Impl keeps every loaded face in one vector
 * and hands out indices into it as face ids. Faces are only ever appended, so an id stays valid.
 * The constructor fills the four style slots, from installed families or the compiled-in font, and
 * synthesizes bold or italic from the regular face when none is found. shape picks a face per
 * cluster through face_for, which grows the fallback list from fontconfig, and shapes with
 * HarfBuzz; rasterize then renders a glyph of that face to coverage, or to colour pixels for
 * colour bitmap faces.
 */
#include "renderer/fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ft.h>
#include <hb.h>
#include <strings.h>
#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "renderer/atlas.hpp"

namespace kelvra {

namespace {

// One loaded face with its HarfBuzz font. path and index identify the file so load_file can reuse
// the face; the synth flags make rasterize embolden or shear the outline; primary marks faces that
// fill a style slot rather than serve as fallback. A face with owns false shares another entry's
// FT_Face, so it is neither freed nor sized through itself.
struct Face {
    FT_Face ft = nullptr;
    hb_font_t* hb = nullptr;
    bool owns = true;  // synthetic variants share their regular face's FT_Face
    // Set by add for faces with colour and fixed strikes but no outlines. Such faces use strike 0,
    // keep ligatures, and are scaled down by rasterize.
    bool color_bitmap = false;
    bool synth_bold = false;
    bool synth_italic = false;
    bool primary = false;
    std::string path;
    int index = 0;
};

// Ascender and descender in font units, with the descender negative, used by set_pixel_size to fit
// the face's full height into the pixel size. The OS/2 typographic values are used only when the
// table exists and its fsSelection flag asks for them.
std::pair<float, float> face_vertical_metrics(FT_Face face) {
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        os2 && os2->version != 0xFFFF && (os2->fsSelection & (1u << 7)) != 0) {
        return {static_cast<float>(os2->sTypoAscender), static_cast<float>(os2->sTypoDescender)};
    }
    return {static_cast<float>(face->ascender), static_cast<float>(face->descender)};
}

// Characters that select a presentation or join others; a face need not have them.
bool ignorable(char32_t cp) {
    return cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0x200C ||
           (cp >= 0xE0020 && cp <= 0xE007F);
}

bool wants_color(std::u32string_view cluster) {
    const char32_t base = cluster.front();
    if (base >= 0x1F000 && base <= 0x1FAFF) return cluster.find(0xFE0E) == std::u32string::npos;
    return cluster.find(0xFE0F) != std::u32string::npos;
}

// Composes the cluster by a round trip through UTF-8 and utf8proc. On failure or an empty result
// the input is returned unchanged.
std::u32string nfc(std::u32string_view in) {
    std::string utf8;
    for (char32_t cp : in) {
        utf8proc_uint8_t buf[4];
        const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
        utf8.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    }
    // utf8proc_NFC reads up to the terminating NUL and returns a malloc'd buffer, released with
    // std::free below.
    utf8proc_uint8_t* out = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(utf8.c_str()));
    if (out == nullptr) return std::u32string(in);
    std::u32string result;
    const utf8proc_uint8_t* p = out;
    for (;;) {
        utf8proc_int32_t cp = 0;
        const auto n = utf8proc_iterate(p, -1, &cp);
        if (n <= 0 || cp == 0) break;
        result.push_back(static_cast<char32_t>(cp));
        p += n;
    }
    std::free(out);
    return result.empty() ? std::u32string(in) : result;
}

// The string is copied out because it belongs to the pattern, which callers destroy afterwards.
// Returns empty when the object is absent.
std::string fc_string(FcPattern* p, const char* object) {
    FcChar8* s = nullptr;
    if (FcPatternGetString(p, object, 0, &s) != FcResultMatch || s == nullptr) return {};
    return reinterpret_cast<const char*>(s);
}

// Moves HarfBuzz's shaped glyphs into `out` and frees the buffer. Colour bitmaps are placed
// whole by the cache, so they keep no pen position.
void take_glyphs(hb_buffer_t* buf, int face, bool placed_whole, ShapedCluster& out) {
    // HarfBuzz positions are in 64ths of a pixel, so an x_advance of 640 moves the pen 10 pixels.
    // When placed_whole is set, x and y keep their defaults and the advance stays 0.
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    float pen = 0;
    for (unsigned i = 0; i < n; ++i) {
        ShapedGlyph g;
        g.face = face;
        g.glyph = info[i].codepoint;
        g.cluster = info[i].cluster;
        if (!placed_whole) {
            g.x = pen + static_cast<float>(pos[i].x_offset) / 64.0f;
            g.y = static_cast<float>(pos[i].y_offset) / 64.0f;
            pen += static_cast<float>(pos[i].x_advance) / 64.0f;
        }
        out.glyphs.push_back(g);
    }
    out.advance = pen;
    hb_buffer_destroy(buf);
}

}  // namespace

// Shared state behind FontSet. Every face id stored in styles, fallbacks or ShapedGlyph indexes
// into faces.
struct FontSet::Impl {
    FT_Library lib = nullptr;
    std::vector<unsigned char> owned_bytes;  // the family's regular file when not compiled in
    std::vector<Face> faces;
    // The slot index is the FontStyle value: bit 0 means bold and bit 1 means italic, as the
    // constructor's loop reads it.
    int styles[4] = {0, 0, 0, 0};  // face index per FontStyle
    std::vector<int> fallbacks;    // fallback faces in the order found
    bool ligatures = false;
    FcCharSet* installed = nullptr;  // every character some installed font has

    // HarfBuzz fonts go before the FT faces they reference. A face is freed only by its owning
    // entry, and the library goes last because every face belongs to it.
    ~Impl() {
        if (installed) FcCharSetDestroy(installed);
        for (Face& f : faces) {
            if (f.hb) hb_font_destroy(f.hb);
            if (f.owns && f.ft) FT_Done_Face(f.ft);
        }
        if (lib) FT_Done_FreeType(lib);
    }

    int add(FT_Face ft, bool owns, const std::string& path, int index) {
        Face f;
        f.ft = ft;
        f.owns = owns;
        f.path = path;
        f.index = index;
        f.color_bitmap = FT_HAS_COLOR(ft) && !FT_IS_SCALABLE(ft) && ft->num_fixed_sizes > 0;
        // set_pixel_size later calls hb_ft_font_changed so this font follows the FT_Face's new
        // size.
        f.hb = hb_ft_font_create_referenced(ft);
        faces.push_back(f);
        return static_cast<int>(faces.size() - 1);
    }

    // Returns the existing owning face loaded from the same file and index, so a fallback found
    // twice is loaded once. Faces with neither outlines nor colour strikes are rejected, and -1
    // means failure.
    int load_file(const std::string& path, int index) {
        for (std::size_t i = 0; i < faces.size(); ++i) {
            if (faces[i].owns && faces[i].path == path && faces[i].index == index) {
                return static_cast<int>(i);
            }
        }
        FT_Face ft = nullptr;
        if (FT_New_Face(lib, path.c_str(), index, &ft) != 0) return -1;
        if (!FT_IS_SCALABLE(ft) && !(FT_HAS_COLOR(ft) && ft->num_fixed_sizes > 0)) {
            FT_Done_Face(ft);
            return -1;
        }
        return add(ft, true, path, index);
    }

    // The installed file of a family in a style, when fontconfig has that very family.
    static bool find_family(const std::string& family, bool bold, bool italic, std::string& path,
                            int& index) {
        // Accepts the match only when fontconfig returns the very family asked for,
        // case-insensitively, with weight and slant on the requested side of demibold and roman.
        // Asking for bold from a family that has only a regular face yields a weight below
        // demibold, so the call fails instead of returning the substitute.
        FcPattern* pat = FcPatternCreate();
        FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcConfigSubstitute(nullptr, pat, FcMatchPattern);
        FcDefaultSubstitute(pat);
        FcResult res = FcResultNoMatch;
        FcPattern* match = FcFontMatch(nullptr, pat, &res);
        FcPatternDestroy(pat);
        if (match == nullptr) return false;
        bool ok = strcasecmp(fc_string(match, FC_FAMILY).c_str(), family.c_str()) == 0;
        int weight = 0, slant = 0;
        FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
        FcPatternGetInteger(match, FC_SLANT, 0, &slant);
        ok = ok && (bold ? weight >= FC_WEIGHT_DEMIBOLD : weight < FC_WEIGHT_DEMIBOLD);
        ok = ok && (italic ? slant != FC_SLANT_ROMAN : slant == FC_SLANT_ROMAN);
        path = fc_string(match, FC_FILE);
        index = 0;
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        FcPatternDestroy(match);
        return ok && !path.empty();
    }

    // Joiners and selectors are skipped, so an emoji sequence can be drawn by a face that lacks
    // them.
    bool has_all(int face, std::u32string_view cluster) const {
        for (char32_t cp : cluster) {
            if (!ignorable(cp) && FT_Get_Char_Index(faces[face].ft, cp) == 0) return false;
        }
        return true;
    }

    // Whether any installed font has the character. Built once, so that a stream of characters
    // no font has costs a lookup each instead of a font sort each.
    bool installed_has(char32_t cp) {
        // An empty pattern lists every installed font, and their charsets are merged into one set
        // on the first call.
        if (installed == nullptr) {
            installed = FcCharSetCreate();
            FcPattern* all = FcPatternCreate();
            FcObjectSet* objects = FcObjectSetBuild(FC_CHARSET, nullptr);
            if (FcFontSet* set = FcFontList(nullptr, all, objects)) {
                for (int i = 0; i < set->nfont; ++i) {
                    FcCharSet* cs = nullptr;
                    if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &cs) == FcResultMatch) {
                        FcCharSetMerge(installed, cs, nullptr);
                    }
                }
                FcFontSetDestroy(set);
            }
            FcObjectSetDestroy(objects);
            FcPatternDestroy(all);
        }
        return FcCharSetHasChar(installed, cp);
    }

    // An installed font with the character: monospace first, a colour font for emoji.
    int query_fallback(char32_t cp, bool color) {
        if (!installed_has(cp)) return -1;
        FcPattern* pat = FcPatternCreate();
        FcPatternAddString(pat, FC_FAMILY,
                           reinterpret_cast<const FcChar8*>(color ? "emoji" : "monospace"));
        FcCharSet* cs = FcCharSetCreate();
        FcCharSetAddChar(cs, cp);
        FcPatternAddCharSet(pat, FC_CHARSET, cs);
        FcCharSetDestroy(cs);
        if (color) FcPatternAddBool(pat, FC_COLOR, FcTrue);
        FcConfigSubstitute(nullptr, pat, FcMatchPattern);
        FcDefaultSubstitute(pat);
        FcResult res = FcResultNoMatch;
        // Untrimmed sort: every font, nearest to the pattern first. The loop below stops at the
        // first one that can actually map the character.
        FcFontSet* set = FcFontSort(nullptr, pat, FcFalse, nullptr, &res);
        FcPatternDestroy(pat);
        int found = -1;
        for (int i = 0; set != nullptr && i < set->nfont && found < 0; ++i) {
            FcCharSet* fcs = nullptr;
            if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &fcs) != FcResultMatch ||
                !FcCharSetHasChar(fcs, cp)) {
                continue;
            }
            const std::string path = fc_string(set->fonts[i], FC_FILE);
            int index = 0;
            FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
            if (path.empty()) continue;
            const std::size_t before = faces.size();
            found = load_file(path, index);
            // The face's own character map is checked too, in case it disagrees with fontconfig's
            // charset.
            if (found >= 0 && FT_Get_Char_Index(faces[found].ft, cp) == 0) found = -1;
            if (found >= 0 && faces.size() > before) fallbacks.push_back(found);
        }
        if (set) FcFontSetDestroy(set);
        return found;
    }

    // Order: the style face for text, then fallbacks already loaded, then a fontconfig query. For
    // a colour cluster the style face comes after colour fallbacks, then text fallbacks are tried.
    // As a last resort the style face is returned when it has at least the base character, and -1
    // when it does not.
    int face_for(std::u32string_view cluster, FontStyle style) {
        const bool color = wants_color(cluster);
        const int own = styles[static_cast<int>(style)];
        if (!color && has_all(own, cluster)) return own;
        // Fonts already in use first: a screen of CJK asks fontconfig once.
        for (int pass = 0; pass < 2; ++pass) {
            for (int f : fallbacks) {
                // The first pass only takes faces of the wanted kind (colour or text); the second
                // takes any face.
                if (faces[f].color_bitmap != color && pass == 0) continue;
                if (has_all(f, cluster)) return f;
            }
        }
        if (int f = query_fallback(cluster.front(), color); f >= 0) return f;
        if (color) {
            if (has_all(own, cluster)) return own;
            if (int f = query_fallback(cluster.front(), false); f >= 0) return f;
        }
        if (FT_Get_Char_Index(faces[own].ft, cluster.front()) != 0) return own;
        return -1;
    }
};

// Throws FatalError when FreeType cannot start or the compiled-in font cannot be parsed. A
// configured family that is missing or unreadable only adds a warning.
FontSet::FontSet(FontOptions options) : impl_(std::make_unique<Impl>()) {
    FcInit();
    if (FT_Error err = FT_Init_FreeType(&impl_->lib)) {
        throw FatalError("Failed to parse font: FreeType error " + std::to_string(err));
    }
    impl_->ligatures = options.ligatures;
    FT_Face regular = nullptr;
    std::string path;
    int index = 0;
    // The configured family's file is read into owned_bytes and opened from memory, so
    // primary_bytes returns the same bytes the face uses. Any failure clears them and falls back
    // to the compiled-in font.
    if (!options.family.empty()) {
        if (Impl::find_family(options.family, false, false, path, index)) {
            std::ifstream in(path, std::ios::binary);
            impl_->owned_bytes.assign(std::istreambuf_iterator<char>(in), {});
            if (impl_->owned_bytes.empty() ||
                FT_New_Memory_Face(impl_->lib, impl_->owned_bytes.data(),
                                   static_cast<FT_Long>(impl_->owned_bytes.size()), index,
                                   &regular) != 0 ||
                !FT_IS_SCALABLE(regular)) {
                if (regular) FT_Done_Face(regular);
                regular = nullptr;
                impl_->owned_bytes.clear();
                warnings_.push_back("font family \"" + options.family + "\" (" + path +
                                    ") cannot be read; using the built-in font");
            }
        } else {
            warnings_.push_back("font family \"" + options.family +
                                "\" is not installed; using the built-in font");
        }
    }
    if (regular == nullptr) {
        const auto bytes = embedded_font();
        if (FT_Error err = FT_New_Memory_Face(impl_->lib, bytes.data(),
                                              static_cast<FT_Long>(bytes.size()), 0, &regular)) {
            throw FatalError("Failed to parse font: FreeType error " + std::to_string(err));
        }
        path = "(built-in)";
        index = 0;
    }
    // This is always the first face, so the regular style is face 0.
    const int reg = impl_->add(regular, true, path, index);
    impl_->faces[reg].primary = true;
    impl_->styles[0] = reg;

    // Bold and italic from the same family when installed (or the family configured for them),
    // else drawn from the regular face.
    const std::string family = regular->family_name ? regular->family_name : "";
    for (int s = 1; s < 4; ++s) {
        const bool bold = (s & 1) != 0, italic = (s & 2) != 0;
        // For bold italic, a configured bold family wins over the italic one. With neither
        // configured, the regular face's own family is used.
        const std::string& chosen = bold && !options.bold_family.empty() ? options.bold_family
                                    : italic && !options.italic_family.empty()
                                        ? options.italic_family
                                        : family;
        int f = -1;
        std::string spath;
        int sindex = 0;
        if (!chosen.empty() && Impl::find_family(chosen, bold, italic, spath, sindex)) {
            f = impl_->load_file(spath, sindex);
        } else if (&chosen != &family) {
            warnings_.push_back("font family \"" + chosen + "\" has no " +
                                (bold ? (italic ? "bold italic" : "bold") : "italic") +
                                " face; using the cells' family");
        }
        // A configured family without this style falls back to the regular face's family in the
        // same style.
        if (f < 0 && &chosen != &family && !family.empty() &&
            Impl::find_family(family, bold, italic, spath, sindex)) {
            f = impl_->load_file(spath, sindex);
        }
        if (f < 0) {
            // This entry shares the regular FT_Face (owns false), so rasterize applies the
            // synthetic effects to it without a second load.
            f = impl_->add(regular, false, path, index);
            impl_->faces[f].synth_bold = bold;
            impl_->faces[f].synth_italic = italic;
        }
        impl_->faces[f].primary = true;
        impl_->styles[s] = f;
    }
}

FontSet::~FontSet() = default;

std::span<const unsigned char> FontSet::primary_bytes() const {
    if (!impl_->owned_bytes.empty()) return impl_->owned_bytes;
    return embedded_font();
}

std::size_t FontSet::face_count() const {
    return impl_->faces.size();
}

std::string FontSet::face_family(int face) const {
    if (face < 0 || static_cast<std::size_t>(face) >= impl_->faces.size()) return {};
    const FT_Face ft = impl_->faces[face].ft;
    return ft->family_name ? ft->family_name : "";
}

// The em size is scaled so that ascender minus descender equals the pixel size. Example:
// units_per_EM 1000, ascender 1000, descender -250 and pixel size 20 give an em of 16 pixels, set
// as 1024 in 26.6 units at 72 dpi, where points equal pixels. Colour bitmap faces just take strike
// 0.
void FontSet::set_pixel_size(float pixel_size) {
    pixel_size_ = pixel_size;
    for (Face& f : impl_->faces) {
        if (f.color_bitmap) {
            FT_Select_Size(f.ft, 0);
        } else if (f.owns) {
            const auto [asc, desc] = face_vertical_metrics(f.ft);
            const float span = asc - desc > 0 ? asc - desc : f.ft->units_per_EM;
            const float em = pixel_size * static_cast<float>(f.ft->units_per_EM) / span;
            FT_Set_Char_Size(f.ft, 0, std::max<FT_F26Dot6>(64, std::lround(em * 64.0f)), 72, 72);
        }
    }
    for (Face& f : impl_->faces)
        hb_ft_font_changed(f.hb);
}

ShapedCluster FontSet::shape(std::u32string_view cluster, FontStyle style) {
    ShapedCluster out;
    if (cluster.empty()) return out;
    // A size of 16 pixels is used when none was set yet.
    if (pixel_size_ <= 0) set_pixel_size(16);
    // Only clusters of more than one code point are normalized.
    const std::u32string text = cluster.size() > 1 ? nfc(cluster) : std::u32string(cluster);
    // Older faces may be asked at a new size after fallbacks were added.
    const std::size_t before = impl_->faces.size();
    const int face = impl_->face_for(text, style);
    // face_for may have loaded fallbacks that have no size yet, so all faces are resized.
    if (impl_->faces.size() != before) set_pixel_size(pixel_size_);
    if (face < 0) return out;
    const Face& f = impl_->faces[face];
    out.primary = f.primary;
    out.color = f.color_bitmap;

    hb_buffer_t* buf = hb_buffer_create();
    for (char32_t cp : text)
        hb_buffer_add(buf, cp, 0);
    hb_buffer_set_content_type(buf, HB_BUFFER_CONTENT_TYPE_UNICODE);
    hb_buffer_guess_segment_properties(buf);
    // Colour fonts build emoji sequences from ligatures; text faces keep one glyph per letter.
    static const hb_feature_t kNoLigatures[] = {
        {HB_TAG('l', 'i', 'g', 'a'), 0, 0, ~0u},
        {HB_TAG('c', 'l', 'i', 'g'), 0, 0, ~0u},
        {HB_TAG('d', 'l', 'i', 'g'), 0, 0, ~0u},
        {HB_TAG('c', 'a', 'l', 't'), 0, 0, ~0u},
    };
    // Ligature features stay on when the option is set or the face is a colour bitmap face.
    // Otherwise the features listed above are switched off for the whole buffer.
    const bool keep = impl_->ligatures || f.color_bitmap;
    hb_shape(f.hb, buf, keep ? nullptr : kNoLigatures, keep ? 0 : std::size(kNoLigatures));
    take_glyphs(buf, face, f.color_bitmap, out);
    return out;
}

bool FontSet::ligatures() const {
    return impl_->ligatures;
}

// Shapes the whole text with the style's face, with no fallback and with every default feature
// regardless of the ligature option. Each glyph's cluster is the index of its character in text.
ShapedCluster FontSet::shape_run(std::u32string_view text, FontStyle style) {
    ShapedCluster out;
    if (text.empty()) return out;
    if (pixel_size_ <= 0) set_pixel_size(16);
    const int face = impl_->styles[static_cast<int>(style)];
    const Face& f = impl_->faces[face];
    out.primary = true;
    hb_buffer_t* buf = hb_buffer_create();
    for (std::size_t i = 0; i < text.size(); ++i) {
        hb_buffer_add(buf, text[i], static_cast<unsigned>(i));
    }
    hb_buffer_set_content_type(buf, HB_BUFFER_CONTENT_TYPE_UNICODE);
    hb_buffer_guess_segment_properties(buf);
    hb_shape(f.hb, buf, nullptr, 0);
    take_glyphs(buf, face, false, out);
    return out;
}

bool FontSet::rasterize(int face, std::uint32_t glyph, std::uint32_t max_width,
                        std::uint32_t max_height, GlyphBitmap& out) {
    if (face < 0 || static_cast<std::size_t>(face) >= impl_->faces.size()) return false;
    const Face& f = impl_->faces[face];
    out = GlyphBitmap{};
    if (f.color_bitmap) {
        if (FT_Load_Glyph(f.ft, glyph, FT_LOAD_COLOR) != 0) return false;
        if (FT_Render_Glyph(f.ft->glyph, FT_RENDER_MODE_NORMAL) != 0) return false;
        const FT_Bitmap& bm = f.ft->glyph->bitmap;
        if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0) return false;
        // Scale the strike down to the cells with a box filter, in premultiplied alpha.
        const double k = std::min({1.0, static_cast<double>(max_width) / bm.width,
                                   static_cast<double>(max_height) / bm.rows});
        const auto w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(bm.width * k));
        const auto h = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(bm.rows * k));
        out.width = w;
        out.height = h;
        out.color = true;
        // top equals the height, the same meaning bitmap_top has for outline glyphs below, so the
        // bitmap's bottom sits on the origin row.
        out.top = static_cast<int>(h);
        out.pixels.assign(static_cast<std::size_t>(w) * h * 4, 0);
        for (std::uint32_t y = 0; y < h; ++y) {
            // Each target row averages source rows [sy0, sy1), at least one. With 128 rows into
            // 18, row 0 takes source rows 0 to 6.
            const std::uint32_t sy0 = y * bm.rows / h,
                                sy1 = std::max(sy0 + 1, (y + 1) * bm.rows / h);
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint32_t sx0 = x * bm.width / w,
                                    sx1 = std::max(sx0 + 1, (x + 1) * bm.width / w);
                double b = 0, g = 0, r = 0, a = 0;
                for (std::uint32_t sy = sy0; sy < sy1; ++sy) {
                    const unsigned char* row =
                        bm.buffer + static_cast<std::ptrdiff_t>(sy) * bm.pitch;
                    for (std::uint32_t sx = sx0; sx < sx1; ++sx) {
                        b += row[sx * 4];
                        g += row[sx * 4 + 1];
                        r += row[sx * 4 + 2];
                        a += row[sx * 4 + 3];
                    }
                }
                std::uint8_t* d = &out.pixels[(static_cast<std::size_t>(y) * w + x) * 4];
                // Dividing the summed channels by the summed alpha undoes the premultiplication
                // and reorders BGRA to RGBA. Alpha is the plain average, and fully clear pixels
                // stay zero.
                if (a > 0) {
                    d[0] = static_cast<std::uint8_t>(
                        std::min(255.0, std::lround(r * 255.0 / a) * 1.0));
                    d[1] = static_cast<std::uint8_t>(
                        std::min(255.0, std::lround(g * 255.0 / a) * 1.0));
                    d[2] = static_cast<std::uint8_t>(
                        std::min(255.0, std::lround(b * 255.0 / a) * 1.0));
                    d[3] = static_cast<std::uint8_t>(std::lround(a / ((sy1 - sy0) * (sx1 - sx0))));
                }
            }
        }
        return true;
    }
    // Outlines are loaded unhinted and embedded bitmaps are skipped, so the synthetic bold and
    // italic below always have an outline to change.
    FT_Int32 flags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;
    if (FT_Load_Glyph(f.ft, glyph, flags) != 0) return false;
    FT_GlyphSlot slot = f.ft->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        if (f.synth_bold) {
            // Horizontal emboldening in 64ths of a pixel: a twentieth of the pixel size, at least
            // half a pixel. A pixel size of 30 gives 96, which is 1.5 pixels.
            const FT_Pos strength = std::max<FT_Pos>(32, std::lround(pixel_size_ * 64.0f / 20.0f));
            FT_Outline_EmboldenXY(&slot->outline, strength, 0);
        }
        if (f.synth_italic) {
            const FT_Matrix shear{0x10000, 0x3800, 0, 0x10000};  // about 12 degrees
            FT_Outline_Transform(&slot->outline, &shear);
        }
    }
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return false;
    const FT_Bitmap& bm = slot->bitmap;
    out.width = bm.width;
    out.height = bm.rows;
    out.left = slot->bitmap_left;
    out.top = slot->bitmap_top;
    out.pixels.assign(static_cast<std::size_t>(bm.width) * bm.rows, 0);
    // Rows are read through pitch. Mono pixels become 0 or 255 and gray values are copied; any
    // other pixel mode leaves zero coverage.
    for (unsigned y = 0; y < bm.rows; ++y) {
        const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
        for (unsigned x = 0; x < bm.width; ++x) {
            std::uint8_t v = 0;
            if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
                v = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
            } else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
                v = row[x];
            }
            out.pixels[static_cast<std::size_t>(y) * bm.width + x] = v;
        }
    }
    return true;
}

}  // namespace kelvra

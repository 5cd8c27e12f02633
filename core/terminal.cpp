#include "core/terminal.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <utility>

#include "core/parser.hpp"
#include "core/unicode.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvra {

namespace {

constexpr std::size_t kMaxExtras = 0xFFFF;
constexpr std::size_t kMaxLinks = 0xFFFF;
constexpr std::size_t kMaxTitleBytes = 4096;
constexpr std::size_t kMaxTitleStack = 10;
constexpr std::size_t kMaxKeyboardStack = 16;

// Makes r a blank row of width cols (blanks of colour bg), keeping its storage.
void make_blank(Row& r, std::size_t cols, const Cell& blank) {
    r.fill(cols, blank);
    r.set_wrapped(false);
}

// A cell's style as its last three words: colours, then attributes and the side-table entry.
// Put together from the pen's fields, it goes into vector registers without being stored as a
// cell first (loading a cell just built field by field waits for those stores).
struct StyleWords {
    std::uint32_t fg, bg, rest;
};
static_assert(sizeof(StyleWords) == 12 && sizeof(Color) == 4);

StyleWords style_words(const Pen& pen, std::uint16_t extra) {
    StyleWords st;
    std::memcpy(&st.fg, &pen.fg, 4);
    std::memcpy(&st.bg, &pen.bg, 4);
    st.rest = pen.attrs | std::uint32_t{extra} << 16;
    return st;
}

// DEC Special Graphics for 0x5F..0x7E.
constexpr char32_t kDecGraphics[32] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
    0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
    0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7};

char32_t map_charset(Charset set, char32_t ch) {
    if (set == Charset::DecSpecialGraphics && ch >= 0x5F && ch <= 0x7E)
        return kDecGraphics[ch - 0x5F];
    if (set == Charset::Uk && ch == '#') return 0x00A3;
    return ch;
}

void append_hex4(std::string& out, std::uint8_t v) {
    static const char* digits = "0123456789abcdef";
    // xterm reports each channel as four hex digits, the byte twice.
    for (int i = 0; i < 2; ++i) {
        out.push_back(digits[v >> 4]);
        out.push_back(digits[v & 15]);
    }
}

std::string rgb_spec(Rgb8 c) {
    std::string s = "rgb:";
    append_hex4(s, c.r);
    s += '/';
    append_hex4(s, c.g);
    s += '/';
    append_hex4(s, c.b);
    return s;
}

// Standard base64 with padding optional; nothing on malformed input.
std::optional<std::string> base64_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t pad = 0;
    for (char c : in) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=') {
            ++pad;
            continue;
        } else {
            return std::nullopt;
        }
        if (pad) return std::nullopt;  // data after padding
        acc = acc << 6 | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    if (pad > 2) return std::nullopt;
    return out;
}

std::string base64_encode(std::string_view in) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const std::uint32_t v = std::uint32_t{static_cast<unsigned char>(in[i])} << 16 |
                                std::uint32_t{static_cast<unsigned char>(in[i + 1])} << 8 |
                                static_cast<unsigned char>(in[i + 2]);
        for (int s = 18; s >= 0; s -= 6)
            out.push_back(t[(v >> s) & 63]);
    }
    if (i < in.size()) {
        std::uint32_t v = std::uint32_t{static_cast<unsigned char>(in[i])} << 16;
        if (i + 1 < in.size()) v |= std::uint32_t{static_cast<unsigned char>(in[i + 1])} << 8;
        out.push_back(t[(v >> 18) & 63]);
        out.push_back(t[(v >> 12) & 63]);
        out.push_back(i + 1 < in.size() ? t[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// Valid UTF-8 without control characters, at most max bytes.
std::string clean_text(std::string_view in, std::size_t max) {
    std::string out;
    for (char32_t ch : decode_utf8(in)) {
        if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0)) continue;
        const std::size_t before = out.size();
        append_utf8(out, ch);
        if (out.size() > max) {
            out.resize(before);
            break;
        }
    }
    return out;
}

}  // namespace

EventSink& Terminal::null_sink() {
    static EventSink sink;
    return sink;
}

Terminal::Terminal(std::size_t c, std::size_t r)
    : cols_(std::max<std::size_t>(c, 1)),
      rows_(std::max<std::size_t>(r, 1)),
      bottom_(rows_ - 1),
      arena_(std::make_unique<CellArena>()),
      parser_(std::make_unique<Parser>()) {
    main_.reserve(rows_);
    for (std::size_t i = 0; i < rows_; ++i)
        main_.emplace_back(cols_);
    main_count_ = rows_;
    alt_.assign(rows_, Row(cols_));
    extras_.emplace_back();
    reset_tabs();
}

Terminal::~Terminal() = default;
Terminal::Terminal(Terminal&&) noexcept = default;
Terminal& Terminal::operator=(Terminal&&) noexcept = default;

// --- Rows ---------------------------------------------------------------------------------

const Row& Terminal::main_line(std::size_t i) const {
    std::size_t j = head_ + i;
    if (j >= main_.size()) j -= main_.size();
    return main_[j];
}

Row& Terminal::main_line(std::size_t i) {
    return const_cast<Row&>(std::as_const(*this).main_line(i));
}

Row& Terminal::row(std::size_t y) {
    return alt_screen() ? alt_[y] : main_line(main_count_ - rows_ + y);
}

const Row& Terminal::screen_row(std::size_t y) const {
    return alt_screen() ? alt_[y] : main_line(main_count_ - rows_ + y);
}

const Row& Terminal::line(std::size_t n) const {
    const std::size_t sb = scrollback_size();
    return n < sb ? main_line(n) : screen_row(n - sb);
}

const Row& Terminal::visible_row(std::size_t y) const {
    if (view_offset_ == 0 || alt_screen()) return screen_row(y);
    return main_line(scrollback_size() - view_offset_ + y);
}

std::vector<const Row*> Terminal::visible_grid() const {
    std::vector<const Row*> out;
    out.reserve(rows_);
    for (std::size_t y = 0; y < rows_; ++y)
        out.push_back(&visible_row(y));
    return out;
}

void Terminal::scroll_view_up(std::size_t n) {
    if (alt_screen()) return;
    const std::size_t s = scrollback_size();
    view_offset_ = n >= s - view_offset_ ? s : view_offset_ + n;
}

void Terminal::scroll_view_down(std::size_t n) {
    view_offset_ = n > view_offset_ ? 0 : view_offset_ - n;
}

void Terminal::jump_to_line(std::size_t n) {
    if (alt_screen()) return;
    const std::size_t s = scrollback_size();
    view_offset_ = n < s ? s - n : 0;
}

const CellExtra* Terminal::extra(const Cell& c) const {
    return c.extra != 0 && c.extra < extras_.size() ? &extras_[c.extra] : nullptr;
}

std::string_view Terminal::hyperlink(std::uint32_t id) const {
    return id != 0 && id <= links_.size() ? std::string_view(links_[id - 1]) : std::string_view();
}

std::vector<std::size_t> Terminal::tab_stops() const {
    std::vector<std::size_t> out;
    for (std::size_t x = 0; x < tabs_.size(); ++x)
        if (tabs_[x]) out.push_back(x);
    return out;
}

void Terminal::set_scrollback_limit(std::size_t lines) {
    scrollback_limit_ = std::min(lines, kMaxScrollback);
    if (scrollback_size() > scrollback_limit_) {
        const std::size_t drop = scrollback_size() - scrollback_limit_;
        head_ = (head_ + drop) % main_.size();
        main_count_ -= drop;
    }
    // Lay the ring out from its start so that unused slots can go.
    std::rotate(main_.begin(), main_.begin() + static_cast<std::ptrdiff_t>(head_), main_.end());
    head_ = 0;
    main_.resize(main_count_);
    view_offset_ = std::min(view_offset_, scrollback_size());
}

// --- Side table ---------------------------------------------------------------------------

std::uint16_t Terminal::intern_extra(const CellExtra& e) {
    if (e == CellExtra{}) return 0;
    if (const auto it = extra_index_.find(e); it != extra_index_.end()) return it->second;
    if (extras_.size() >= kMaxExtras) {
        if (extras_refused_ < extras_patience_) {
            ++extras_refused_;
            return 0;  // table full of entries in use: the rare data is dropped
        }
        compact_extras();
        extras_refused_ = 0;
        // A compaction that freed little waits for an eighth of the table's worth of refusals.
        extras_patience_ = extras_.size() + kMaxExtras / 8 > kMaxExtras ? kMaxExtras / 8 : 0;
        if (extras_.size() >= kMaxExtras) return 0;
    }
    const auto id = static_cast<std::uint16_t>(extras_.size());
    extras_.push_back(e);
    extra_index_.emplace(e, id);
    return id;
}

void Terminal::update_pen_extra() {
    pen_extra_ = intern_extra(CellExtra{{}, pen_.underline_color, pen_.link});
}

void Terminal::compact_extras() {
    std::vector<std::uint16_t> remap(extras_.size(), 0);
    std::vector<bool> live(extras_.size(), false);
    const auto mark = [&](const Row& r) {
        for (std::size_t x = 0; x < std::min(r.used(), r.size()); ++x)
            live[r[x].extra] = true;
    };
    for (std::size_t i = 0; i < main_count_; ++i)
        mark(main_line(i));
    for (Row& r : alt_)
        mark(r);
    live[pen_extra_] = true;  // the pen keeps its entry: no intern from inside an intern
    std::vector<CellExtra> kept(1);
    extra_index_.clear();
    for (std::size_t i = 1; i < extras_.size(); ++i) {
        if (!live[i]) continue;
        remap[i] = static_cast<std::uint16_t>(kept.size());
        extra_index_.emplace(extras_[i], remap[i]);
        kept.push_back(std::move(extras_[i]));
    }
    const auto apply = [&](Row& r) { r.remap_extras(remap); };
    for (std::size_t i = 0; i < main_count_; ++i)
        apply(main_line(i));
    for (Row& r : alt_)
        apply(r);
    extras_ = std::move(kept);
    pen_extra_ = remap[pen_extra_];
    appended_ = {};
}

std::uint32_t Terminal::intern_link(std::string_view uri) {
    if (const auto it = link_index_.find(std::string(uri)); it != link_index_.end())
        return it->second;
    if (links_.size() >= kMaxLinks) return 0;
    links_.emplace_back(uri);
    const auto id = static_cast<std::uint32_t>(links_.size());
    link_index_.emplace(links_.back(), id);
    return id;
}

// --- Printing -----------------------------------------------------------------------------

void Terminal::fix_wide_at(Row& r, std::size_t x) {
    // Overwriting either half of a wide character blanks both.
    if (x >= r.size()) return;
    if (r[x].spacer() && x > 0) {
        r[x - 1] = Cell{U' ', r[x - 1].fg, r[x - 1].bg};
        r[x] = r[x - 1];
    } else if (r[x].wide() && x + 1 < r.size()) {
        r[x] = Cell{U' ', r[x].fg, r[x].bg};
        r[x + 1] = r[x];
    }
}

void Terminal::wrap_line(const Cell& fill) {
    row(cursor_.y).set_wrapped(true);
    line_feed(fill);
    cursor_.x = 0;
}

void Terminal::line_feed(const Cell& fill) {
    if (cursor_.y == bottom_)
        scroll_up(1, fill);
    else if (cursor_.y + 1 < rows_)
        ++cursor_.y;
}

void Terminal::put_char(char32_t ch, int width) {
    if (width == 2 && cols_ < 2) width = 1;
    const bool wrap = modes_.test(Mode::AutoWrap);
    if (cursor_.x >= cols_) {
        if (wrap) {
            wrap_line();
        } else {
            cursor_.x = cols_ - 1;
        }
    }
    if (width == 2 && cursor_.x + 1 >= cols_) {
        if (wrap) {
            // A wide character that does not fit wraps first.
            wrap_line();
        } else {
            cursor_.x = cols_ - 2;
        }
    }
    Row& r = row(cursor_.y);
    const std::size_t x = cursor_.x;
    if (modes_.test(Mode::Insert)) {
        // Inserting inside a wide character splits it; at its left half it moves whole.
        if (r[x].spacer()) fix_wide_at(r, x);
        Cell* cells = r.data();
        Cell* end = cells + r.size();
        std::move_backward(cells + x, end - width, end);
        if (end[-1].wide()) end[-1] = Cell{U' ', end[-1].fg, end[-1].bg};
        fill_cells(cells + x, static_cast<std::size_t>(width), kBlankCell);
        r.touch(std::min(cols_, r.used() + static_cast<std::size_t>(width)));
    }
    constexpr std::uint16_t kHalves = attr::kWide | attr::kSpacer;
    if (r[x].attrs & kHalves) fix_wide_at(r, x);
    if (width == 2 && (r[x + 1].attrs & kHalves)) fix_wide_at(r, x + 1);
    Cell c{ch, pen_.fg, pen_.bg, pen_.attrs, pen_extra_};
    if (width == 2) {
        c.attrs |= attr::kWide;
        r[x] = c;
        r[x + 1] = Cell{U' ', pen_.fg, pen_.bg,
                        static_cast<std::uint16_t>(pen_.attrs | attr::kSpacer), pen_extra_};
    } else {
        r[x] = c;
    }
    r.touch(x + static_cast<std::size_t>(width));
    has_last_ = true;
    last_x_ = x;
    last_y_ = cursor_.y;
    last_char_ = ch;
    cursor_.x = x + static_cast<std::size_t>(width);
    if (cursor_.x >= cols_ && !wrap) cursor_.x = cols_ - 1;
}

void Terminal::repeat_char(char32_t ch, int width, std::size_t n) {
    if (!modes_.test(Mode::AutoWrap) || modes_.test(Mode::Insert) || cols_ < 2) {
        for (std::size_t i = 0; i < n; ++i)
            put_char(ch, width);
        return;
    }
    // A row's share at a time, as put_char would write it character by character.
    const auto w = static_cast<std::size_t>(width);
    const Cell c{ch, pen_.fg, pen_.bg,
                 static_cast<std::uint16_t>(pen_.attrs | (w == 2 ? attr::kWide : 0)), pen_extra_};
    const Cell spacer{U' ', pen_.fg, pen_.bg,
                      static_cast<std::uint16_t>(pen_.attrs | attr::kSpacer), pen_extra_};
    while (n > 0) {
        // A row this run covers whole is written as one fill, and a row scrolled in for it comes
        // in filled: rows already holding that character (recycled ones too) cost nothing.
        const bool whole = w == 1 && n >= cols_;
        if (cursor_.x + w > cols_) wrap_line(whole ? c : erase_cell());
        Row& r = row(cursor_.y);
        const std::size_t x = cursor_.x;
        const std::size_t k = std::min(n, (cols_ - x) / w);
        if (whole && x == 0) {
            const std::size_t used = r.used();
            r.fill(cols_, c);
            r.set_used(used);
        } else if (w == 1) {
            fix_wide_at(r, x);
            fix_wide_at(r, x + k - 1);
            fill_cells(r.data() + x, k, c);
        } else {
            fix_wide_at(r, x);
            fix_wide_at(r, x + 2 * k - 1);
            for (std::size_t i = 0; i < k; ++i) {
                r[x + 2 * i] = c;
                r[x + 2 * i + 1] = spacer;
            }
        }
        r.touch(x + k * w);
        has_last_ = true;
        last_x_ = x + (k - 1) * w;
        last_y_ = cursor_.y;
        last_char_ = ch;
        cursor_.x = x + k * w;
        n -= k;
    }
}

void Terminal::append_to_cell(std::size_t x, std::size_t y, char32_t ch) {
    Cell& c = row(y)[x];
    if (appended_.to != 0 && appended_.from == c.extra && appended_.ch == ch) {
        c.extra = appended_.to;  // the same mark on the same base again: no lookup
    } else {
        CellExtra e;
        if (const CellExtra* old = extra(c)) e = *old;
        if (e.cluster.size() >= 32) return;  // bounded clusters: the rest is dropped
        e.cluster.push_back(ch);
        const std::uint16_t from = c.extra;
        c.extra = intern_extra(e);
        appended_ = {from, ch, c.extra};  // an entry of 0 (table full) is never taken
    }
    if (c.wide() && x + 1 < cols_) row(y)[x + 1].extra = c.extra;
}

void Terminal::print(const char32_t* s, std::size_t n) {
    std::int32_t gstate = grapheme_state_;
    const Charset set = g_[gl_];
    // Whether a Plain or Pictographic character after the last one starts a new cluster without
    // asking the segmentation: only the special sequences carry state that could join it.
    const auto plain_before = [&] {
        return gstate == 0 ? char_info(last_char_).cluster != Cluster::Other
                           : gstate == kGraphemeAfterPlain || gstate == kGraphemeAfterPictographic;
    };
    // With autowrap on and insert mode off (what programs nearly always run with) characters are
    // written here directly into the cursor's row, looked up once per row.
    const bool direct = modes_.test(Mode::AutoWrap) && !modes_.test(Mode::Insert) && cols_ >= 2;
    Row* r = nullptr;
    Cell* cells = nullptr;  // r's cells, asked for once per row
    // Characters that take one or two cells and simply start a new cluster (nearly all text)
    // are written without branching on their width or class: mixed text would mispredict.
    const bool fast = direct && set == Charset::Ascii;
    // Wraps first when width cells do not fit at the cursor (past the last column, or a wide
    // character at it), and finds the cursor's row once per row.
    const auto fetch = [&](std::size_t width) {
        if (cursor_.x + width > cols_) {
            wrap_line();
            r = nullptr;
        }
        if (!r) {
            r = &row(cursor_.y);
            cells = r->data();
        }
    };
    bool simple = false;  // nothing special under way before s[i]
    bool recheck = true;  // simple is to be worked out again after a character of the long path
    for (std::size_t i = 0; i < n; ++i) {
        char32_t ch = s[i];
        const std::uint8_t bits = char_info_bits(ch);
        if (recheck) [[unlikely]] {
            simple = !has_last_ || plain_before();
            recheck = false;
        }
        if (fast && simple && (bits & kInfoSimple)) {
            // A run of such characters, with the cursor, the pen and the last character held in
            // locals: a cell's byte-sized fields may alias any member, which would otherwise be
            // read again after every store.
            const std::size_t cols = cols_;
            // The pen's cell for one and for two cells, and the spacer of a wide one.
#if defined(__SSE2__)
            const StyleWords st = style_words(pen_, pen_extra_);
            const auto pen_cell = [&](std::uint32_t ch, std::uint32_t attrs) {
                return _mm_set_epi32(static_cast<int>(st.rest | attrs), static_cast<int>(st.bg),
                                     static_cast<int>(st.fg), static_cast<int>(ch));
            };
            const __m128i pen_v[2] = {pen_cell(0, 0), pen_cell(0, attr::kWide)};
            const __m128i spacer_v = pen_cell(U' ', attr::kSpacer);
#else
            Cell pen[2] = {{0, pen_.fg, pen_.bg, pen_.attrs, pen_extra_}, {}};
            pen[1] = pen[0];
            pen[1].attrs |= attr::kWide;
            Cell spacer = pen[0];
            spacer.ch = U' ';
            spacer.attrs |= attr::kSpacer;
#endif
            std::size_t x = cursor_.x, last_x = last_x_;
            char32_t last = last_char_;
            std::uint8_t b = bits;
            Cell* out = cells;
            // Cells from here on are blank (the row's used() when it was fetched): writing there
            // cannot split a wide character.
            std::size_t clean = r ? cols : 0;
            for (;;) {
                const std::size_t width = b & 3;
                if (x + width > cols || !r) [[unlikely]] {
                    if (r) r->touch(x);
                    cursor_.x = x;
                    fetch(width);
                    x = cursor_.x;
                    out = cells;
                    clean = r->used();
                }
                constexpr std::uint16_t kHalves = attr::kWide | attr::kSpacer;
                if (x < clean && ((out[x].attrs | out[x + width - 1].attrs) & kHalves))
                    [[unlikely]] {
                    fix_wide_at(*r, x);
                    fix_wide_at(*r, x + width - 1);
                }
                // The spacer first: a narrow character then overwrites it in the same cell.
#if defined(__SSE2__)
                // The cell put together in a register: building it in memory field by field
                // and copying it would wait for those stores on every character.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + width - 1), spacer_v);
                _mm_storeu_si128(
                    reinterpret_cast<__m128i*>(out + x),
                    _mm_or_si128(pen_v[width - 1], _mm_cvtsi32_si128(static_cast<int>(ch))));
#else
                Cell c = pen[width - 1];
                c.ch = ch;
                std::memcpy(out + x + width - 1, &spacer, sizeof(Cell));
                std::memcpy(out + x, &c, sizeof(Cell));
#endif
                last_x = x;
                last = ch;
                x += width;
                gstate = (b >> 2 & 3) == static_cast<int>(Cluster::Pictographic)
                             ? kGraphemeAfterPictographic
                             : kGraphemeAfterPlain;
                if (i + 1 == n) break;
                const std::uint8_t next = char_info_bits(s[i + 1]);
                if (!(next & kInfoSimple)) break;
                ch = s[++i];
                b = next;
            }
            r->touch(x);
            cursor_.x = x;
            has_last_ = true;
            last_x_ = last_x;
            last_y_ = cursor_.y;
            last_char_ = last;
            continue;
        }
        recheck = true;
        if (ch < 0x80) {
            if (set != Charset::Ascii) ch = map_charset(set, ch);
            if (ch == 0x7F) continue;
        } else if (ch < 0xA0) {
            continue;  // C1 controls written as UTF-8 draw nothing
        }
        const CharInfo info = char_info(ch);
        if (ch < 0x300) {
            gstate = 0;
        } else if (info.cluster != Cluster::Other && (!has_last_ || plain_before())) {
            gstate =
                info.cluster == Cluster::Plain ? kGraphemeAfterPlain : kGraphemeAfterPictographic;
        } else if (has_last_) {
            GraphemeState g{gstate};
            const bool brk = grapheme_break(g, last_char_, ch);
            gstate = g.state;
            if (!brk) {
                if (last_y_ < rows_ && last_x_ < cols_) append_to_cell(last_x_, last_y_, ch);
                last_char_ = ch;
                continue;
            }
        } else {
            GraphemeState g{};
            grapheme_break(g, U' ', ch);
            gstate = g.state;
        }
        if (info.width == 0) continue;  // nothing to join to
        if (!direct) {
            put_char(ch, info.width);
            continue;
        }
        const auto width = static_cast<std::size_t>(info.width);
        fetch(width);
        const std::size_t x = cursor_.x;
        constexpr std::uint16_t kHalves = attr::kWide | attr::kSpacer;
        if ((cells[x].attrs | (width == 2 ? cells[x + 1].attrs : 0)) & kHalves) {
            fix_wide_at(*r, x);
            if (width == 2) fix_wide_at(*r, x + 1);
        }
        if (width == 2) {
            cells[x] = Cell{ch, pen_.fg, pen_.bg,
                            static_cast<std::uint16_t>(pen_.attrs | attr::kWide), pen_extra_};
            cells[x + 1] = Cell{U' ', pen_.fg, pen_.bg,
                                static_cast<std::uint16_t>(pen_.attrs | attr::kSpacer), pen_extra_};
        } else {
            cells[x] = Cell{ch, pen_.fg, pen_.bg, pen_.attrs, pen_extra_};
        }
        r->touch(x + width);
        has_last_ = true;
        last_x_ = x;
        last_y_ = cursor_.y;
        last_char_ = ch;
        cursor_.x = x + width;
    }
    grapheme_state_ = gstate;
}

namespace {

// Writes n cells of base (whose character is 0) with the characters at s.
// Writes n cells of the given style with the characters at s.
void write_ascii_cells(Cell* dst, const char* s, std::size_t n, const StyleWords& st) {
    static_assert(sizeof(Cell) == 16 && offsetof(Cell, ch) == 0 && offsetof(Cell, fg) == 4 &&
                  offsetof(Cell, bg) == 8 && offsetof(Cell, attrs) == 12);
#if defined(__SSE2__)
    if constexpr (std::endian::native == std::endian::little) {
        // One store per cell: the character interleaved with the foreground, then the rest. The
        // style is put together in registers: loading it from a cell just built field by field
        // would wait for those stores.
        const __m128i b = _mm_set_epi32(static_cast<int>(st.rest), static_cast<int>(st.bg),
                                        static_cast<int>(st.fg), 0);
        auto* out = reinterpret_cast<__m128i*>(dst);
        std::size_t i = 0;
        if (n >= 4) {
            const __m128i fg = _mm_shuffle_epi32(b, _MM_SHUFFLE(1, 1, 1, 1));
            const __m128i rest = _mm_shuffle_epi32(b, _MM_SHUFFLE(3, 2, 3, 2));
            const __m128i zero = _mm_setzero_si128();
            const auto four = [&](__m128i chars, std::size_t at) {
                const __m128i c01 = _mm_unpacklo_epi32(chars, fg);
                const __m128i c23 = _mm_unpackhi_epi32(chars, fg);
                _mm_storeu_si128(out + at, _mm_unpacklo_epi64(c01, rest));
                _mm_storeu_si128(out + at + 1, _mm_unpackhi_epi64(c01, rest));
                _mm_storeu_si128(out + at + 2, _mm_unpacklo_epi64(c23, rest));
                _mm_storeu_si128(out + at + 3, _mm_unpackhi_epi64(c23, rest));
            };
            // Blocks of sixteen or four; the last block overlaps the one before rather than
            // leaving a tail of varying length, whose loop would mispredict.
            const auto sixteen = [&](std::size_t at) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
                const __m128i lo = _mm_unpacklo_epi8(x, zero), hi = _mm_unpackhi_epi8(x, zero);
                four(_mm_unpacklo_epi16(lo, zero), at);
                four(_mm_unpackhi_epi16(lo, zero), at + 4);
                four(_mm_unpacklo_epi16(hi, zero), at + 8);
                four(_mm_unpackhi_epi16(hi, zero), at + 12);
            };
            const auto four_chars = [&](std::size_t at) {
                std::int32_t w;
                std::memcpy(&w, s + at, 4);
                const __m128i x = _mm_cvtsi32_si128(w);
                four(_mm_unpacklo_epi16(_mm_unpacklo_epi8(x, zero), zero), at);
            };
            if (n >= 16) {
                for (; i + 16 <= n; i += 16)
                    sixteen(i);
                if (i < n) sixteen(n - 16);
            } else {
                for (; i + 4 <= n; i += 4)
                    four_chars(i);
                if (i < n) four_chars(n - 4);
            }
            return;
        }
        for (; i < n; ++i)
            _mm_storeu_si128(out + i,
                             _mm_or_si128(b, _mm_cvtsi32_si128(static_cast<unsigned char>(s[i]))));
        return;
    }
#endif
    Cell c;
    std::memcpy(reinterpret_cast<unsigned char*>(&c) + 4, &st, 12);
    for (std::size_t i = 0; i < n; ++i) {
        c.ch = static_cast<unsigned char>(s[i]);
        dst[i] = c;
    }
}

}  // namespace

void Terminal::print_ascii(const char* s, std::size_t n) {
    if (g_[gl_] != Charset::Ascii || modes_.test(Mode::Insert) || !modes_.test(Mode::AutoWrap)) {
        while (n > 0) {
            const std::size_t k = std::min<std::size_t>(n, 64);
            char32_t buf[64];
            for (std::size_t i = 0; i < k; ++i)
                buf[i] = static_cast<unsigned char>(s[i]);
            print(buf, k);
            s += k;
            n -= k;
        }
        return;
    }
    const StyleWords st = style_words(pen_, pen_extra_);
    const bool plain_pen = (st.fg | st.bg | st.rest) == 0;
    while (n > 0) {
        if (cursor_.x >= cols_) wrap_line();
        Row& r = row(cursor_.y);
        const bool was_plain = r.plain();
        const std::size_t x = cursor_.x;
        const std::size_t k = std::min(n, cols_ - x);
        Cell* dst = r.data() + x;
        constexpr std::uint16_t kHalves = attr::kWide | attr::kSpacer;
        if (!was_plain && ((dst[0].attrs | dst[k - 1].attrs) & kHalves)) {
            fix_wide_at(r, x);
            fix_wide_at(r, x + k - 1);
        }
        write_ascii_cells(dst, s, k, st);
        r.set_plain(was_plain && plain_pen);  // bytes in the default style keep a row plain
        r.touch(x + k);
        cursor_.x = x + k;
        last_x_ = x + k - 1;
        last_y_ = cursor_.y;
        last_char_ = static_cast<unsigned char>(s[k - 1]);
        has_last_ = true;
        s += k;
        n -= k;
    }
    grapheme_state_ = 0;  // as print() after any character below U+0300
}

// --- Scrolling ----------------------------------------------------------------------------

namespace {

// Runs shorter than this are stored cell by cell.
constexpr std::size_t kMinRun = 8;

// What a line keeps in the scrollback: its cells up to the last one that is not blank, a run of
// equal cells at their end stored once.
struct StoredShape {
    std::size_t len;   // cells stored
    std::size_t used;  // cells up to the last one that is not blank
    bool repeat;       // the last stored cell repeats up to used
};

StoredShape stored_shape(const Row& r) {
    if (const Cell* u = r.uniform()) {  // known without reading the row
        if (*u == kBlankCell) return {0, 0, false};
        const std::size_t n = r.size();
        return n >= kMinRun ? StoredShape{1, n, true} : StoredShape{n, n, false};
    }
    std::size_t used = std::min(r.used(), r.size());
    while (used > 0 && r[used - 1] == kBlankCell)
        --used;
    if (used < kMinRun) return {used, used, false};
    const Cell& last = r[used - 1];
    std::size_t start = used - 1;
    while (start > 0 && r[start - 1] == last)
        --start;
    if (used - start < kMinRun) return {used, used, false};
    return {start + 1, used, true};
}

}  // namespace

void Terminal::trim_for_scrollback(Row& r) {
    const StoredShape st = stored_shape(r);
    r.store_in(*arena_, r, st.len, st.used, st.repeat);
}

// The top screen row goes to the scrollback (or is dropped at the limit), a row of fill comes in
// at the bottom.
void Terminal::push_screen_line(const Cell& fill) {
    const std::size_t cap = scrollback_limit_ + rows_;
    ++lines_scrolled_off_;
    if (main_count_ < main_.size()) {
        ++main_count_;
    } else if (main_.size() < cap && head_ == 0) {
        main_.emplace_back();
        ++main_count_;
    } else if (main_.size() < cap) {
        // The ring wrapped after lines were dropped from its start: lay it out again.
        std::rotate(main_.begin(), main_.begin() + static_cast<std::ptrdiff_t>(head_), main_.end());
        head_ = 0;
        main_.emplace_back();
        ++main_count_;
    } else {
        head_ = head_ + 1 == main_.size() ? 0 : head_ + 1;  // the oldest line is dropped
    }
    Row& fresh = main_line(main_count_ - 1);
    if (main_count_ == rows_) {  // no scrollback kept: the top row comes back as fill
        make_blank(fresh, cols_, fill);
        return;
    }
    Row& top = main_line(main_count_ - 1 - rows_);  // now the newest scrollback line
    // The scrollback keeps a copy of what the line holds, cut from the arena; the screen keeps
    // the full-width storage, which stays in cache, and only the cells the line used are blanked
    // again. The recycled slot (a dropped line or an empty one) gives its cells back.
    // Swapped first: the copy's stores are still on their way to memory when the fill below reads
    // the rows, and reading a row just written around them would wait for all of them.
    fresh.swap(top);
    // Plain text (most output) is read once, as bytes, and blanked by the same pass when the row
    // comes back blank; other rows through const views, so that a row that stays filled with
    // one cell is cheap to recycle.
    if (fresh.uniform() || !top.store_plain_in(*arena_, fresh, kMinRun, fill == kBlankCell)) {
        const StoredShape st = stored_shape(std::as_const(fresh));
        top.store_in(*arena_, std::as_const(fresh), st.len, st.used, st.repeat);
    }
    make_blank(fresh, cols_, fill);
    if (view_offset_ != 0) view_offset_ = std::min(view_offset_ + 1, scrollback_size());
}

void Terminal::scroll_up(std::size_t n, const Cell& fill) {
    const std::size_t height = bottom_ - top_ + 1;
    n = std::min(n, height);
    if (n == 0) return;
    if (top_ == 0 && !alt_screen()) {
        for (std::size_t i = 0; i < n; ++i) {
            push_screen_line(fill);
            // Rows below the region stay: the new blank row moves up to the region's bottom.
            for (std::size_t y = rows_ - 1; y > bottom_; --y)
                row(y).swap(row(y - 1));
        }
        if (has_last_) has_last_ = false;
        return;
    }
    for (std::size_t y = top_; y + n <= bottom_; ++y)
        row(y).swap(row(y + n));
    for (std::size_t y = bottom_ + 1 - n; y <= bottom_; ++y)
        make_blank(row(y), cols_, fill);
    has_last_ = false;
}

void Terminal::scroll_down(std::size_t n) {
    const std::size_t height = bottom_ - top_ + 1;
    n = std::min(n, height);
    if (n == 0) return;
    const Cell blank{U' ', {}, pen_.bg};
    for (std::size_t y = bottom_; y >= top_ + n; --y)
        row(y).swap(row(y - n));
    for (std::size_t y = top_; y < top_ + n; ++y)
        make_blank(row(y), cols_, blank);
    has_last_ = false;
}

void Terminal::insert_lines(std::size_t n) {
    if (cursor_.y < top_ || cursor_.y > bottom_) return;
    const std::size_t saved_top = top_;
    top_ = cursor_.y;
    scroll_down(n);
    top_ = saved_top;
    cursor_.x = 0;
}

void Terminal::delete_lines(std::size_t n) {
    if (cursor_.y < top_ || cursor_.y > bottom_) return;
    const std::size_t saved_top = top_;
    top_ = cursor_.y;
    // Deleted lines never go to the scrollback.
    const Cell blank{U' ', {}, pen_.bg};
    const std::size_t height = bottom_ - top_ + 1;
    n = std::min(n, height);
    for (std::size_t y = top_; y + n <= bottom_; ++y)
        row(y).swap(row(y + n));
    for (std::size_t y = bottom_ + 1 - n; y <= bottom_; ++y)
        make_blank(row(y), cols_, blank);
    top_ = saved_top;
    cursor_.x = 0;
}

void Terminal::erase_cells(Row& r, std::size_t from, std::size_t to) {
    to = std::min(to, cols_);
    if (from >= to) return;
    fix_wide_at(r, from);
    fix_wide_at(r, to - 1);
    const Cell blank{U' ', {}, pen_.bg};
    if (blank == kBlankCell) {
        fill_cells(r.data() + from, std::min(to, std::max(r.used(), from)) - from, blank);
    } else {
        fill_cells(r.data() + from, to - from, blank);
        r.touch(to);
    }
    if (to == cols_) r.set_wrapped(false);
}

void Terminal::blank_row(Row& r) {
    make_blank(r, cols_, Cell{U' ', {}, pen_.bg});
}

// --- Cursor -------------------------------------------------------------------------------

void Terminal::set_cursor(std::size_t x, std::size_t y) {
    cursor_.x = std::min(x, cols_ - 1);
    cursor_.y = std::min(y, rows_ - 1);
}

void Terminal::set_cursor_origin(std::size_t col1, std::size_t row1) {
    const std::size_t col = col1 - 1, r = row1 - 1;
    if (modes_.test(Mode::Origin))
        set_cursor(col, std::min(top_ + r, bottom_));
    else
        set_cursor(col, r);
}

void Terminal::save_cursor(Saved& s) const {
    s.pos = {std::min(cursor_.x, cols_ - 1), cursor_.y};
    s.wrap_pending = false;  // as tmux: the cursor comes back on the last column
    s.pen = pen_;
    s.origin = modes_.test(Mode::Origin);
    s.gl = gl_;
    std::copy(std::begin(g_), std::end(g_), std::begin(s.g));
}

void Terminal::restore_cursor(const Saved& s) {
    set_cursor(s.pos.x, s.pos.y);
    if (s.wrap_pending && s.pos.x == cols_ - 1) cursor_.x = cols_;
    pen_ = s.pen;
    update_pen_extra();
    modes_.set(Mode::Origin, s.origin);
    gl_ = s.gl;
    std::copy(std::begin(s.g), std::end(s.g), std::begin(g_));
}

void Terminal::reset_tabs() {
    tabs_.assign(cols_, false);
    for (std::size_t x = 8; x < cols_; x += 8)
        tabs_[x] = true;
}

// --- Screens and resets -------------------------------------------------------------------

void Terminal::enter_alt(bool clear) {
    if (alt_screen()) {
        if (clear)
            for (Row& r : alt_)
                blank_row(r);
        return;
    }
    modes_.set(Mode::AltScreen, true);
    std::swap(kb_stack_, kb_alt_stack_);
    if (clear)
        for (Row& r : alt_)
            blank_row(r);
    view_offset_ = 0;
    has_last_ = false;
}

void Terminal::leave_alt() {
    if (!alt_screen()) return;
    modes_.set(Mode::AltScreen, false);
    std::swap(kb_stack_, kb_alt_stack_);
    has_last_ = false;
}

void Terminal::soft_reset() {
    modes_.set(Mode::CursorVisible, true);
    cursor_.visible = true;
    modes_.set(Mode::Insert, false);
    modes_.set(Mode::Origin, false);
    modes_.set(Mode::AutoWrap, true);
    modes_.set(Mode::CursorKeys, false);
    modes_.set(Mode::KeypadApplication, false);
    top_ = 0;
    bottom_ = rows_ - 1;
    gl_ = 0;
    std::fill(std::begin(g_), std::end(g_), Charset::Ascii);
    pen_ = Pen{};
    pen_extra_ = 0;
    saved_ = Saved{};
    alt_saved_ = Saved{};
    if (cursor_.x >= cols_) cursor_.x = cols_ - 1;
}

void Terminal::set_default_cursor(CursorShape shape, bool blinking) {
    if (shape == default_shape_ && blinking == default_blinking_) return;
    default_shape_ = shape;
    default_blinking_ = blinking;
    if (cursor_style_chosen_) return;
    cursor_.shape = shape;
    cursor_.blinking = blinking;
}

void Terminal::full_reset() {
    // In place: no row is reallocated, so a stream of resets costs little.
    leave_alt();
    modes_ = ModeSet::defaults();
    pen_ = Pen{};
    pen_extra_ = 0;
    cursor_ = CursorState{};
    cursor_.shape = default_shape_;
    cursor_.blinking = default_blinking_;
    cursor_style_chosen_ = false;
    top_ = 0;
    bottom_ = rows_ - 1;
    saved_ = alt_saved_ = saved_1049_ = Saved{};
    gl_ = 0;
    std::fill(std::begin(g_), std::end(g_), Charset::Ascii);
    reset_tabs();
    has_last_ = false;
    // Drop the scrollback; the screen rows move to the front of the ring.
    const std::size_t sb = scrollback_size();
    if (sb > 0 || head_ != 0 || main_.size() != rows_) {
        for (std::size_t y = 0; y < rows_; ++y)
            main_[y].swap(main_line(sb + y));
        head_ = 0;
        main_count_ = rows_;
        main_.resize(rows_);
    }
    // Rows already blank are left alone: a stream of resets touches nothing twice.
    const auto clear = [&](Row& r) {
        if (r.used() != 0 || r.size() != cols_ || r.wrapped()) make_blank(r, cols_, kBlankCell);
    };
    for (std::size_t y = 0; y < rows_; ++y)
        clear(main_[y]);
    for (Row& r : alt_)
        clear(r);
    view_offset_ = 0;
    title_.clear();
    title_stack_.clear();
    kb_stack_.clear();
    kb_alt_stack_.clear();
    modify_other_keys_ = 0;
}

// --- Handler ------------------------------------------------------------------------------

void Terminal::op(Op o, std::uint32_t a, std::uint32_t b) {
    if (o != Op::REP) has_last_ = false;
    const std::size_t cx = std::min(cursor_.x, cols_ - 1);
    switch (o) {
        case Op::BEL:
            sink_->bell();
            break;
        case Op::BS:
            // From the pending wrap, back onto the last column (as tmux and the old VTs).
            cursor_.x = cursor_.x > 0 ? std::min(cursor_.x - 1, cols_ - 1) : 0;
            break;
        case Op::HT:
        case Op::CHT:
            if (cursor_.x >= cols_) break;  // pending wrap: stays at the last column
            for (std::uint32_t i = 0; i < std::max<std::uint32_t>(a, 1) && cursor_.x < cols_ - 1;
                 ++i) {
                ++cursor_.x;
                while (cursor_.x < cols_ - 1 && !tabs_[cursor_.x])
                    ++cursor_.x;
            }
            break;
        case Op::CBT:
            cursor_.x = cx;
            for (std::uint32_t i = 0; i < a && cursor_.x > 0; ++i) {
                --cursor_.x;
                while (cursor_.x > 0 && !tabs_[cursor_.x])
                    --cursor_.x;
            }
            break;
        case Op::LF:
            line_feed();
            if (modes_.test(Mode::LineFeedNewLine)) cursor_.x = 0;
            break;
        case Op::IND:
            line_feed();
            break;
        case Op::NEL:
            line_feed();
            cursor_.x = 0;
            break;
        case Op::CR:
            cursor_.x = 0;
            break;
        case Op::SO:
            gl_ = 1;
            break;
        case Op::SI:
            gl_ = 0;
            break;
        case Op::HTS:
            tabs_[cx] = true;
            break;
        case Op::TBC:
            if (a == 0)
                tabs_[cx] = false;
            else if (a == 3)
                std::fill(tabs_.begin(), tabs_.end(), false);
            break;
        case Op::RI:
            if (cursor_.y == top_)
                scroll_down(1);
            else if (cursor_.y > 0)
                --cursor_.y;
            break;
        case Op::DECSC:
        case Op::SCOSC:
            save_cursor(alt_screen() ? alt_saved_ : saved_);
            break;
        case Op::DECRC:
        case Op::SCORC:
            restore_cursor(alt_screen() ? alt_saved_ : saved_);
            break;
        case Op::DECALN:
            top_ = 0;
            bottom_ = rows_ - 1;
            for (std::size_t y = 0; y < rows_; ++y) {
                Row& r = row(y);
                const std::size_t used = r.used();
                r.fill(cols_, Cell{U'E'});  // nothing to write on rows already aligned
                r.set_used(std::max(used, cols_));
                r.set_wrapped(false);
            }
            modes_.set(Mode::Origin, false);
            cursor_.x = cursor_.y = 0;
            break;
        case Op::RIS:
            full_reset();
            break;
        case Op::DECSTR:
            soft_reset();
            break;
        case Op::DECKPAM:
            modes_.set(Mode::KeypadApplication, true);
            break;
        case Op::DECKPNM:
            modes_.set(Mode::KeypadApplication, false);
            break;
        case Op::ICH: {
            if (cursor_.x >= cols_) break;  // pending wrap: nothing right of the cursor
            Row& r = row(cursor_.y);
            const std::size_t k = std::min<std::size_t>(a, cols_ - cx);
            // Inside a wide character it is split; at its left half the character moves whole.
            if (r[cx].spacer()) fix_wide_at(r, cx);
            Cell* cells = r.data();
            Cell* end = cells + r.size();
            std::move_backward(cells + cx, end - k, end);
            if (end[-1].wide()) end[-1] = Cell{U' ', end[-1].fg, end[-1].bg};
            r.touch(std::min(cols_, r.used() + k));
            const Cell blank{U' ', {}, pen_.bg};
            fill_cells(cells + cx, k, blank);
            if (!(blank == kBlankCell)) r.touch(cx + k);
            break;
        }
        case Op::DCH: {
            if (cursor_.x >= cols_) break;
            Row& r = row(cursor_.y);
            const std::size_t k = std::min<std::size_t>(a, cols_ - cx);
            fix_wide_at(r, cx);
            fix_wide_at(r, cx + k - 1);
            Cell* cells = r.data();
            std::move(cells + cx + k, cells + r.size(), cells + cx);
            const Cell blank{U' ', {}, pen_.bg};
            fill_cells(cells + cols_ - k, k, blank);
            if (!(blank == kBlankCell)) r.touch(cols_);
            break;
        }
        case Op::ECH:
            if (cursor_.x >= cols_) break;
            erase_cells(row(cursor_.y), cx, cx + std::min<std::size_t>(a, cols_ - cx));
            break;
        case Op::CUU:
            cursor_.x = cx;
            cursor_.y = cursor_.y >= top_
                            ? std::max(top_, cursor_.y - std::min<std::size_t>(a, cursor_.y))
                            : cursor_.y - std::min<std::size_t>(a, cursor_.y);
            break;
        case Op::CUD:
        case Op::VPR:
            cursor_.x = cx;
            cursor_.y = std::min(cursor_.y + a, cursor_.y <= bottom_ ? bottom_ : rows_ - 1);
            break;
        case Op::CUF:
        case Op::HPR:
            cursor_.x = std::min<std::size_t>(cx + a, cols_ - 1);
            break;
        case Op::CUB:
            cursor_.x = std::min(cursor_.x - std::min<std::size_t>(a, cursor_.x), cols_ - 1);
            break;
        case Op::CNL:
            cursor_.y = std::min(cursor_.y + a, cursor_.y <= bottom_ ? bottom_ : rows_ - 1);
            cursor_.x = 0;
            break;
        case Op::CPL:
            cursor_.y = cursor_.y >= top_
                            ? std::max(top_, cursor_.y - std::min<std::size_t>(a, cursor_.y))
                            : cursor_.y - std::min<std::size_t>(a, cursor_.y);
            cursor_.x = 0;
            break;
        case Op::CHA:
        case Op::HPA:
            cursor_.x = std::min<std::size_t>(a - 1, cols_ - 1);
            break;
        case Op::CUP:
            set_cursor_origin(b, a);
            break;
        case Op::VPA:
            set_cursor_origin(cx + 1, a);
            break;
        case Op::ED: {
            if (a == 0) {
                erase_cells(row(cursor_.y), cursor_.x, cols_);
                for (std::size_t y = cursor_.y + 1; y < rows_; ++y)
                    blank_row(row(y));
            } else if (a == 1) {
                for (std::size_t y = 0; y < cursor_.y; ++y)
                    blank_row(row(y));
                erase_cells(row(cursor_.y), 0, cx + 1);
            } else if (a == 2) {
                for (std::size_t y = 0; y < rows_; ++y)
                    blank_row(row(y));
            } else if (a == 3) {
                // Only the scrollback goes.
                const std::size_t sb = scrollback_size();
                if (sb > 0) {
                    for (std::size_t y = 0; y < rows_; ++y)
                        main_[y].swap(main_line(sb + y));
                    head_ = 0;
                    main_count_ = rows_;
                    main_.resize(rows_);
                    view_offset_ = 0;
                }
            }
            break;
        }
        case Op::EL:
            if (a == 0)
                erase_cells(row(cursor_.y), cursor_.x, cols_);
            else if (a == 1)
                erase_cells(row(cursor_.y), 0, cx + 1);
            else if (a == 2)
                erase_cells(row(cursor_.y), 0, cols_);
            break;
        case Op::IL:
            insert_lines(a);
            break;
        case Op::DL:
            delete_lines(a);
            break;
        case Op::SU:
            scroll_up(a);
            break;
        case Op::SD:
            scroll_down(a);
            break;
        case Op::REP:
            if (has_last_ && last_char_ >= 0x20) {
                const char32_t ch = last_char_;
                const int w = char_width(ch);
                // More than a screenful only repeats what scrolls away.
                const std::size_t n = std::min<std::size_t>(a, cols_ * rows_);
                if (w > 0) repeat_char(ch, w, n);
            }
            has_last_ = false;
            break;
        case Op::DECSTBM: {
            const std::size_t t = a == 0 ? 1 : a;
            const std::size_t bt = b == 0 ? rows_ : std::min<std::size_t>(b, rows_);
            if (t >= bt) break;  // as xterm: an empty or inverted region is ignored
            top_ = t - 1;
            bottom_ = bt - 1;
            set_cursor_origin(1, 1);
            break;
        }
        case Op::DECSCUSR:
            if (a > 6) break;
            cursor_style_chosen_ = a != 0;
            if (a == 0) {
                cursor_.shape = default_shape_;
                cursor_.blinking = default_blinking_;
                break;
            }
            cursor_.shape = a <= 2   ? CursorShape::Block
                            : a <= 4 ? CursorShape::Underline
                                     : CursorShape::Bar;
            cursor_.blinking = a % 2 == 1;
            break;
        case Op::DA1:
            sink_->reply("\x1b[?62;22c");
            break;
        case Op::DA2:
            sink_->reply("\x1b[>1;10;0c");
            break;
        case Op::DSR:
        case Op::DECXCPR: {
            if (o == Op::DSR && a == 5) {
                sink_->reply("\x1b[0n");
                break;
            }
            std::size_t y = cursor_.y;
            if (modes_.test(Mode::Origin)) y -= std::min(y, top_);
            std::string r = o == Op::DECXCPR ? "\x1b[?" : "\x1b[";
            r += std::to_string(y + 1) + ";" + std::to_string(cx + 1);
            r += o == Op::DECXCPR ? ";1R" : "R";
            sink_->reply(r);
            break;
        }
        case Op::DECRQM:
            report_mode(a, b != 0);
            break;
        case Op::XTVERSION:
            sink_->reply("\x1bP>|kelvra 0.1.0\x1b\\");
            break;
        case Op::XTPUSHTITLE:
            if (title_stack_.size() >= kMaxTitleStack) title_stack_.erase(title_stack_.begin());
            title_stack_.push_back(title_);
            break;
        case Op::XTPOPTITLE:
            if (!title_stack_.empty()) {
                title_ = std::move(title_stack_.back());
                title_stack_.pop_back();
                sink_->title_changed(title_);
            }
            break;
        case Op::XTMODKEYS:
            if (a == 4) modify_other_keys_ = static_cast<int>(std::min<std::uint32_t>(b, 2));
            break;
        case Op::KBPUSH:
            if (kb_stack_.size() >= kMaxKeyboardStack) kb_stack_.erase(kb_stack_.begin());
            kb_stack_.push_back(a & 0x1F);
            break;
        case Op::KBPOP:
            kb_stack_.resize(kb_stack_.size() - std::min<std::size_t>(a, kb_stack_.size()));
            break;
        case Op::KBQUERY:
            sink_->reply("\x1b[?" + std::to_string(keyboard_flags()) + "u");
            break;
        case Op::KBSET: {
            if (kb_stack_.empty()) kb_stack_.push_back(0);
            std::uint32_t& f = kb_stack_.back();
            if (b == 1)
                f = a & 0x1F;
            else if (b == 2)
                f |= a & 0x1F;
            else if (b == 3)
                f &= ~a;
            break;
        }
    }
}

void Terminal::report_mode(std::uint32_t number, bool private_mode) {
    int state = 0;  // not recognised
    if (private_mode && number == 1048) {
        state = 2;
    } else if (number <= 0xFFFF) {
        if (auto m = mode_from_number(static_cast<std::uint16_t>(number), private_mode))
            state = modes_.test(*m) ? 1 : 2;
    }
    sink_->reply(std::string("\x1b[") + (private_mode ? "?" : "") + std::to_string(number) + ";" +
                 std::to_string(state) + "$y");
}

void Terminal::set_mode(std::uint16_t number, bool private_mode, bool on) {
    has_last_ = false;
    const auto m = mode_from_number(number, private_mode);
    if (private_mode && number == 1048) {
        if (on)
            save_cursor(alt_screen() ? alt_saved_ : saved_);
        else
            restore_cursor(alt_screen() ? alt_saved_ : saved_);
        return;
    }
    if (!m) return;
    switch (*m) {
        case Mode::AltScreen:
            if (number == 1049) {
                if (on) {
                    if (alt_screen()) break;
                    save_cursor(saved_1049_);
                    saved_1049_.wrap_pending = cursor_.x >= cols_;  // kept across the switch
                    enter_alt(true);
                } else {
                    if (!alt_screen()) break;
                    leave_alt();
                    restore_cursor(saved_1049_);
                }
            } else if (number == 1047) {
                if (on) {
                    enter_alt(false);
                } else if (alt_screen()) {
                    for (Row& r : alt_)
                        blank_row(r);
                    leave_alt();
                }
            } else {
                if (on)
                    enter_alt(false);
                else
                    leave_alt();
            }
            return;
        case Mode::MouseX10:
        case Mode::MouseNormal:
        case Mode::MouseButtonEvent:
        case Mode::MouseAnyEvent:
            // One tracking mode at a time, as xterm.
            if (on) {
                modes_.set(Mode::MouseX10, false);
                modes_.set(Mode::MouseNormal, false);
                modes_.set(Mode::MouseButtonEvent, false);
                modes_.set(Mode::MouseAnyEvent, false);
            }
            break;
        case Mode::MouseSgr:
        case Mode::MouseUrxvt:
            if (on) {
                modes_.set(Mode::MouseSgr, false);
                modes_.set(Mode::MouseUrxvt, false);
            }
            break;
        default:
            break;
    }
    modes_.set(*m, on);
    if (*m == Mode::CursorVisible) cursor_.visible = on;
    if (*m == Mode::CursorBlink) cursor_.blinking = on;
    if (*m == Mode::Origin) set_cursor_origin(1, 1);
    if (*m == Mode::AutoWrap && !on && cursor_.x >= cols_) cursor_.x = cols_ - 1;
}

void Terminal::designate(int slot, Charset set) {
    if (slot >= 0 && slot < 4) g_[slot] = set;
}

// SGR, with xterm's reading of colon sub-parameters.
void Terminal::sgr(const Params& params) {
    has_last_ = false;
    Pen& p = pen_;
    const Pen before = p;
    const auto set_underline = [&](UnderlineStyle s) {
        p.attrs = static_cast<std::uint16_t>((p.attrs & ~attr::kUnderlineMask) |
                                             static_cast<unsigned>(s) << attr::kUnderlineShift);
    };
    // An extended colour from sub-parameters (38:2::r:g:b, 38:2:r:g:b, 38:5:n) or, in the
    // old form, from the parameters that follow (38;2;r;g;b, 38;5;n).
    const auto ext_color = [&](std::span<const std::uint16_t> sub, std::size_t& next,
                               Color& target) {
        if (sub.size() > 1) {
            if (sub[1] == 5 && sub.size() >= 3) {
                target =
                    Color::indexed(static_cast<std::uint8_t>(std::min<std::uint16_t>(sub[2], 255)));
            } else if (sub[1] == 2) {
                // With a colour-space id: 38:2:id:r:g:b; without: 38:2:r:g:b.
                const std::size_t at = sub.size() >= 6 ? 3 : 2;
                if (sub.size() >= at + 3)
                    target = Color::rgb(static_cast<std::uint8_t>(sub[at]),
                                        static_cast<std::uint8_t>(sub[at + 1]),
                                        static_cast<std::uint8_t>(sub[at + 2]));
            }
            return;
        }
        if (next >= params.size()) return;
        const std::uint16_t mode = params.first(next++);
        if (mode == 2) {
            std::uint8_t rgb[3] = {0, 0, 0};
            for (auto& c : rgb)
                if (next < params.size()) c = static_cast<std::uint8_t>(params.first(next++));
            target = Color::rgb(rgb[0], rgb[1], rgb[2]);
        } else if (mode == 5) {
            if (next >= params.size()) return;
            target = Color::indexed(
                static_cast<std::uint8_t>(std::min<std::uint16_t>(params.first(next++), 255)));
        }
    };
    if (params.empty()) {
        p = Pen{.link = p.link};
    }
    std::size_t next = 0;
    while (next < params.size()) {
        const auto sub = params[next++];
        const std::uint16_t code = sub[0];
        Color* ext = nullptr;  // an extended colour follows for this target
        switch (code) {
            case 0:
                p = Pen{.link = p.link};
                break;
            case 1:
                p.attrs |= attr::kBold;
                break;
            case 2:
                p.attrs |= attr::kDim;
                break;
            case 3:
                p.attrs |= attr::kItalic;
                break;
            case 4:
                if (sub.size() > 1)
                    set_underline(sub[1] <= 5 ? static_cast<UnderlineStyle>(sub[1])
                                              : UnderlineStyle::Single);
                else
                    set_underline(UnderlineStyle::Single);
                break;
            case 5:
            case 6:
                p.attrs |= attr::kBlink;
                break;
            case 7:
                p.attrs |= attr::kInverse;
                break;
            case 8:
                p.attrs |= attr::kHidden;
                break;
            case 9:
                p.attrs |= attr::kStrike;
                break;
            case 21:
                set_underline(UnderlineStyle::Double);
                break;
            case 22:
                p.attrs &= ~(attr::kBold | attr::kDim);
                break;
            case 23:
                p.attrs &= ~attr::kItalic;
                break;
            case 24:
                set_underline(UnderlineStyle::None);
                break;
            case 25:
                p.attrs &= ~attr::kBlink;
                break;
            case 27:
                p.attrs &= ~attr::kInverse;
                break;
            case 28:
                p.attrs &= ~attr::kHidden;
                break;
            case 29:
                p.attrs &= ~attr::kStrike;
                break;
            case 38:
                ext = &p.fg;
                break;
            case 39:
                p.fg = Color{};
                break;
            case 48:
                ext = &p.bg;
                break;
            case 49:
                p.bg = Color{};
                break;
            case 53:
                p.attrs |= attr::kOverline;
                break;
            case 55:
                p.attrs &= ~attr::kOverline;
                break;
            case 58:
                ext = &p.underline_color;
                break;
            case 59:
                p.underline_color = Color{};
                break;
            default:
                if (code >= 30 && code <= 37)
                    p.fg = Color::indexed(static_cast<std::uint8_t>(code - 30));
                else if (code >= 40 && code <= 47)
                    p.bg = Color::indexed(static_cast<std::uint8_t>(code - 40));
                else if (code >= 90 && code <= 97)
                    p.fg = Color::indexed(static_cast<std::uint8_t>(code - 82));
                else if (code >= 100 && code <= 107)
                    p.bg = Color::indexed(static_cast<std::uint8_t>(code - 92));
                break;
        }
        if (ext) ext_color(sub, next, *ext);  // one call: the lambda is inlined
    }
    if (p.underline_color != before.underline_color || p.link != before.link) update_pen_extra();
}

void Terminal::osc_color_query(std::uint32_t number, std::string_view text) {
    if (number == 4) {
        // index;? pairs
        std::size_t pos = 0;
        while (pos < text.size()) {
            const std::size_t semi = text.find(';', pos);
            if (semi == std::string_view::npos) return;
            const std::string_view idx = text.substr(pos, semi - pos);
            std::size_t end = text.find(';', semi + 1);
            if (end == std::string_view::npos) end = text.size();
            const std::string_view spec = text.substr(semi + 1, end - semi - 1);
            pos = end + 1;
            unsigned n = 0;
            const auto [p, ec] = std::from_chars(idx.data(), idx.data() + idx.size(), n);
            if (ec != std::errc{} || p != idx.data() + idx.size() || n > 255) continue;
            if (spec == "?")
                sink_->reply("\x1b]4;" + std::to_string(n) + ";" + rgb_spec(colors_.palette[n]) +
                             "\x1b\\");
        }
        return;
    }
    // OSC 10;?;? asks for 10 and 11 in turn.
    std::size_t pos = 0;
    for (std::uint32_t n = number; n <= 12 && pos <= text.size(); ++n) {
        std::size_t end = text.find(';', pos);
        if (end == std::string_view::npos) end = text.size();
        if (text.substr(pos, end - pos) == "?") {
            const Rgb8 c = n == 10   ? colors_.foreground
                           : n == 11 ? colors_.background
                                     : colors_.cursor;
            sink_->reply("\x1b]" + std::to_string(n) + ";" + rgb_spec(c) + "\x1b\\");
        }
        pos = end + 1;
    }
}

void Terminal::osc(std::uint32_t number, std::string_view text) {
    switch (number) {
        case 0:
        case 1:
        case 2:
            title_ = clean_text(text, kMaxTitleBytes);
            sink_->title_changed(title_);
            break;
        case 4:
        case 10:
        case 11:
        case 12:
            osc_color_query(number, text);
            break;
        case 7:
            cwd_ = clean_text(text, kMaxTitleBytes);
            sink_->cwd_changed(cwd_);
            break;
        case 8: {
            // params;uri: an empty uri ends the link.
            const std::size_t semi = text.find(';');
            if (semi == std::string_view::npos) break;
            const std::string_view uri = text.substr(semi + 1);
            const std::uint32_t id = uri.empty() || uri.size() > 2048 ? 0 : intern_link(uri);
            if (id != pen_.link) {
                pen_.link = id;
                update_pen_extra();
            }
            break;
        }
        case 52: {
            const std::size_t semi = text.find(';');
            if (semi == std::string_view::npos) break;
            const std::string_view target = text.substr(0, semi);
            const std::string_view data = text.substr(semi + 1);
            if (data == "?") {
                if (auto clip = sink_->clipboard_read(target))
                    sink_->reply("\x1b]52;" + std::string(target) + ";" + base64_encode(*clip) +
                                 "\x1b\\");
            } else if (auto decoded = base64_decode(data)) {
                sink_->clipboard_write(target.empty() ? "s0" : target, *decoded);
            }
            break;
        }
        default:
            break;
    }
}

// --- Feed and resize ----------------------------------------------------------------------

void Terminal::feed(std::string_view bytes) {
    if (bytes.empty()) return;
    Dispatcher d(*this);
    parser_->advance(d, bytes);
    view_offset_ = 0;
}

void Terminal::resize(std::size_t c, std::size_t r) {
    c = std::max<std::size_t>(c, 1);
    r = std::max<std::size_t>(r, 1);
    if (c == cols_ && r == rows_) return;
    const bool alt = alt_screen();
    const std::size_t history_before = scrollback_size();
    // A view scrolled back keeps its top line.
    const std::size_t view_top = scrollback_size() - view_offset_;
    const bool scrolled = view_offset_ != 0;
    // The alternate screen is cut or padded; the cursor there is clamped.
    for (Row& row : alt_) {
        row.resize(c, kBlankCell);
        row.set_used(std::min(row.used(), c));
        row.set_wrapped(false);
    }
    alt_.resize(r, Row(c));

    // The main screen's cursor: the live one, or the one to come back to.
    if (!alt) {
        resize_main(c, r);
    } else {
        const CursorState keep = cursor_;
        cursor_.x = std::min(saved_1049_.pos.x, cols_ - 1);
        cursor_.y = std::min(saved_1049_.pos.y, rows_ - 1);
        resize_main(c, r);
        saved_1049_.pos = {std::min(cursor_.x, c - 1), cursor_.y};
        cursor_ = keep;
        cursor_.x = std::min(cursor_.x, c - 1);
        cursor_.y = std::min(cursor_.y, r - 1);
    }
    cols_ = c;
    rows_ = r;
    top_ = 0;
    bottom_ = rows_ - 1;
    for (Saved* s : {&saved_, &alt_saved_})
        s->pos = {std::min(s->pos.x, c - 1), std::min(s->pos.y, r - 1)};
    saved_1049_.pos.y = std::min(saved_1049_.pos.y, r - 1);
    reset_tabs();
    has_last_ = false;
    view_offset_ = scrolled && view_top < scrollback_size() ? scrollback_size() - view_top : 0;
    // Rows the smaller screen pushed into the scrollback scrolled off too.
    if (scrollback_size() > history_before)
        lines_scrolled_off_ += scrollback_size() - history_before;
}

// Re-wraps the main screen and scrollback to c columns and fits r rows, keeping the cursor on
// its character. cursor_ refers to the main screen here; cols_/rows_ are the old size.
void Terminal::resize_main(std::size_t c, std::size_t r) {
    std::vector<Row> lines;
    lines.reserve(main_count_);
    for (std::size_t i = 0; i < main_count_; ++i) {
        lines.push_back(std::move(main_line(i)));
        lines.back().expand();  // cell by cell while lines are rewrapped
    }
    main_.clear();
    head_ = 0;
    std::size_t cur_line = main_count_ - rows_ + cursor_.y;
    std::size_t cur_x = cursor_.x;

    if (c != cols_) {
        std::vector<Row> out;
        out.reserve(lines.size());
        std::size_t new_line = 0, new_x = 0;
        std::vector<Cell> logical;
        std::size_t i = 0;
        while (i < lines.size()) {
            // Join a logical line: rows that wrapped into the next.
            logical.clear();
            std::size_t cursor_off = SIZE_MAX;
            bool pending = false;
            std::size_t j = i;
            for (;; ++j) {
                const Row& row = lines[j];
                const bool last = !row.wrapped() || j + 1 == lines.size();
                // A wrapped row is full width even where its stored cells were trimmed.
                std::size_t len = last ? std::min(row.used(), row.size()) : cols_;
                if (!last && row.at_or_blank(len - 1) == kBlankCell && j + 1 < lines.size() &&
                    lines[j + 1].size() > 0 && lines[j + 1][0].wide())
                    --len;  // the blank left where a wide character did not fit
                if (last)
                    while (len > 0 && row[len - 1] == kBlankCell)
                        --len;
                if (j == cur_line) {
                    pending = cur_x >= cols_;
                    cursor_off = logical.size() + (pending ? cols_ - 1 : cur_x);
                }
                for (std::size_t x = 0; x < len; ++x)
                    logical.push_back(row.at_or_blank(x));
                if (last) break;
            }
            // Split at the new width; a wide character never straddles two rows.
            const std::size_t first_out = out.size();
            std::size_t pos = 0;
            std::vector<std::size_t> starts;
            do {
                Row nr;
                std::size_t k = std::min(c, logical.size() - pos);
                if (k == c && k > 0 && logical[pos + k - 1].wide() && c > 1) --k;
                starts.push_back(pos);
                nr.assign(logical.data() + pos, k);
                nr.set_used(k);
                pos += k;
                nr.set_wrapped(pos < logical.size());
                out.push_back(std::move(nr));
            } while (pos < logical.size());
            if (cursor_off != SIZE_MAX) {
                std::size_t k = starts.size() - 1;
                while (k > 0 && starts[k] > cursor_off)
                    --k;
                new_line = first_out + k;
                new_x = cursor_off - starts[k];
                // Right after the text at the end of a full row: the pending wrap there.
                // Further out (past the text), the last column.
                if (new_x > c || (new_x == c && pending)) new_x = c - 1;
                if (pending) ++new_x;
            }
            i = j + 1;
        }
        lines = std::move(out);
        cur_line = new_line;
        cur_x = new_x;
    }
    for (Row& row : lines)
        if (row.size() > c) {
            row.resize(c);
            row.set_used(std::min(row.used(), c));
        }

    // Fit the rows: the screen is the last r lines, with the cursor's line on it.
    std::size_t total = lines.size();
    // Blank lines below the cursor go first when the screen gets shorter.
    while (total > cur_line + 1 && total > r) {
        const Row& last = lines[total - 1];
        bool blank = true;
        for (std::size_t x = 0; x < std::min(last.used(), last.size()) && blank; ++x)
            blank = last[x] == kBlankCell;
        if (!blank) break;
        --total;
    }
    // When growing, lines come back from the scrollback; below the content, blank lines.
    if (total < r) total = r;
    if (cur_line + r < total) total = cur_line + r;  // the cursor must stay on the screen
    lines.resize(total);
    for (Row& row : lines)
        if (row.size() > c) row.resize(c);
    const std::size_t start = total - r;
    for (std::size_t y = start; y < total; ++y) {
        Row& row = lines[y];
        if (row.size() < c) row.resize(c, kBlankCell);
    }
    // Over the limit: the oldest lines go.
    std::size_t drop = start > scrollback_limit_ ? start - scrollback_limit_ : 0;
    for (std::size_t y = drop; y < start; ++y)
        trim_for_scrollback(lines[y]);
    main_.assign(std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(drop)),
                 std::make_move_iterator(lines.end()));
    main_count_ = main_.size();
    head_ = 0;
    cursor_.y = cur_line - start;
    cursor_.x = std::min(cur_x, c);  // c: the pending-wrap position
}

}  // namespace kelvra

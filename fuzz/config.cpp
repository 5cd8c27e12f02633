// The settings reader on arbitrary text: it accepts or rejects, never crashes or hangs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/config/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)kelvra::parse_config(text, "fuzz.toml");
    return 0;
}

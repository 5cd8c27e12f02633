// The terminal's answer reader on arbitrary lines. What it accepts, written again and read back,
// is the same answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "proto/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto answer = kelvra::proto::decode_answer(line, &error);
    if (!answer) {
        if (error.empty()) std::abort();  // a rejection always says why
        return 0;
    }
    const std::string again = kelvra::proto::encode(*answer);
    if (again.empty() || again.back() != '\n' || again.find('\n') != again.size() - 1) std::abort();
    const auto back = kelvra::proto::decode_answer(again);
    if (!back || !(*back == *answer)) std::abort();
    return 0;
}

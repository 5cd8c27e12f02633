// Room for a vector to grow into, taken now and written once so that its pages are mapped: a
// buffer that a burst of work will fill (a flood's frame) then costs no page faults in it.
#pragma once

#include <cstddef>
#include <vector>

namespace kelvra {

template <typename T>
void reserve_touched(std::vector<T>& v, std::size_t n) {
    if (v.capacity() >= n) return;
    const std::size_t size = v.size();
    v.reserve(n);
    v.resize(n);
    v.resize(size);
}

}  // namespace kelvra

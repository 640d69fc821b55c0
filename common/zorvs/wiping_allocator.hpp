// An allocator that zeroes every block it hands back, for containers that hold
// outside text (request lines, their parsed values) which may carry secrets,
// so no copy lingers in freed heap.
#pragma once

#include <string.h>

#include <cstddef>
#include <memory>
#include <string>

namespace zorvs {

template <class T>
struct WipingAllocator {
    using value_type = T;

    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* pointer, std::size_t count) noexcept {
        // explicit_bzero: a store the optimiser may not drop before the free.
        if (pointer != nullptr && count > 0) explicit_bzero(pointer, count * sizeof(T));
        std::allocator<T>().deallocate(pointer, count);
    }

    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

using WipingString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

}  // namespace zorvs

// Internal: KESTCheckAndRealloc for typed C++ buffer pointers.
#pragma once

#include <kest/szlist.h>

namespace kest {

// Grows `buffer` (recorded size `cb_alloc`) to hold `cb_need` bytes, as
// KESTCheckAndRealloc does, without casting a T** to void**.
template <typename T>
int check_and_realloc(T *&buffer, int &cb_alloc, int cb_need) {
    void *data = buffer;
    int result = KESTCheckAndRealloc(&data, &cb_alloc, cb_need);
    buffer = static_cast<T *>(data);
    return result;
}

}  // namespace kest

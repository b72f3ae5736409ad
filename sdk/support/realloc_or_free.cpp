// realloc() that never leaves the caller holding a block it has lost track of.
#include <kest/szlist.h>

#include <cstdlib>

extern "C" {

void *KLIBReallocOrFree(void *p, size_t cb) {
    // realloc(p, 0) may return a fresh block or NULL; make it one thing.
    if (cb == 0) {
        std::free(p);
        return nullptr;
    }
    void *resized = std::realloc(p, cb);
    if (!resized) std::free(p);
    return resized;
}

}  // extern "C"

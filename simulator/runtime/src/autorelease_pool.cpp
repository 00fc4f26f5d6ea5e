// The autorelease pool: objects wait here until the run loop's next pass drains them.
#include <cstddef>
#include <mutex>
#include <vector>

#include "foundation.h"

namespace objcrt {
namespace {

// Autoreleased objects wait here until the run loop's next pass. The pool is never destroyed,
// so objects waiting in it at exit stay reachable.
struct Pool {
    std::mutex lock;
    std::vector<id> objects;
};

Pool& pool() {
    static Pool* instance = new Pool;
    return *instance;
}

}  // namespace

void autorelease_pool_add(id obj) {
    std::lock_guard guard(pool().lock);
    pool().objects.push_back(obj);
}

size_t autorelease_pool_mark() {
    std::lock_guard guard(pool().lock);
    return pool().objects.size();
}

// Releasing may autorelease more objects (deallocs), so drain until nothing is left above the mark.
void autorelease_pool_drain(size_t mark) {
    for (;;) {
        std::vector<id> batch;
        {
            std::lock_guard guard(pool().lock);
            auto& objects = pool().objects;
            if (objects.size() <= mark) {
                return;
            }
            batch.assign(objects.begin() + static_cast<std::ptrdiff_t>(mark), objects.end());
            objects.resize(mark);
        }
        for (id obj : batch) {
            foundation::release_object(obj);
        }
    }
}

}  // namespace objcrt

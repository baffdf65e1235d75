/*
 * The linker sends recv calls to the wrapper, which forwards them and counts those returning
 * bytes; end of stream (0) and errors (-1) leave the atomic counter alone.
 */
#include "bench/bus/ArrivalCount.h"

#include <atomic>
#include <sys/socket.h>
#include <sys/types.h>

extern "C" ssize_t __real_recv(int fd, void* bytes, size_t size, int flags);

namespace VelaBench {

namespace {

std::atomic<int64_t>& Counter() {
    static std::atomic<int64_t> arrivals{0};
    return arrivals;
}

} // namespace

int64_t Arrivals() {
    return Counter().load();
}

} // namespace VelaBench

extern "C" ssize_t __wrap_recv(int fd, void* bytes, size_t size, int flags) {
    const ssize_t got = __real_recv(fd, bytes, size, flags);
    if (got > 0) {
        ++VelaBench::Counter();
    }
    return got;
}

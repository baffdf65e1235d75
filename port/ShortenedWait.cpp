/*
 * Chooses between a shipped wait and a shorter one from the environment, where the build allows
 * it.
 */
#include "port/ShortenedWait.h"

#include <cerrno>
#include <cstdlib>

namespace Holm::Port {

#ifdef VELA_TEST_BUILD
int ShortenedInTests(const char* variable, int shippedMs) {
    const char* text = std::getenv(variable);
    if (text == nullptr || *text == '\0') {
        return shippedMs;
    }
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success.
    errno = 0;
    const long milliseconds = std::strtol(text, &end, 10);
    // Trailing text disqualifies the value: with shippedMs 20000, "250" gives 250, while "250ms"
    // and "30000" both give 20000.
    const bool whole = *end == '\0' && errno == 0;
    return whole && milliseconds >= 1 && milliseconds <= shippedMs ? static_cast<int>(milliseconds)
                                                                   : shippedMs;
}
#else
int ShortenedInTests(const char*, int shippedMs) {
    return shippedMs;
}
#endif

} // namespace Holm::Port

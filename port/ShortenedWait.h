#pragma once

namespace Holm::Port {

// A give-up time that tests may shorten, so that a test of the give-up need not wait out the
// shipped time: in a test build, the whole number of milliseconds in the environment variable
// named, when it is set to one from 1 to shippedMs; otherwise, and in every other build (which
// never reads the variable), shippedMs. Any thread.
int ShortenedInTests(const char* variable, int shippedMs);

} // namespace Holm::Port

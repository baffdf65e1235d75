// The Unix-domain socket addresses of devices on the virtual USB bus.
#pragma once

#include <string>
#include <sys/un.h>

namespace Instrument {

// The address of the socket at path; path must fit (VirtualBus::SocketPath checks it). Thread:
// any. Errors: none.
sockaddr_un SocketAddress(const std::string& path);
// True when something accepts a connection at path: the device there is present. The
// connection is closed at once without a record, as the bus lets a host probe. Thread: any.
// Errors: none; a failure reads as not present.
bool SocketAnswers(const std::string& path);

} // namespace Instrument

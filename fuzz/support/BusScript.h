// The input of BusHostFuzz: the host's calls on one bus connection, each with the device's bytes
// that follow it. Written by the seed recorder, read by the fuzzer.
#pragma once

#include "platform/Win32.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Fuzz {

enum class EBusCall : std::uint8_t {
    Open = 0,
    Ioctl = 1,
    Read = 2,
    Write = 3,
    CancelRead = 4,
    CancelWrite = 5,
    Close = 6,
};

struct SBusStep {
    EBusCall call = EBusCall::Open;
    DWORD code = 0;                   // Ioctl
    DWORD size = 0;                   // Ioctl: output room; Read, Write: transfer size
    std::vector<std::uint8_t> input;  // Ioctl, at most 255 bytes
    std::vector<std::uint8_t> answer; // the device's bytes after the call, at most 65535
};

// Layout: one byte of access (bit 0: read and write), then per step the call byte, its
// arguments (Ioctl: u32 code, u32 room, u8 input size and input; Read, Write: u32 size; all
// little-endian) and the answer (big-endian u16 size and bytes). A step cut short ends the
// script; a call byte past the last call is taken modulo their number.
void AppendBusStep(std::vector<std::uint8_t>& script, const SBusStep& step);
void ReadBusScript(const std::uint8_t* data, std::size_t size, bool& write,
                   std::vector<SBusStep>& steps);

} // namespace Fuzz

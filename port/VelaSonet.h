// The instrument this tool updates: how the tool names it, and what identification reports for it
// in its operating system and in its update program alike.
#pragma once

#include <cstdint>

constexpr const char* kModelName = "Vela Sonet 2";
constexpr std::int32_t kVelaSonetProductId = 34;
// Program kind "Main": the control interface, in both of the instrument's programs.
constexpr std::int32_t kProgramKindMain = 0;
// The image kind identification reports: the program the instrument runs.
constexpr std::uint16_t kImageKindOperatingSystem = 0;
constexpr std::uint16_t kImageKindUpdateProgram = 4;

# vela-instrument processes on a private bus, waiting on the event loop, and the tool's USB objects
# without a window: for the suites that test against device processes, the bus benchmarks and the
# fuzzers' seed recorder. Each configuration that needs them includes this file once.
# VELA_INSTRUMENT_PROGRAM names the program when the configuration does not make it.
include_guard(GLOBAL)
set(VELA_INSTRUMENT_PROGRAM "" CACHE FILEPATH "vela-instrument for the device processes")
# The event loop of a whole run and the waits on it, which every test main uses too.
add_library(vela_test_loop STATIC ${CMAKE_CURRENT_LIST_DIR}/EventLoop.cpp)
target_include_directories(vela_test_loop PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vela_test_loop PUBLIC vela_wxbase)

# A private bus directory for one test.
add_library(vela_test_bus STATIC ${CMAKE_CURRENT_LIST_DIR}/TempBus.cpp)
target_include_directories(vela_test_bus PUBLIC ${PROJECT_SOURCE_DIR})

add_library(vela_test_devices STATIC ${CMAKE_CURRENT_LIST_DIR}/DeviceProcess.cpp)
target_link_libraries(vela_test_devices PUBLIC vela_test_loop vela_test_bus)
if(VELA_INSTRUMENT_PROGRAM)
    target_compile_definitions(vela_test_devices PRIVATE
                               VELA_INSTRUMENT_PROGRAM="${VELA_INSTRUMENT_PROGRAM}")
else()
    target_compile_definitions(vela_test_devices PRIVATE
                               VELA_INSTRUMENT_PROGRAM="$<TARGET_FILE:vela-instrument>")
    add_dependencies(vela_test_devices vela-instrument)
endif()

if(TARGET vela_usbport AND TARGET vela_update AND TARGET vela_firmware)
    add_library(vela_headless_tool STATIC ${CMAKE_CURRENT_LIST_DIR}/HeadlessTool.cpp)
    target_link_libraries(vela_headless_tool PUBLIC vela_test_devices vela_update vela_usbport
                                                    vela_firmware)
endif()

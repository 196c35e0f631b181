# The real-mode setup program: entry and BIOS call (realmode_entry.S), main
# sequence, console and formatter, processor check, BIOS probes, A20 gate and
# protected-mode entry. Linked with the header records by setup/setup.ld
# (tools/image_layout.cmake); its realmode_start is the entry at 0x26c.
#   setup_program        setup-16 objects
#   setup_program_host   the same C++ sources for host tests (the scripted
#                        BIOS and machine come from tests/fakes/fake_bios)
set(SETUP_PROGRAM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bios_services.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tty.cpp
    ${CMAKE_CURRENT_LIST_DIR}/formatter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cpu_check.cpp
    ${CMAKE_CURRENT_LIST_DIR}/memory_detect.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kernel_memory_check.cpp
    ${CMAKE_CURRENT_LIST_DIR}/keyboard_ist.cpp
    ${CMAKE_CURRENT_LIST_DIR}/edd_probe.cpp
    ${CMAKE_CURRENT_LIST_DIR}/a20_gate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/protected_mode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/realmode_memory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/realmode_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video/video_mode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video/video_menu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video/video_vga.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video/video_vesa.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video/video_bios.cpp)

add_setup16_objects(setup_program
    ${CMAKE_CURRENT_LIST_DIR}/realmode_entry.S
    ${SETUP_PROGRAM_SOURCES}
    ${PROJECT_SOURCE_DIR}/decompressor/runtime/active_boot_params.cpp)

add_host_library(setup_program_host ${SETUP_PROGRAM_SOURCES})
target_compile_definitions(setup_program_host PUBLIC BOOT_SETUP16=1)

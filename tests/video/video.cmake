# Host tests of the setup program's video mode selection and adapters: the
# same sources as the setup program, driven by the scripted BIOS with the
# scripted display adapter and keyboard of tests/fakes/fake_video.
add_host_library(fake_video fakes/fake_video.cpp)
target_link_libraries(fake_video PUBLIC fake_bios)

add_host_test(video_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_mode_test.cpp ${CMAKE_CURRENT_LIST_DIR}/video_menu_test.cpp ${CMAKE_CURRENT_LIST_DIR}/video_adapters_test.cpp
    LIBS setup_program_host fake_video)

# The video set-up over arbitrary VBE replies and key strokes.
set(_s ${PROJECT_SOURCE_DIR}/setup)
set(_r ${PROJECT_SOURCE_DIR}/decompressor/runtime)
add_clang_fuzzer(video_bios_replies_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_bios_replies_fuzz.cpp
            fakes/fake_video.cpp fakes/fake_bios.cpp fakes/fake_cpu.cpp
            ${_s}/video/video_mode.cpp ${_s}/video/video_menu.cpp ${_s}/video/video_vga.cpp ${_s}/video/video_vesa.cpp
            ${_s}/video/video_bios.cpp ${_s}/bios_services.cpp ${_s}/tty.cpp ${_s}/formatter.cpp
            ${_s}/realmode_memory.cpp
            ${_r}/port_io.cpp ${_r}/serial_output.cpp ${_r}/string_compare.cpp
    DEFINES BOOT_SETUP16=1)

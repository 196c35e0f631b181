# Host tests of the setup program's video mode selection and adapters: the
# same sources as the setup program, driven by the scripted BIOS with the
# scripted display adapter and keyboard of tests/fakes/fake_video.
add_host_library(fake_video fakes/fake_video.cpp)
target_link_libraries(fake_video PUBLIC fake_bios)

add_host_test(video_test
    SOURCES video/video_mode_test.cpp video/video_menu_test.cpp video/video_adapters_test.cpp
    LIBS setup_program_host fake_video)

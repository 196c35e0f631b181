# Host tests of the real-mode setup program: the same sources as the setup
# program, driven by the scripted BIOS and port models of tests/fakes/fake_bios.
add_host_library(fake_bios fakes/fake_bios.cpp)
target_link_libraries(fake_bios PUBLIC fake_cpu)
target_link_libraries(setup_program_host PUBLIC fake_bios early_services_rm_host boot_runtime_host)

add_host_test(setup16_test
    SOURCES setup16/formatter_test.cpp setup16/startup_test.cpp setup16/cpu_check_test.cpp
            setup16/probes_test.cpp setup16/a20_test.cpp
    LIBS setup_program_host)

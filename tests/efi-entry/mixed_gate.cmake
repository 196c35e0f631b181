# The mixed-mode call gate's own machine code under an emulated processor
# (Unicorn): the linked protected-mode part with a recording 32-bit firmware
# function (tests/efi-entry).
find_path(UNICORN_INCLUDE_DIR unicorn/unicorn.h)
find_library(UNICORN_LIBRARY unicorn)
if(UNICORN_INCLUDE_DIR AND UNICORN_LIBRARY)
    add_host_test(mixed_gate_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/mixed_gate_test.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_firmware32.S
        LIBS ${UNICORN_LIBRARY})
    target_include_directories(mixed_gate_test PRIVATE ${UNICORN_INCLUDE_DIR} ${PROJECT_SOURCE_DIR})
    target_compile_definitions(mixed_gate_test PRIVATE BOOT_PM_ELF="${BOOT_IMAGE_DIR}/pm.elf")
    add_dependencies(mixed_gate_test image-pm-link)
else()
    message(WARNING "Unicorn not found: the mixed-mode gate test is not built")
endif()

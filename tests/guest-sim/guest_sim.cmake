# The whole image booted in simulated confidential guests under Unicorn:
# one ctest case per personality, label guest-sim.
set(_gs ${CMAKE_CURRENT_LIST_DIR})
find_library(UNICORN_LIBRARY unicorn)
# The machine (also under the single-routine tests of tests/tdx/ and
# tests/sev-startup/).
add_host_library(guest_machine ${_gs}/guest_machine.cpp ${PROJECT_SOURCE_DIR}/tests/fakes/emu_image.cpp)
target_link_libraries(guest_machine PUBLIC ${UNICORN_LIBRARY})
add_executable(guest_sim ${_gs}/guest_sim.cpp ${_gs}/guest_platform.cpp)
target_include_directories(guest_sim PRIVATE ${BOOT_INCLUDE_DIRS} ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(guest_sim PRIVATE BOOT_HOST=1)
target_compile_options(guest_sim PRIVATE -O2 -g -Wall -Wextra)
target_link_libraries(guest_sim PRIVATE guest_machine fake_tdx_module fake_hypervisor)
add_dependencies(guest_sim image-pm-link bootimage)
foreach(_p plain sev sev_es snp snp_svsm snp_unaccepted snp_bad_hypervisor tdx tdx_unaccepted
           plain_entry32 sev_es_entry32 snp_entry32)
    add_test(NAME guest_sim.${_p}
        COMMAND guest_sim ${_p} ${BOOT_IMAGE_DIR}/pm.elf ${BOOT_OUT_DIR}/bootimage
                ${BOOT_OUT_DIR}/test-kernel.elf)
    set_tests_properties(guest_sim.${_p} PROPERTIES LABELS guest-sim TIMEOUT 300)
endforeach()

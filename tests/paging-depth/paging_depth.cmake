# Host tests of the paging-depth switch: the boot-protocol road (area,
# decision, tables, save and restore) and the EFI road (trampoline pages,
# new roots, descriptor table), on the fake processor and memory.
add_host_test(paging_switch_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/switch_area_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/paging_switch_test.cpp
    LIBS paging_switch_host paging_idt_host early_services_host boot_runtime_host
         placement_no_choose_host placement_seams_host fake_cpu)

add_host_test(efi_paging_switch_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/efi_paging_switch_test.cpp ${CMAKE_CURRENT_LIST_DIR}/efi_flow_stand_ins.cpp
    LIBS efi_paging_switch_host paging_switch_host efi_flow_host efi_console_host fake_efi efi_width_host
         early_services_host boot_runtime_host placement_no_choose_host placement_seams_host fake_cpu)
fake_efi_low_image(efi_paging_switch_tests)

add_host_test(tk_paging_facts_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tk_paging_facts_test.cpp
    LIBS test_kernel_report_host fake_cpu)

# The area choice reads the loader's memory table and the BIOS data area.
add_clang_fuzzer(fuzz_paging_switch_area
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/fuzz_switch_area.cpp
        ${PROJECT_SOURCE_DIR}/decompressor/paging/paging_switch_area.cpp)

# The trampoline's machine code on an emulated processor.
find_path(UNICORN_INCLUDE_DIR unicorn/unicorn.h)
find_library(UNICORN_LIBRARY unicorn)
if(UNICORN_INCLUDE_DIR AND UNICORN_LIBRARY)
    add_host_test(paging_trampoline_machine_tests
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/trampoline_machine_test.cpp
        LIBS paging_switch_host fake_cpu ${UNICORN_LIBRARY})
else()
    message(WARNING "Unicorn not found: the trampoline's machine-code test is not built")
endif()

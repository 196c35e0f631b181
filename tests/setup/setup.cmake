# Host tests of the real-mode setup program: the same sources as the setup
# program, driven by the scripted BIOS and port models of tests/fakes/fake_bios.
add_host_library(fake_bios fakes/fake_bios.cpp)
target_link_libraries(fake_bios PUBLIC fake_cpu)
target_link_libraries(setup_program_host PUBLIC fake_bios early_services_rm_host boot_runtime_host)

add_host_test(setup16_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/formatter_test.cpp ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp ${CMAKE_CURRENT_LIST_DIR}/cpu_check_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/probes_test.cpp ${CMAKE_CURRENT_LIST_DIR}/a20_test.cpp ${CMAKE_CURRENT_LIST_DIR}/kernel_memory_check_test.cpp
    LIBS setup_program_host)

# Layout guards of the setup program's link: entry code that spills out of the
# first setup sector (all a loader is sure to have loaded when the signature
# check runs), or a zero-initialised area that runs past SETUP_END, stops the
# link with its message. Each case links the header and the setup program
# with one padding object.
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/setup16_layout_objects.rsp
     CONTENT "$<JOIN:$<TARGET_OBJECTS:setup_header_records>;$<TARGET_OBJECTS:setup_program>,\n>\n")
foreach(guard "entry;.entrytext,\"ax\";0x200;the entry code must lie in the first setup sector"
              "bss;.bss;0x3000;the zero-initialised area must end by SETUP_END")
    list(GET guard 0 _what)
    list(GET guard 1 _section)
    list(GET guard 2 _size)
    list(GET guard 3 _message)
    set(_out ${CMAKE_CURRENT_BINARY_DIR}/setup16_layout_guard_${_what})
    add_test(NAME setup16_layout_guard.${_what}
        COMMAND sh -c "printf '.section %s\\n.skip %s\\n' \"$1\" \"$2\" | as --32 -o \"$3.o\" - && ld -m elf_i386 -nostdlib -z noexecstack --unresolved-symbols=ignore-all -T \"$4\" -o \"$3.elf\" @\"$5\" \"$3.o\""
                guard ${_section} ${_size} ${_out}
                ${PROJECT_SOURCE_DIR}/setup/setup.ld
                ${CMAKE_CURRENT_BINARY_DIR}/setup16_layout_objects.rsp)
    set_tests_properties(setup16_layout_guard.${_what} PROPERTIES
        PASS_REGULAR_EXPRESSION "${_message}")
endforeach()

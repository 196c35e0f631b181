# Host side of the dummy module: loader, our implementations of the kernel
# services it imports, tests that load the exact built module, checks of the
# built file with readelf/objdump, and a fuzzer for the loader.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(Threads REQUIRED)

get_property(_dummy_ko GLOBAL PROPERTY DUMMY_KO_PATH)
get_property(_dummy_elf GLOBAL PROPERTY DUMMY_ELF_PATH)
get_property(_dummy_key GLOBAL PROPERTY DUMMY_SIGNING_KEY_PATH)
get_property(_dummy_cert GLOBAL PROPERTY DUMMY_SIGNING_CERT_PATH)

if(_dummy_ko)
    add_host_library(module_host
        ${CMAKE_CURRENT_LIST_DIR}/module_loader.cpp
        ${CMAKE_CURRENT_LIST_DIR}/module_trailer.cpp
        ${CMAKE_CURRENT_LIST_DIR}/module_signature.cpp
        ${CMAKE_CURRENT_LIST_DIR}/kernel_host.cpp)
    target_link_libraries(module_host PUBLIC OpenSSL::Crypto Threads::Threads)

    add_host_test(module_tests
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/module_fixture.cpp
                ${CMAKE_CURRENT_LIST_DIR}/module_lifecycle_test.cpp
                ${CMAKE_CURRENT_LIST_DIR}/module_device_test.cpp
                ${CMAKE_CURRENT_LIST_DIR}/module_loader_test.cpp
        LIBS module_host)
    target_compile_definitions(module_tests PRIVATE
        DUMMY_KO_PATH="${_dummy_ko}" DUMMY_ELF_PATH="${_dummy_elf}"
        DUMMY_SIGNING_KEY_PATH="${_dummy_key}" DUMMY_SIGNING_CERT_PATH="${_dummy_cert}")
    add_dependencies(module_tests dummy_ko)

    add_host_benchmark(module_xmit_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/module_xmit_bench.cpp LIBS module_host)
    target_compile_definitions(module_xmit_bench PRIVATE
        DUMMY_KO_PATH="${_dummy_ko}" DUMMY_SIGNING_CERT_PATH="${_dummy_cert}")
    add_dependencies(module_xmit_bench dummy_ko)

    # The built file as readelf and objdump see it.
    if(DUMMY_SIGNING_KEY)
        set(_dummy_key_kind --own-key)
    else()
        set(_dummy_key_kind --throwaway-key)
    endif()
    add_test(NAME module.file_format
        COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/check_module_file.py
                --ko ${_dummy_ko} --release-header ${PROJECT_SOURCE_DIR}/include/module/kernel_release.h
                --cert ${_dummy_cert} --debug-file ${BOOT_OUT_DIR}/dummy.ko.debug
                ${_dummy_key_kind})

    # Loader fuzzer, seeded with the unsigned module.
    set(_seed_dir ${CMAKE_BINARY_DIR}/fuzz/module_loader_fuzz.seed)
    add_custom_command(OUTPUT ${_seed_dir}/dummy.elf
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_seed_dir}
        COMMAND ${CMAKE_COMMAND} -E copy ${_dummy_elf} ${_seed_dir}/dummy.elf
        DEPENDS ${_dummy_elf}
        VERBATIM)
    add_custom_target(module_loader_fuzz_seed ALL DEPENDS ${_seed_dir}/dummy.elf)
    add_dependencies(module_loader_fuzz_seed dummy_elf)
    add_clang_fuzzer(module_loader_fuzz
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/module_loader_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/module_loader.cpp ${CMAKE_CURRENT_LIST_DIR}/module_trailer.cpp
        DEPENDS ${CMAKE_CURRENT_LIST_DIR}/module_loader.h
                ${CMAKE_CURRENT_LIST_DIR}/elf64.h
        ARGS -seed_inputs=${_seed_dir}/dummy.elf)
endif()

# The code models of the project. Every source is written once and compiled
# in each flavour it is needed in:
#   image-64  decompressor, EFI stub, confidential-guest code (and zlib)
#   setup-16  the real-mode setup program and the routines it shares
#   module    the dummy network-device module
#   host      unit tests, fakes, fuzzers, benchmarks, build tools
#
# Image and setup objects are OBJECT libraries registered in global
# properties; the links that make the deliverables (and the build gates) pick
# them up from there.

set(BOOT_INCLUDE_DIRS ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})

# Image code is built for size (-Oz): it runs once per boot, mostly waiting
# on firmware and devices. The code on the boot's hot path, the unpacker and
# zlib (inflate of the whole payload, the segment move, the relocation
# pass), adds IMAGE64_SPEED_FLAGS after these and is built for speed.
set(IMAGE64_COMMON_FLAGS
    -ffreestanding -fPIE -fvisibility=hidden -mno-red-zone -mgeneral-regs-only
    -fno-asynchronous-unwind-tables -fno-stack-protector -fcf-protection=none
    -fno-tree-loop-distribute-patterns -fno-common -fno-jump-tables
    -mno-sse -mno-sse2 -mno-mmx -mno-avx -mno-3dnow
    -include${PROJECT_SOURCE_DIR}/include/lib/image_visibility.h
    -Oz -g -Wall -Wextra)
set(IMAGE64_SPEED_FLAGS -O2)
set(IMAGE64_CXX_ONLY_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-use-cxa-atexit -nostdinc++ -std=gnu++20)

set(SETUP16_FLAGS
    -m16 -march=i386 -mregparm=3 -ffreestanding -fno-pie -fno-pic
    -fno-asynchronous-unwind-tables -fno-stack-protector -fcf-protection=none
    -fno-tree-loop-distribute-patterns -fno-common -fno-jump-tables
    -mno-sse -mno-mmx -mpreferred-stack-boundary=2 -fno-strict-aliasing
    -fomit-frame-pointer -Oz -g -Wall -Wextra -DBOOT_SETUP16)
set(SETUP16_CXX_ONLY_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-use-cxa-atexit -nostdinc++ -std=gnu++20)

set(MODULE_FLAGS
    -mcmodel=kernel -fno-pie -fno-pic -mno-red-zone -ffreestanding -nostdinc
    -mgeneral-regs-only -fno-asynchronous-unwind-tables -fno-stack-protector
    -fcf-protection=none -fno-common -O2 -g -Wall -Wextra)

option(BOOT_HOST_SANITIZE "Build host tests with ASan and UBSan" ON)
set(HOST_SANITIZE_FLAGS "")
if(BOOT_HOST_SANITIZE)
    set(HOST_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
        -fno-omit-frame-pointer)
endif()

# add_image64_objects(<name> <sources>...)
function(add_image64_objects name)
    add_library(${name} OBJECT ${ARGN})
    target_include_directories(${name} PRIVATE ${BOOT_INCLUDE_DIRS})
    target_compile_options(${name} PRIVATE ${IMAGE64_COMMON_FLAGS}
        $<$<COMPILE_LANGUAGE:CXX>:${IMAGE64_CXX_ONLY_FLAGS}>)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    set_property(GLOBAL APPEND PROPERTY BOOT_IMAGE64_LIBS ${name})
endfunction()

# add_setup16_objects(<name> <sources>...)
function(add_setup16_objects name)
    add_library(${name} OBJECT ${ARGN})
    target_include_directories(${name} PRIVATE ${BOOT_INCLUDE_DIRS})
    target_compile_options(${name} PRIVATE ${SETUP16_FLAGS}
        $<$<COMPILE_LANGUAGE:CXX>:${SETUP16_CXX_ONLY_FLAGS}>)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    set_property(GLOBAL APPEND PROPERTY BOOT_SETUP16_LIBS ${name})
endfunction()

# add_host_library(<name> <sources>...): the same sources for unit tests.
function(add_host_library name)
    add_library(${name} STATIC ${ARGN})
    target_include_directories(${name} PUBLIC ${BOOT_INCLUDE_DIRS} ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${name} PUBLIC BOOT_HOST=1)
    target_compile_options(${name} PRIVATE ${HOST_SANITIZE_FLAGS} -g -Wall -Wextra
        $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>)
    target_link_options(${name} PUBLIC ${HOST_SANITIZE_FLAGS})
endfunction()

# add_host_test(<name> SOURCES <s>... LIBS <l>...): a GoogleTest executable
# whose cases ctest runs one by one (so ctest -j spreads them).
function(add_host_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_include_directories(${name} PRIVATE ${BOOT_INCLUDE_DIRS} ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${name} PRIVATE BOOT_HOST=1)
    target_compile_options(${name} PRIVATE ${HOST_SANITIZE_FLAGS} -g)
    target_link_options(${name} PRIVATE ${HOST_SANITIZE_FLAGS})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

# add_host_benchmark(<name> SOURCES <s>... LIBS <l>...): Google Benchmark.
function(add_host_benchmark name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_include_directories(${name} PRIVATE ${BOOT_INCLUDE_DIRS} ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${name} PRIVATE BOOT_HOST=1)
    target_compile_options(${name} PRIVATE -O2 -g)
    target_link_libraries(${name} PRIVATE ${T_LIBS} benchmark::benchmark)
endfunction()

# add_clang_fuzzer(<name> SOURCES <s>... [DEFINES <d>...] [INCLUDES <dir>...]
#                  [SECONDS <n>] [ARGS <arg>...])
# Builds a libFuzzer target with clang and AddressSanitizer straight from the
# listed sources (the same sources as the image) and registers a ctest case
# that runs it for a bounded time.
find_program(CLANGXX clang++)
set(BOOT_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzzer runs under ctest")
function(add_clang_fuzzer name)
    cmake_parse_arguments(F "" "SECONDS" "SOURCES;DEFINES;INCLUDES;ARGS;DEPENDS" ${ARGN})
    if(NOT CLANGXX)
        message(WARNING "clang++ not found: fuzzer ${name} not built")
        return()
    endif()
    if(NOT F_SECONDS)
        set(F_SECONDS ${BOOT_FUZZ_SECONDS})
    endif()
    set(out ${CMAKE_BINARY_DIR}/fuzz/${name})
    set(srcs "")
    foreach(s ${F_SOURCES})
        get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        list(APPEND srcs ${abs})
    endforeach()
    set(incs "")
    foreach(i ${BOOT_INCLUDE_DIRS} ${PROJECT_SOURCE_DIR}/tests ${F_INCLUDES})
        list(APPEND incs -I${i})
    endforeach()
    set(defs -DBOOT_HOST=1 -DBOOT_FUZZ=1)
    foreach(d ${F_DEFINES})
        list(APPEND defs -D${d})
    endforeach()
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/fuzz
        COMMAND ${CLANGXX} -std=gnu++20 -g -O1 -fsanitize=fuzzer,address,undefined
                -fno-sanitize-recover=undefined ${defs} ${incs} ${srcs} -o ${out}
        DEPENDS ${srcs} ${F_DEPENDS}
        COMMENT "Building fuzzer ${name}"
        VERBATIM)
    add_custom_target(${name} ALL DEPENDS ${out})
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus)
    add_test(NAME fuzz.${name}
        COMMAND ${out} -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=2048
                ${F_ARGS} ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus)
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

# Runs the image gate over every registered image and setup object library,
# and over linked ELF files passed in LINKED. Called once from the top level
# after every directory has registered its objects.
function(add_image_gates)
    cmake_parse_arguments(G "" "" "LINKED;LINKED_DEPENDS" ${ARGN})
    get_property(libs64 GLOBAL PROPERTY BOOT_IMAGE64_LIBS)
    get_property(libs16 GLOBAL PROPERTY BOOT_SETUP16_LIBS)
    set(objs "")
    foreach(l ${libs64} ${libs16})
        list(APPEND objs $<TARGET_OBJECTS:${l}>)
    endforeach()
    set(stamp ${CMAKE_BINARY_DIR}/gate/image-objects.ok)
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/gate
        COMMAND python3 ${PROJECT_SOURCE_DIR}/tools/image_gate.py
                --objects ${objs} --linked ${G_LINKED} --stamp ${stamp}
        DEPENDS ${PROJECT_SOURCE_DIR}/tools/image_gate.py ${BOOT_TOOL_MODULES} ${libs64} ${libs16} ${objs}
                ${G_LINKED} ${G_LINKED_DEPENDS}
        COMMENT "Image gate: relocations, GOT, constructors, SSE, undefined symbols"
        COMMAND_EXPAND_LISTS VERBATIM)
    add_custom_target(image-gate ALL DEPENDS ${stamp})
endfunction()

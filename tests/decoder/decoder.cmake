# Instruction decoder tests: tables against the grids, edge cases, the
# differential run against the GNU assembler, a fuzzer and a benchmark.
add_executable(decoder_diff ${CMAKE_CURRENT_LIST_DIR}/decoder_diff.cpp)
target_link_libraries(decoder_diff PRIVATE insn_decoder_host)
find_package(Python3 COMPONENTS Interpreter)
# An existing binary's code, split into instructions by objdump, is compared
# as well when it is there.
# The C library's shared object, as the compiler finds it.
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libc.so.6
    OUTPUT_VARIABLE DECODER_LIBC OUTPUT_STRIP_TRAILING_WHITESPACE)
if(DECODER_LIBC)
    get_filename_component(DECODER_LIBC ${DECODER_LIBC} REALPATH)
endif()
set(DECODER_DIFF_BINARIES "")
if(DECODER_LIBC AND EXISTS ${DECODER_LIBC})
    set(DECODER_DIFF_BINARIES --binary ${DECODER_LIBC})
endif()
add_test(NAME decoder.differential
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/gen_vectors.py
            --work ${CMAKE_CURRENT_BINARY_DIR}/decoder-vectors
            --driver $<TARGET_FILE:decoder_diff>
            --include ${PROJECT_SOURCE_DIR} --include ${PROJECT_SOURCE_DIR}/include
            --source ${CMAKE_CURRENT_LIST_DIR}/decoder_edge_test.cpp
            --source ${CMAKE_CURRENT_LIST_DIR}/decoder_tables_test.cpp
            --source ${CMAKE_CURRENT_LIST_DIR}/decoder_diff.cpp
            --source32 ${PROJECT_SOURCE_DIR}/confidential/decoder/insn_operands.cpp
            --source32 ${PROJECT_SOURCE_DIR}/confidential/decoder/insn_opcode.cpp
            --source32 ${PROJECT_SOURCE_DIR}/confidential/decoder/insn_prefixes.cpp
            --source32 ${PROJECT_SOURCE_DIR}/confidential/decoder/inat_lookup.cpp
            ${DECODER_DIFF_BINARIES})
set_tests_properties(decoder.differential PROPERTIES TIMEOUT 300)

add_host_test(decoder_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/decoder_tables_test.cpp ${CMAKE_CURRENT_LIST_DIR}/decoder_edge_test.cpp
    LIBS insn_decoder_host)

# The fuzzer and the benchmark compile the decoder's sources themselves.
set(_decoder_sources
    ../confidential/decoder/opcode_tables.cpp ../confidential/decoder/inat_lookup.cpp
    ../confidential/decoder/insn_prefixes.cpp ../confidential/decoder/insn_opcode.cpp
    ../confidential/decoder/insn_operands.cpp)

add_clang_fuzzer(decoder_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/decoder_fuzz.cpp ${_decoder_sources})

# Built from the sources directly: the host library carries the sanitizers.
add_host_benchmark(decoder_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/decoder_bench.cpp ${_decoder_sources})
target_compile_definitions(decoder_bench PRIVATE DECODER_BENCH_LIBC="${DECODER_LIBC}")

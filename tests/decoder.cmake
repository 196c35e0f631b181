# Instruction decoder tests: tables against the grids, edge cases, the
# differential run against the GNU assembler, a fuzzer and a benchmark.
add_executable(decoder_diff decoder/decoder_diff.cpp)
target_link_libraries(decoder_diff PRIVATE insn_decoder_host)
find_package(Python3 COMPONENTS Interpreter)
add_test(NAME decoder.differential
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/decoder/gen_vectors.py
            --work ${CMAKE_CURRENT_BINARY_DIR}/decoder-vectors
            --driver $<TARGET_FILE:decoder_diff>
            --include ${PROJECT_SOURCE_DIR} --include ${PROJECT_SOURCE_DIR}/include
            --source ${CMAKE_CURRENT_SOURCE_DIR}/decoder/decoder_diff.cpp
            --source32 ${PROJECT_SOURCE_DIR}/confidential/insn_operands.cpp
            --source32 ${PROJECT_SOURCE_DIR}/confidential/insn_prefixes.cpp)
set_tests_properties(decoder.differential PROPERTIES TIMEOUT 300)

add_host_test(decoder_test
    SOURCES decoder/decoder_tables_test.cpp decoder/decoder_edge_test.cpp
    LIBS insn_decoder_host)

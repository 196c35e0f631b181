# The x86 instruction decoder and its opcode attribute tables (built at
# compile time from the opcode map in opcode_map.h).
set(INSN_DECODER_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/opcode_tables.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inat_lookup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/insn_prefixes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/insn_opcode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/insn_operands.cpp)
add_image64_objects(insn_decoder ${INSN_DECODER_SOURCES})
add_host_library(insn_decoder_host ${INSN_DECODER_SOURCES})

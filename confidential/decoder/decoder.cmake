# The x86 instruction decoder and its opcode attribute tables (built at
# compile time from the opcode map in opcode_map.h).
set(INSN_DECODER_SOURCES
    opcode_tables.cpp
    inat_lookup.cpp
    insn_prefixes.cpp
    insn_opcode.cpp
    insn_operands.cpp)
add_image64_objects(insn_decoder ${INSN_DECODER_SOURCES})
add_host_library(insn_decoder_host ${INSN_DECODER_SOURCES})

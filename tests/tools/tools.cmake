# The build tools on bad input (tests/tools/bad_input_test.py): one line
# naming the problem, a non-zero exit, no output left behind. The payload
# packer, the image layout, the two signers and the image gate.
add_test(NAME tools.image_layout_bad_input
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/bad_input_test.py layout
            --tool ${BOOT_IMAGE_LAYOUT_TOOL} --setup ${BOOT_IMAGE_DIR}/setup.elf
            --pm ${BOOT_IMAGE_DIR}/pm.elf --constants ${BOOT_PAYLOAD_DIR}/payload.constants
            --workdir ${CMAKE_BINARY_DIR}/tests/tools/layout)
add_test(NAME tools.payload_pack_bad_input
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/bad_input_test.py pack
            --tool $<TARGET_FILE:payload-pack> --kernel ${BOOT_OUT_DIR}/test-kernel.elf
            --cc ${CMAKE_C_COMPILER}
            --workdir ${CMAKE_BINARY_DIR}/tests/tools/pack)
get_property(_tools_dummy_elf GLOBAL PROPERTY DUMMY_ELF_PATH)
get_property(_tools_dummy_ko GLOBAL PROPERTY DUMMY_KO_PATH)
add_test(NAME tools.image_sign_bad_input
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/bad_input_test.py sign
            --tool ${BOOT_IMAGE_SIGN_TOOL} --image ${BOOT_IMAGE_UNSIGNED}
            --workdir ${CMAKE_BINARY_DIR}/tests/tools/sign)
add_test(NAME tools.module_sign_bad_input
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/bad_input_test.py modsign
            --tool ${PROJECT_SOURCE_DIR}/dummy/build/module_sign.py
            --elf ${_tools_dummy_elf} --ko ${_tools_dummy_ko}
            --workdir ${CMAKE_BINARY_DIR}/tests/tools/modsign)
add_test(NAME tools.image_gate_bad_input
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/bad_input_test.py gate
            --tool ${PROJECT_SOURCE_DIR}/tools/image_gate.py
            --workdir ${CMAKE_BINARY_DIR}/tests/tools/gate)
set_tests_properties(tools.image_layout_bad_input tools.payload_pack_bad_input
    tools.image_sign_bad_input tools.module_sign_bad_input tools.image_gate_bad_input
    PROPERTIES LABELS tools TIMEOUT 300)

# Output writing stopped part way (an interruption, another exception, a
# failing rename) leaves no file behind.
add_test(NAME tools.output_writing
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/output_writing_test.py
            --tools ${PROJECT_SOURCE_DIR}/tools --workdir ${CMAKE_BINARY_DIR}/tests/tools/output-writing)
set_tests_properties(tools.output_writing PROPERTIES LABELS tools TIMEOUT 60)

# A signing key named without its certificate: the refusal says how to
# clear what the cache keeps.
add_test(NAME tools.signing_settings
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/signing_settings_test.py
            --source ${PROJECT_SOURCE_DIR} --generator ${CMAKE_GENERATOR} --zlib ${BOOT_ZLIB_SOURCE_DIR}
            --workdir ${CMAKE_BINARY_DIR}/tests/tools/signing-settings)
set_tests_properties(tools.signing_settings PROPERTIES LABELS tools TIMEOUT 600)

# Fuzzer runs write new inputs into their .corpus folder, never a seed folder.
add_test(NAME tools.fuzz_corpus_folders
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus_check.py ${CMAKE_BINARY_DIR})
set_tests_properties(tools.fuzz_corpus_folders PROPERTIES LABELS tools TIMEOUT 60)

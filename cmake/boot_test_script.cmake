# add_boot_test_script(<prefix> <script> TIMEOUT <s> [UEFI_TIMEOUT <s>] ARGS <arg>...)
# Registers every case a boot-test script lists (--list) as its own ctest
# test <prefix>.<case>, so `ctest -j` runs them side by side; each gets its
# own work folder under <build>/tests/<prefix>/work. Cases whose names start
# with "uefi" boot UEFI firmware: they carry the uefi label and UEFI_TIMEOUT.
function(add_boot_test_script prefix script)
    cmake_parse_arguments(B "" "TIMEOUT;UEFI_TIMEOUT" "ARGS" ${ARGN})
    execute_process(COMMAND python3 ${script} --list
        OUTPUT_VARIABLE cases OUTPUT_STRIP_TRAILING_WHITESPACE)
    foreach(c ${cases})
        add_test(NAME ${prefix}.${c}
            COMMAND python3 ${script} --case ${c} ${B_ARGS}
                    --workdir ${CMAKE_BINARY_DIR}/tests/${prefix}/work/${c})
        set_tests_properties(${prefix}.${c} PROPERTIES LABELS boot TIMEOUT ${B_TIMEOUT})
        if(B_UEFI_TIMEOUT AND c MATCHES "^uefi")
            set_tests_properties(${prefix}.${c} PROPERTIES LABELS "boot;uefi" TIMEOUT ${B_UEFI_TIMEOUT})
        endif()
    endforeach()
endfunction()

# The image gate itself under test: planted violations compiled with the
# image-64 flags must be rejected, for the right reason; clean code must pass.
set(_gate_case ${CMAKE_CURRENT_LIST_DIR}/gate_case.py)
set(_gate_flags ${IMAGE64_COMMON_FLAGS} ${IMAGE64_CXX_ONLY_FLAGS}
    -I${PROJECT_SOURCE_DIR}/include -I${PROJECT_SOURCE_DIR})

# name  source  mode  expect  finding
set(_gate_cases
    "constructor|plant_constructor.cpp|object|reject|constructor/destructor table"
    "constructor_linked|plant_constructor.cpp|linked|reject|constructor/destructor table"
    "sse|plant_sse.cpp|object|reject|SSE/AVX instruction"
    "avx|plant_avx.cpp|object|reject|SSE/AVX instruction"
    "sse_control|plant_sse_control.cpp|object|reject|SSE/AVX instruction"
    "mmx|plant_mmx.cpp|object|reject|SSE/AVX instruction"
    "got|plant_got.cpp|object|reject|GOT relocation"
    "pointer_table|plant_pointer_table.cpp|object|reject|absolute relocation"
    "pointer_table_linked|plant_pointer_table.cpp|linked|reject|dynamic relocations"
    "undefined|plant_undefined.cpp|link-refused|reject|undefined reference to .routine_nobody_defines"
    "undefined_linked|plant_undefined_default.cpp|linked|reject|dynamic relocations in .rela.plt"
    "undefined_partial|plant_undefined_default.cpp|partial|reject|undefined symbol routine_nobody_defines"
    "clean|clean.cpp|object|accept|"
    "data_among_code|clean_data_in_code.cpp|object|accept|")
foreach(c ${_gate_cases})
    string(REPLACE "|" ";" f "${c}")
    list(GET f 0 name)
    list(GET f 1 src)
    list(GET f 2 mode)
    list(GET f 3 expect)
    list(LENGTH f n)
    set(finding "")
    if(n GREATER 4)
        list(SUBLIST f 4 -1 rest)
        list(JOIN rest "|" finding)
    endif()
    set(finding_arg "")
    if(finding)
        set(finding_arg --finding "${finding}")
    endif()
    add_test(NAME image_gate.${expect}s_${name}
        COMMAND python3 ${_gate_case} --gate ${PROJECT_SOURCE_DIR}/tools/image_gate.py
                --cxx ${CMAKE_CXX_COMPILER} --source ${CMAKE_CURRENT_LIST_DIR}/${src}
                --mode ${mode} --expect ${expect} ${finding_arg} -- ${_gate_flags})
    set_tests_properties(image_gate.${expect}s_${name} PROPERTIES LABELS gate)
endforeach()

# A clean object linked together with the routines it calls: no undefined
# symbol, no GOT, no dynamic relocation once the image's runtime is there.
add_test(NAME image_gate.accepts_clean_linked
    COMMAND python3 ${_gate_case} --gate ${PROJECT_SOURCE_DIR}/tools/image_gate.py
            --cxx ${CMAKE_CXX_COMPILER} --source ${CMAKE_CURRENT_LIST_DIR}/clean.cpp
            --mode linked --expect accept
            "--extra-objects=$<TARGET_OBJECTS:boot_runtime>" -- ${_gate_flags})
set_tests_properties(image_gate.accepts_clean_linked PROPERTIES LABELS gate)

# The dummy network-device module: three sources compiled in the module
# flavour, linked relocatable, and signed into <build>/out/dummy.ko.
#
# Signing: by default the build makes a throwaway key pair in the build tree
# (never committed, never built in); DUMMY_SIGNING_KEY and DUMMY_SIGNING_CERT
# name another key and its certificate instead.
set(DUMMY_SIGNING_KEY "" CACHE FILEPATH "PEM private key that signs dummy.ko (empty: throwaway key in the build tree)")
set(DUMMY_SIGNING_CERT "" CACHE FILEPATH "PEM certificate of DUMMY_SIGNING_KEY")

set(_dummy_sources
    ${CMAKE_CURRENT_LIST_DIR}/dummy_link.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dummy_device.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dummy_modinfo.cpp)
set(_dummy_headers
    ${CMAKE_CURRENT_LIST_DIR}/dummy.h
    ${PROJECT_SOURCE_DIR}/include/module/kernel_abi.h
    ${PROJECT_SOURCE_DIR}/include/module/kernel_exports.h
    ${PROJECT_SOURCE_DIR}/include/module/kernel_release.h
    ${PROJECT_SOURCE_DIR}/include/module/kernel_services.h)
set(_dummy_gen ${CMAKE_CURRENT_BINARY_DIR}/generated)

add_custom_command(OUTPUT ${_dummy_gen}/dummy_srcversion.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dummy_gen}
    COMMAND ${CMAKE_COMMAND} -DOUT=${_dummy_gen}/dummy_srcversion.h
            "-DSOURCES=${_dummy_sources};${_dummy_headers}"
            -P ${CMAKE_CURRENT_LIST_DIR}/build/srcversion.cmake
    DEPENDS ${_dummy_sources} ${_dummy_headers} ${CMAKE_CURRENT_LIST_DIR}/build/srcversion.cmake
    COMMENT "Source version of the dummy module"
    VERBATIM)

# The module's own flags, after the flavour's: stack protector (guard at
# %gs:40), indirect-branch tracking with its property note, function-entry
# tracing calls, return and indirect-branch thunks.
set(DUMMY_MODULE_OWN_FLAGS
    -fstack-protector-strong -fcf-protection=branch -pg -mfentry -mrecord-mcount
    -fpatchable-function-entry=1
    -mindirect-branch=thunk-extern -mindirect-branch-register -mfunction-return=thunk-extern
    -fno-jump-tables -fno-tree-vectorize -fno-ident -fno-reorder-blocks-and-partition -fno-strict-aliasing
    -Wa,-mx86-used-note=yes
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit -nostdinc++)

add_library(dummy_module_objs OBJECT ${_dummy_sources} ${_dummy_gen}/dummy_srcversion.h)
target_include_directories(dummy_module_objs PRIVATE ${BOOT_INCLUDE_DIRS} ${_dummy_gen})
target_compile_options(dummy_module_objs PRIVATE ${MODULE_FLAGS} ${DUMMY_MODULE_OWN_FLAGS})
set_target_properties(dummy_module_objs PROPERTIES POSITION_INDEPENDENT_CODE OFF)

# Relocatable link; only the three entry symbols stay global. The debug
# information goes into a separate file, dummy.ko.debug, which the module
# names in .gnu_debuglink; before that pahole turns it into the module's
# type information (.BTF).
find_program(PAHOLE pahole REQUIRED)
set(_dummy_elf ${CMAKE_CURRENT_BINARY_DIR}/dummy.elf)
set(_dummy_debug ${BOOT_OUT_DIR}/dummy.ko.debug)
add_custom_command(OUTPUT ${_dummy_elf} ${_dummy_debug}
    COMMAND ld -r --build-id=sha1 -o ${_dummy_elf}.tmp $<TARGET_OBJECTS:dummy_module_objs>
    COMMAND ${PAHOLE} -J ${_dummy_elf}.tmp
    COMMAND objcopy --only-keep-debug ${_dummy_elf}.tmp ${_dummy_debug}
    COMMAND objcopy --strip-debug --add-gnu-debuglink=${_dummy_debug}
            -G __this_module -G init_module -G cleanup_module
            -R .note.GNU-stack ${_dummy_elf}.tmp ${_dummy_elf}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${_dummy_elf}.tmp
    DEPENDS dummy_module_objs $<TARGET_OBJECTS:dummy_module_objs>
    COMMENT "Linking the dummy module"
    COMMAND_EXPAND_LISTS VERBATIM)
# Users in other directories depend on this target as well as on the file:
# generators other than Ninja only know a custom command's output inside the
# directory that makes it.
add_custom_target(dummy_elf DEPENDS ${_dummy_elf})

set(_dummy_sign ${CMAKE_CURRENT_LIST_DIR}/build/module_sign.py)
require_signing_pair(DUMMY_SIGNING_KEY DUMMY_SIGNING_CERT)
if(DUMMY_SIGNING_KEY)
    set(_dummy_key ${DUMMY_SIGNING_KEY})
    set(_dummy_cert ${DUMMY_SIGNING_CERT})
    set(_dummy_key_deps ${DUMMY_SIGNING_KEY} ${DUMMY_SIGNING_CERT})
else()
    set(_dummy_keydir ${CMAKE_BINARY_DIR}/module-signing)
    set(_dummy_key ${_dummy_keydir}/signing_key.pem)
    set(_dummy_cert ${_dummy_keydir}/signing_cert.pem)
    add_custom_command(OUTPUT ${_dummy_key} ${_dummy_cert}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_dummy_keydir}
        COMMAND python3 ${_dummy_sign} genkey ${_dummy_key} ${_dummy_cert}
        DEPENDS ${_dummy_sign} ${BOOT_TOOL_MODULES}
        COMMENT "Making a throwaway module signing key"
        VERBATIM)
    set(_dummy_key_deps ${_dummy_key} ${_dummy_cert})
endif()

set(_dummy_ko ${BOOT_OUT_DIR}/dummy.ko)
add_custom_command(OUTPUT ${_dummy_ko}
    COMMAND python3 ${_dummy_sign} sign ${_dummy_key} ${_dummy_cert} ${_dummy_elf} ${_dummy_ko}
    DEPENDS ${_dummy_elf} ${_dummy_key_deps} ${_dummy_sign} ${BOOT_TOOL_MODULES}
    COMMENT "Signing the dummy module"
    VERBATIM)
add_custom_target(dummy_ko ALL DEPENDS ${_dummy_ko})

# For the host tests.
set_property(GLOBAL PROPERTY DUMMY_KO_PATH ${_dummy_ko})
set_property(GLOBAL PROPERTY DUMMY_ELF_PATH ${_dummy_elf})
set_property(GLOBAL PROPERTY DUMMY_SIGNING_KEY_PATH ${_dummy_key})
set_property(GLOBAL PROPERTY DUMMY_SIGNING_CERT_PATH ${_dummy_cert})

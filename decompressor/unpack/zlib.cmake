# zlib for the unpacker: the distribution's source package, fetched into the
# build tree at configure time (scripts/fetch-zlib.sh) and never kept in the
# repository. Only the raw-inflate parts are compiled:
#   boot_zlib_image  image-64 objects (image flags; no zutil.c, whose error
#                    string table needs load-time fixups: zlib_support.cpp
#                    supplies the few helpers inflate needs)
#   boot_zlib_host   the same sources for host tests, fuzzers and benchmarks
# Z_PREFIX gives every zlib symbol a z_ prefix, so host programs can link the
# system's zlib beside it without a clash.
set(BOOT_ZLIB_DIR ${CMAKE_BINARY_DIR}/third-party/zlib)
if(NOT EXISTS ${BOOT_ZLIB_DIR}/src/inflate.c)
    execute_process(
        COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/fetch-zlib.sh ${BOOT_ZLIB_DIR}
        RESULT_VARIABLE _zlib_rc)
    if(NOT _zlib_rc EQUAL 0)
        message(FATAL_ERROR "zlib's source could not be fetched (see above)")
    endif()
endif()
set(BOOT_ZLIB_SOURCE_DIR ${BOOT_ZLIB_DIR}/src CACHE INTERNAL "unpacked zlib source")
set(BOOT_ZLIB_DEFINES Z_SOLO NO_GZIP Z_PREFIX CACHE INTERNAL "zlib configuration")
set(BOOT_ZLIB_SOURCES
    ${BOOT_ZLIB_SOURCE_DIR}/inflate.c
    ${BOOT_ZLIB_SOURCE_DIR}/inftrees.c
    ${BOOT_ZLIB_SOURCE_DIR}/inffast.c
    ${BOOT_ZLIB_SOURCE_DIR}/adler32.c
    ${CMAKE_CURRENT_LIST_DIR}/zlib_support.cpp
    CACHE INTERNAL "zlib sources the unpacker uses")

add_image64_objects(boot_zlib_image ${BOOT_ZLIB_SOURCES})
target_include_directories(boot_zlib_image BEFORE PRIVATE ${BOOT_ZLIB_SOURCE_DIR})
target_compile_definitions(boot_zlib_image PRIVATE ${BOOT_ZLIB_DEFINES})
# zlib is not ours to clean up: no warnings from it. Built for speed; one
# section per function, so that the image link leaves out the parts of its
# interface that the unpacker never calls (inflateSync, inflateCopy, the
# dictionary and header calls, adler32_combine, ...).
target_compile_options(boot_zlib_image PRIVATE $<$<COMPILE_LANGUAGE:C>:-w> ${IMAGE64_SPEED_FLAGS}
    -ffunction-sections -fdata-sections)

add_host_library(boot_zlib_host ${BOOT_ZLIB_SOURCES})
target_include_directories(boot_zlib_host BEFORE PUBLIC ${BOOT_ZLIB_SOURCE_DIR})
target_compile_definitions(boot_zlib_host PUBLIC ${BOOT_ZLIB_DEFINES})
target_compile_options(boot_zlib_host PRIVATE $<$<COMPILE_LANGUAGE:C>:-w>)

# TDX guest calls over the simulated TDX module.
set(_tdx ${CMAKE_CURRENT_LIST_DIR}/tdx)
add_host_test(tdx_tests
    SOURCES ${_tdx}/tdx_calls_test.cpp
    LIBS tdx_host early_services_no_random_host boot_runtime_host fake_tdx_module)

# Host fakes shared by the unit tests.
add_host_library(fake_cpu ${CMAKE_CURRENT_LIST_DIR}/fake_cpu.cpp)
# The simulated hypervisor of SEV guests and the confidential primitives.
add_host_library(fake_hypervisor ${CMAKE_CURRENT_LIST_DIR}/fake_hypervisor.cpp)
target_link_libraries(fake_hypervisor PUBLIC fake_cpu)
# The simulated TDX module and the host forms of the TDCALL wrappers.
add_host_library(fake_tdx_module ${CMAKE_CURRENT_LIST_DIR}/fake_tdx_module.cpp)
target_link_libraries(fake_tdx_module PUBLIC fake_hypervisor)

# Host fakes shared by the unit tests.
add_host_library(fake_cpu fakes/fake_cpu.cpp)
# The simulated hypervisor of SEV guests and the confidential primitives.
add_host_library(fake_hypervisor fakes/fake_hypervisor.cpp)
target_link_libraries(fake_hypervisor PUBLIC fake_cpu)

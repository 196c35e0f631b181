# Host fakes shared by the unit tests.
add_host_library(fake_cpu fakes/fake_cpu.cpp)

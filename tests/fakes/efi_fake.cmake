# The simulated UEFI firmware (both widths) and the host stand-in of the
# mixed-mode gate. Link fake_efi into a test of stub code; a test that runs
# stub code against 32-bit firmware also calls fake_efi_low_image(<target>)
# so that the stub's globals lie below 4 GiB.
add_host_library(fake_efi fakes/efi/fake_efi.cpp fakes/efi/fake_efi_gate.cpp)
target_link_libraries(fake_efi PUBLIC fake_cpu GTest::gtest Threads::Threads)
find_package(Threads REQUIRED)

function(fake_efi_low_image target)
    target_link_options(${target} PRIVATE -no-pie)
endfunction()

add_host_test(efi_gate_layout_test SOURCES efi/gate_layout_test.cpp LIBS fake_efi efi_width_host)
fake_efi_low_image(efi_gate_layout_test)

# The 64-bit entry paths run on the host against probes of their targets.
add_host_test(efi_entries_host_test
    SOURCES efi/entries_host_test.cpp efi/entry_probes.S ${PROJECT_SOURCE_DIR}/efi-stub/entry/efi_entries.S
    LIBS efi_width_host)
fake_efi_low_image(efi_entries_host_test)

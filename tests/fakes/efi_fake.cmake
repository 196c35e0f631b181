# The simulated UEFI firmware (both widths) and the host stand-in of the
# mixed-mode gate. Link fake_efi into a test of stub code; a test that runs
# stub code against 32-bit firmware also calls fake_efi_low_image(<target>)
# so that the stub's globals lie below 4 GiB.
add_host_library(fake_efi ${CMAKE_CURRENT_LIST_DIR}/efi/fake_efi.cpp ${CMAKE_CURRENT_LIST_DIR}/efi/fake_efi_gate.cpp)
target_link_libraries(fake_efi PUBLIC fake_cpu GTest::gtest Threads::Threads)
find_package(Threads REQUIRED)

function(fake_efi_low_image target)
    target_link_options(${target} PRIVATE -no-pie)
endfunction()

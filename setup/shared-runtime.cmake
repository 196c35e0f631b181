# 16-bit builds of the decompressor routines that the setup program shares:
# the port-I/O table and plain port routines, the serial character output
# (with the setup program's own early_serial_base), the string comparisons
# and lengths, and simple_strtoull with isxdigit.
add_setup16_objects(setup_shared_runtime
    ../decompressor/runtime/port_io.cpp
    ../decompressor/runtime/serial_output.cpp
    ../decompressor/runtime/string_compare.cpp
    ../decompressor/runtime/simple_strtoull.cpp)

# 16-bit builds of the decompressor routines that the setup program shares:
# the port-I/O table and plain port routines, the serial character output
# (with the setup program's own early_serial_base), the string comparisons
# and lengths, and simple_strtoull with isxdigit.
add_setup16_objects(setup_shared_runtime
    ../decompressor/port_io.cpp
    ../decompressor/serial_output.cpp
    ../decompressor/string_compare.cpp
    ../decompressor/simple_strtoull.cpp)

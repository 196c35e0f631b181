# A signer's key and certificate settings (for the image BOOT_SIGNING_KEY and
# BOOT_SIGNING_CERT, for the module DUMMY_SIGNING_KEY and DUMMY_SIGNING_CERT)
# are set together or not at all. Both stay in the build folder's cache, and
# a configure without them keeps what an earlier one set: the refusal says
# how to clear them.
function(require_signing_pair key_var cert_var)
    if((${key_var} AND NOT ${cert_var}) OR (${cert_var} AND NOT ${key_var}))
        message(FATAL_ERROR "${key_var} and ${cert_var} are set together or not at all; "
            "this build folder holds ${key_var}='${${key_var}}' and ${cert_var}='${${cert_var}}'. "
            "Set both, or clear both with -D${key_var}= -D${cert_var}= "
            "(scripts/build.sh passes these on to cmake).")
    endif()
endfunction()

# Signing of the image for UEFI Secure Boot (tools/image_sign.py, sbsign).
# The layout writes image/bootimage.unsigned; the signed file is
# out/bootimage, ending in the signature table that the PE security
# directory names.
#
# Key: by default a throwaway key and self-signed certificate made in the
# build tree (<build>/image-signing, never committed, never built in);
# BOOT_SIGNING_KEY and BOOT_SIGNING_CERT, set together, name a user's PEM key
# and certificate instead.
set(BOOT_SIGNING_KEY "" CACHE FILEPATH "PEM private key that signs the image (empty: throwaway key in the build tree)")
set(BOOT_SIGNING_CERT "" CACHE FILEPATH "PEM certificate of BOOT_SIGNING_KEY")
set(BOOT_IMAGE_UNSIGNED ${BOOT_IMAGE_DIR}/bootimage.unsigned CACHE INTERNAL "the image before signing")
set(BOOT_IMAGE_SIGN_TOOL ${CMAKE_CURRENT_LIST_DIR}/image_sign.py CACHE INTERNAL "")
require_signing_pair(BOOT_SIGNING_KEY BOOT_SIGNING_CERT)
if(BOOT_SIGNING_KEY)
    set(BOOT_SIGNING_CERT_IN_USE ${BOOT_SIGNING_CERT} CACHE INTERNAL "")
else()
    set(BOOT_SIGNING_CERT_IN_USE ${CMAKE_BINARY_DIR}/image-signing/signing_cert.pem CACHE INTERNAL "")
endif()

# Called from the final link (deferred): the command that makes the signed
# image from the unsigned one.
function(boot_image_sign unsigned signed)
    if(BOOT_SIGNING_KEY)
        set(key ${BOOT_SIGNING_KEY})
        set(cert ${BOOT_SIGNING_CERT})
    else()
        set(dir ${CMAKE_BINARY_DIR}/image-signing)
        set(key ${dir}/signing_key.pem)
        set(cert ${dir}/signing_cert.pem)
        add_custom_command(OUTPUT ${key} ${cert}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
            COMMAND python3 ${BOOT_IMAGE_SIGN_TOOL} genkey ${key} ${cert}
            DEPENDS ${BOOT_IMAGE_SIGN_TOOL} ${BOOT_TOOL_MODULES}
            COMMENT "Making a throwaway image signing key"
            VERBATIM)
    endif()
    add_custom_command(OUTPUT ${signed}
        COMMAND python3 ${BOOT_IMAGE_SIGN_TOOL} sign ${key} ${cert} ${unsigned} ${signed}
        DEPENDS ${unsigned} ${key} ${cert} ${BOOT_IMAGE_SIGN_TOOL} ${BOOT_TOOL_MODULES}
        COMMENT "Signing the image"
        VERBATIM)
endfunction()

// Splitting a module file into the signed bytes and the signature trailer,
// and appending such a trailer.
#include <cstring>

#include "module_loader.h"

// Finds and writes the trailer that ends a signed module: signed bytes, signature blob, fixed-size
// record, marker. Splitting works backwards from the end of the file and returns a pointer into
// the caller's buffer, so that buffer must outlive the blob. The outputs are set only on success.
int module_split_trailer(const u8 *file, size_t len, size_t *signed_len, const u8 **blob,
                         size_t *blob_len, std::string *message)
{
    const size_t tail = sizeof(module_signature) + MODULE_SIGNATURE_MARKER_LEN;
    // The size test comes first; it keeps the marker offset and the later len - tail from
    // wrapping.
    if (len < tail ||
        memcmp(file + len - MODULE_SIGNATURE_MARKER_LEN, module_signature_marker,
               MODULE_SIGNATURE_MARKER_LEN) != 0) {
        *message = "module: no signature trailer (the file does not end in the signature marker)";
        return -KE_ENOEXEC;
    }
    module_signature sig;
    // Copied out because the record can start at an unaligned offset.
    memcpy(&sig, file + len - tail, sizeof(sig));
    if (sig.id_type != PKEY_ID_PKCS7) {
        *message = "module: signature type " + std::to_string(sig.id_type) +
                   " is not supported (only PKCS#7)";
        return -KE_ENOEXEC;
    }
    if (sig.algo || sig.hash || sig.signer_len || sig.key_id_len || sig.__pad[0] ||
        sig.__pad[1] || sig.__pad[2]) {
        *message = "module: malformed signature record (non-zero fields beside the length)";
        return -KE_ENOEXEC;
    }
    // The length is stored big-endian. With len 1000, tail 40 and length 300, the signed part is
    // 660 bytes and the blob starts at offset 660.
    const u32 length = __builtin_bswap32(sig.sig_len);
    if (length == 0 || length > len - tail) {
        *message = "module: signature length " + std::to_string(length) +
                   " does not fit in the " + std::to_string(len) + "-byte file";
        return -KE_ENOEXEC;
    }
    *signed_len = len - tail - length;
    *blob = file + *signed_len;
    *blob_len = length;
    return 0;
}

// blob must not point into file, since the insert may reallocate it.
void module_append_trailer(std::vector<u8> *file, const u8 *blob, size_t blob_len)
{
    file->insert(file->end(), blob, blob + blob_len);
    module_signature sig = {0, 0, PKEY_ID_PKCS7, 0, 0, {0, 0, 0},
                            __builtin_bswap32(static_cast<u32>(blob_len))};
    const u8 *s = reinterpret_cast<const u8 *>(&sig);
    file->insert(file->end(), s, s + sizeof(sig));
    file->insert(file->end(), module_signature_marker,
                 module_signature_marker + MODULE_SIGNATURE_MARKER_LEN);
}

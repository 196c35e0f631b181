// PKCS#7 (CMS) check of a module's detached signature against the one
// certificate the host trusts.
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

#include "module_loader.h"

// Decides whether a detached PKCS#7 signature over a byte range was made with the key of one
// certificate. A caller loads that certificate from a PEM file, hands it to the verify routine as
// an untyped pointer and frees it afterwards. Verification parses the blob, accepts only one
// narrow form of message, then runs the cryptographic check; a refusal leaves its reason in the
// caller's string.
struct module_trust {
    X509 *certificate;
};

module_trust *module_trust_load(const char *path, std::string *message)
{
    FILE *f = fopen(path, "rb");
    if (!f) {
        *message = std::string("module: cannot open trusted certificate ") + path;
        return nullptr;
    }
    X509 *cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    if (!cert) {
        *message = std::string("module: no certificate in ") + path;
        return nullptr;
    }
    // The struct takes over the reference PEM_read_X509 returned; module_trust_free releases it.
    return new module_trust{cert};
}

void module_trust_free(module_trust *trust)
{
    if (!trust)
        return;
    X509_free(trust->certificate);
    delete trust;
}

// Returns false in every case, so a failed check can set its reason and return in one statement.
static bool refuse(std::string *why, const char *text)
{
    *why = text;
    return false;
}

static bool check_form(CMS_ContentInfo *cms, std::string *why)
{
    if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed)
        return refuse(why, "module: signature is not a PKCS#7 SignedData");
    if (CMS_is_detached(cms) != 1)
        return refuse(why, "module: signature carries content (it must be detached)");
    // get1 returns counted references, so the stack and its certificates are both released here;
    // the signers below are borrowed from cms and must not be freed.
    STACK_OF(X509) *certs = CMS_get1_certs(cms);
    bool has_certs = certs && sk_X509_num(certs) > 0;
    sk_X509_pop_free(certs, X509_free);
    if (has_certs)
        return refuse(why, "module: signature carries certificates");
    STACK_OF(CMS_SignerInfo) *signers = CMS_get0_SignerInfos(cms);
    if (!signers || sk_CMS_SignerInfo_num(signers) != 1)
        return refuse(why, "module: signature must have exactly one signer");
    CMS_SignerInfo *si = sk_CMS_SignerInfo_value(signers, 0);
    // The count is -1 when there are no attributes, so only a positive one is refused. With
    // attributes present, the signature would cover them instead of the content directly.
    if (CMS_signed_get_attr_count(si) > 0)
        return refuse(why, "module: signature has authenticated attributes");
    X509_ALGOR *digest = nullptr, *signature = nullptr;
    EVP_PKEY *key = nullptr;
    X509 *signer = nullptr;
    CMS_SignerInfo_get0_algs(si, &key, &signer, &digest, &signature);
    if (!digest || OBJ_obj2nid(digest->algorithm) != NID_sha256)
        return refuse(why, "module: signature digest is not SHA-256");
    return true;
}

bool module_verify_pkcs7(const u8 *signed_data, size_t signed_len, const u8 *blob,
                         size_t blob_len, const void *trust_arg, std::string *why)
{
    const module_trust *trust = static_cast<const module_trust *>(trust_arg);
    if (!trust)
        return refuse(why, "module: no trusted certificate");
    const unsigned char *p = blob;
    CMS_ContentInfo *cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(blob_len));
    // d2i moves p past what it parsed, so trailing bytes are refused too: a 300-byte message in a
    // 301-byte blob leaves p one short.
    if (!cms || p != blob + blob_len) {
        CMS_ContentInfo_free(cms);
        ERR_clear_error();
        return refuse(why, "module: signature blob is not a well-formed PKCS#7 message");
    }
    bool ok = check_form(cms, why);
    if (ok) {
        STACK_OF(X509) *certs = sk_X509_new_null();
        sk_X509_push(certs, trust->certificate);
        BIO *content = BIO_new_mem_buf(signed_data, static_cast<int>(signed_len));
        // The signer is looked up in certs alone, and its chain is not validated. CMS_BINARY keeps
        // the content from being converted as text.
        int r = CMS_verify(cms, certs, nullptr, content, nullptr,
                           CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY | CMS_NOINTERN);
        BIO_free(content);
        // Frees the stack only; the certificate still belongs to trust.
        sk_X509_free(certs);
        if (r != 1)
            ok = refuse(why, "module: signature verification failed "
                             "(not signed by the trusted key, or the file was changed)");
    }
    CMS_ContentInfo_free(cms);
    ERR_clear_error();
    return ok;
}

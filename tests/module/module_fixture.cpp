#include "module_fixture.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "elf64.h"

std::vector<u8> read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

const std::vector<u8> &built_module()
{
    static const std::vector<u8> file = read_file(DUMMY_KO_PATH);
    return file;
}

const std::vector<u8> &built_unsigned_module()
{
    static const std::vector<u8> file = read_file(DUMMY_ELF_PATH);
    return file;
}

const module_trust *trusted_certificate()
{
    static module_trust *trust = [] {
        std::string why;
        module_trust *t = module_trust_load(DUMMY_SIGNING_CERT_PATH, &why);
        if (!t)
            fprintf(stderr, "%s\n", why.c_str());
        return t;
    }();
    return trust;
}

static std::vector<u8> sign_with(const std::vector<u8> &elf, X509 *cert, EVP_PKEY *key)
{
    BIO *in = BIO_new_mem_buf(elf.data(), static_cast<int>(elf.size()));
    const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_NOATTR | CMS_NOCERTS | CMS_PARTIAL |
                           CMS_NOSMIMECAP;
    CMS_ContentInfo *cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, flags);
    CMS_add1_signer(cms, cert, key, EVP_sha256(), flags);
    CMS_final(cms, in, nullptr, flags);
    unsigned char *der = nullptr;
    int n = i2d_CMS_ContentInfo(cms, &der);
    std::vector<u8> out = elf;
    module_append_trailer(&out, der, static_cast<size_t>(n));
    OPENSSL_free(der);
    CMS_ContentInfo_free(cms);
    BIO_free(in);
    return out;
}

std::vector<u8> sign_with_build_key(const std::vector<u8> &elf)
{
    FILE *kf = fopen(DUMMY_SIGNING_KEY_PATH, "rb");
    FILE *cf = fopen(DUMMY_SIGNING_CERT_PATH, "rb");
    EVP_PKEY *key = kf ? PEM_read_PrivateKey(kf, nullptr, nullptr, nullptr) : nullptr;
    X509 *cert = cf ? PEM_read_X509(cf, nullptr, nullptr, nullptr) : nullptr;
    if (kf)
        fclose(kf);
    if (cf)
        fclose(cf);
    std::vector<u8> out = (key && cert) ? sign_with(elf, cert, key) : std::vector<u8>();
    EVP_PKEY_free(key);
    X509_free(cert);
    return out;
}

std::vector<u8> sign_with_stranger_key(const std::vector<u8> &elf)
{
    EVP_PKEY *key = EVP_RSA_gen(2048);
    X509 *cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("stranger"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    std::vector<u8> out = sign_with(elf, cert, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

std::vector<u8> elf_part(const std::vector<u8> &file)
{
    size_t signed_len = 0, blob_len = 0;
    const u8 *blob = nullptr;
    std::string m;
    if (module_split_trailer(file.data(), file.size(), &signed_len, &blob, &blob_len, &m))
        return {};
    return std::vector<u8>(file.begin(), file.begin() + static_cast<long>(signed_len));
}

elf_section_span elf_find_section(const std::vector<u8> &elf, const char *name)
{
    elf_section_span span;
    elf64_ehdr eh;
    memcpy(&eh, elf.data(), sizeof(eh));
    std::vector<elf64_shdr> sh(eh.e_shnum);
    memcpy(sh.data(), elf.data() + eh.e_shoff, sh.size() * sizeof(elf64_shdr));
    const char *names = reinterpret_cast<const char *>(elf.data() + sh[eh.e_shstrndx].sh_offset);
    for (const elf64_shdr &h : sh)
        if (strcmp(names + h.sh_name, name) == 0) {
            span.offset = h.sh_offset;
            span.size = h.sh_size;
            span.found = true;
        }
    return span;
}

size_t elf_find_in_section(const std::vector<u8> &elf, const char *section, const std::string &needle)
{
    elf_section_span s = elf_find_section(elf, section);
    if (!s.found)
        return 0;
    const u8 *begin = elf.data() + s.offset;
    const u8 *end = begin + s.size;
    const u8 *at = std::search(begin, end, needle.begin(), needle.end());
    return at == end ? 0 : static_cast<size_t>(at - elf.data());
}

u64 thunk_target(u64 thunk)
{
    const u8 *p = reinterpret_cast<const u8 *>(thunk);
    if (p[0] != 0xff || p[1] != 0x25 || p[2] || p[3] || p[4] || p[5])
        return 0;
    u64 target;
    memcpy(&target, p + 6, 8);
    return target;
}

void ModuleTest::SetUp()
{
    host_reset();
    ASSERT_NE(trusted_certificate(), nullptr);
    ASSERT_FALSE(built_module().empty()) << DUMMY_KO_PATH;
}

void ModuleTest::TearDown()
{
    if (mod && mod->initialised)
        exit_module();
    mod.reset();
    host_teardown();
}

int ModuleTest::load(const char *args, const std::vector<u8> *file)
{
    const std::vector<u8> &bytes = file ? *file : built_module();
    mod = std::make_unique<loaded_module>();
    loader_config config = host_loader_config(trusted_certificate());
    return module_load(bytes.data(), bytes.size(), config, args, mod.get(), &message);
}

int ModuleTest::init()
{
    host_bind_cpu(0);
    init_result = mod->record->init();
    mod->initialised = init_result == 0;
    return init_result;
}

void ModuleTest::exit_module()
{
    host_bind_cpu(0);
    if (mod->record->exit)
        mod->record->exit();
    mod->initialised = false;
    retire();
}

void ModuleTest::retire()
{
    mprotect(mod->base, mod->size, PROT_NONE);
}

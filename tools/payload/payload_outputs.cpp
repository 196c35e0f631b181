// The packer's output files (see payload_pack.h for the list).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/payload/elf_view.h"
#include "tools/payload/payload_pack.h"

namespace payload {

namespace {

struct output_file {
    std::string path;
    std::string bytes;
};

std::string tmp_name(const std::string &path)
{
    return path + ".tmp";
}

std::string errno_text()
{
    return std::strerror(errno);
}

// A path as a quoted string that the assembler reads back as the same bytes
// and that is safe inside a comment of any of the outputs: backslash and
// double quote escaped, bytes outside printable ASCII in octal, and the '/'
// after a '*' in octal too, so that no "*/" ends a comment early.
std::string quoted(const std::string &path)
{
    std::string q = "\"";
    for (size_t i = 0; i < path.size(); i++) {
        unsigned char c = (unsigned char)path[i];
        if (c == '\\' || c == '"') {
            q += '\\';
            q += (char)c;
        } else if (c < 0x20 || c > 0x7e || (c == '/' && i > 0 && path[i - 1] == '*')) {
            char oct[5];
            std::snprintf(oct, sizeof oct, "\\%03o", c);
            q += oct;
        } else {
            q += (char)c;
        }
    }
    return q + "\"";
}

// Writes one file under its temporary name.
std::string write_tmp(const output_file &o)
{
    std::string tmp = tmp_name(o.path);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return "cannot create " + tmp + " (" + errno_text() + ")";
    size_t done = 0;
    while (done < o.bytes.size()) {
        ssize_t n = ::write(fd, o.bytes.data() + done, o.bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::string err = "cannot write " + tmp + " (" + errno_text() + ")";
            ::close(fd);
            return err;
        }
        done += (size_t)n;
    }
    if (::close(fd) != 0)
        return "cannot write " + tmp + " (" + errno_text() + ")";
    return "";
}

// Every file under its temporary name, then every rename; on any failure
// the temporary files and the outputs already renamed into place are
// removed again.
std::string write_all(const std::vector<output_file> &files)
{
    std::string err;
    size_t made = 0, renamed = 0;
    for (; made < files.size() && err.empty(); made++)
        err = write_tmp(files[made]);
    for (; renamed < files.size() && err.empty(); renamed++) {
        if (std::rename(tmp_name(files[renamed].path).c_str(), files[renamed].path.c_str()) != 0) {
            err = "cannot rename " + tmp_name(files[renamed].path) + " to " + files[renamed].path +
                  " (" + errno_text() + ")";
            break;
        }
    }
    if (!err.empty()) {
        for (size_t i = 0; i < made; i++)
            ::unlink((i < renamed ? files[i].path : tmp_name(files[i].path)).c_str());
    }
    return err;
}

} // namespace

std::string read_kernel_file(const std::string &path, std::vector<uint8_t> *out)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "cannot be read (" + errno_text() + ")";
    struct stat st;
    std::string err;
    if (::fstat(fd, &st) != 0)
        err = "cannot be read (" + errno_text() + ")";
    else if (S_ISDIR(st.st_mode))
        err = "is a directory, not a kernel file";
    else if (!S_ISREG(st.st_mode))
        err = "is not a regular file";
    else if ((uint64_t)st.st_size > MAX_KERNEL_NEEDED)
        err = "is " + hex((uint64_t)st.st_size) + " bytes long; a kernel that fits the 1 GiB kernel "
              "mapping is at most " + hex(MAX_KERNEL_NEEDED) + " bytes";
    std::vector<uint8_t> data;
    if (err.empty()) {
        // One byte more than the file claims: a file that grows while it is
        // read is caught, not read without end.
        data.resize((size_t)st.st_size + 1);
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::read(fd, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                err = "cannot be read (" + errno_text() + ")";
                break;
            }
            if (n == 0)
                break;
            done += (size_t)n;
        }
        if (err.empty() && done != (size_t)st.st_size)
            err = "changed its size while it was read";
        data.resize(done);
    }
    ::close(fd);
    if (err.empty())
        *out = std::move(data);
    return err;
}

std::string write_outputs(const packed_payload &p, const std::string &kernel_path, const std::string &dir)
{
    const kernel_layout &l = p.layout;
    std::string gz = dir + "/kernel-payload.gz";
    std::vector<output_file> files;
    files.push_back({gz, std::string(p.gzip.begin(), p.gzip.end())});

    std::ostringstream blob;
    const std::string from = quoted(kernel_path);
    blob << "/* Generated by payload-pack from " << from << ": the kernel payload. */\n"
         << "    .section .rodata.kernel_payload, \"a\"\n"
         << "    .globl kernel_payload\n"
         << "    .hidden kernel_payload\n"
         << "    .type kernel_payload, @object\n"
         << "kernel_payload:\n"
         << "    .incbin " << quoted(gz) << "\n"
         << "    .size kernel_payload, . - kernel_payload\n"
         << "    .section .note.GNU-stack, \"\", @progbits\n";
    files.push_back({dir + "/payload_blob.S", blob.str()});

    std::ostringstream cons;
    cons << "/* Generated by payload-pack from " << from << ": build constants. */\n"
         << "    .section .rodata.payload_build_constants, \"a\"\n"
         << "    .balign 8\n"
         << "    .globl payload_build_constants\n"
         << "    .hidden payload_build_constants\n"
         << "    .type payload_build_constants, @object\n"
         << "payload_build_constants:\n"
         << "    .quad " << hex(l.footprint) << "    /* kernel_image_footprint */\n"
         << "    .quad " << hex(l.text_size) << "    /* kernel_text_size */\n"
         << "    .long " << hex(p.gzip.size()) << "    /* payload_input_length */\n"
         << "    .long " << hex(p.output_length) << "    /* payload_output_length */\n"
         << "    .size payload_build_constants, . - payload_build_constants\n"
         << "    .balign 8\n"
         << "    .globl kernel_reloc_limit\n"
         << "    .hidden kernel_reloc_limit\n"
         << "    .type kernel_reloc_limit, @object\n"
         << "kernel_reloc_limit:\n"
         << "    .quad " << hex(l.reloc_limit) << "\n"
         << "    .size kernel_reloc_limit, . - kernel_reloc_limit\n"
         << "    .section .note.GNU-stack, \"\", @progbits\n";
    files.push_back({dir + "/payload_constants.S", cons.str()});

    std::ostringstream hdr;
    hdr << "// Generated by payload-pack from " << from << ": build constants.\n"
        << "#pragma once\n"
        << "#define PAYLOAD_KERNEL_IMAGE_FOOTPRINT " << hex(l.footprint) << "ull\n"
        << "#define PAYLOAD_KERNEL_TEXT_SIZE " << hex(l.text_size) << "ull\n"
        << "#define PAYLOAD_INPUT_LENGTH " << hex(p.gzip.size()) << "u\n"
        << "#define PAYLOAD_OUTPUT_LENGTH " << hex(p.output_length) << "u\n"
        << "#define PAYLOAD_KERNEL_RELOC_LIMIT " << hex(l.reloc_limit) << "ull\n"
        << "#define PAYLOAD_EXTRACTION_MARGIN " << hex(p.extraction_margin) << "ull\n"
        << "#define PAYLOAD_ENTRY_OFFSET " << hex(l.entry_offset) << "ull\n";
    files.push_back({dir + "/payload_constants.h", hdr.str()});

    std::ostringstream kv;
    kv << "# Generated by payload-pack from " << from << ".\n"
       << "# key=value, numbers in hexadecimal. init_size = max(kernel_image_footprint,\n"
       << "# image span + extraction_margin), the span running from the protected-mode\n"
       << "# start to the end of the image's last page.\n"
       << "payload_input_length=" << hex(p.gzip.size()) << "\n"
       << "payload_output_length=" << hex(p.output_length) << "\n"
       << "kernel_image_footprint=" << hex(l.footprint) << "\n"
       << "kernel_text_size=" << hex(l.text_size) << "\n"
       << "kernel_reloc_limit=" << hex(l.reloc_limit) << "\n"
       << "extraction_margin=" << hex(p.extraction_margin) << "\n"
       << "entry_offset=" << hex(l.entry_offset) << "\n"
       << "elf_length=" << hex(p.elf_length) << "\n"
       << "reloc_list_64=" << hex(p.lists.reloc_list_64.size()) << "\n"
       << "reloc_list_inverse_32=" << hex(p.lists.reloc_list_inverse_32.size()) << "\n"
       << "reloc_list_32=" << hex(p.lists.reloc_list_32.size()) << "\n"
       << "payload_file=" << quoted(gz) << "\n";
    files.push_back({dir + "/payload.constants", kv.str()});
    return write_all(files);
}

} // namespace payload

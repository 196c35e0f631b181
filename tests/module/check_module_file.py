#!/usr/bin/env python3
"""Checks the built module file with readelf and objdump: file type, section
set, .modinfo strings, symbol version records, global and undefined symbols,
notes, relocations of the records, and the signature trailer."""
import argparse
import re
import struct
import subprocess
import sys
import tempfile
import zlib

REQUIRED_SECTIONS = [
    ".text", ".init.text", ".exit.text", ".rodata", ".rodata.str1.1", ".data",
    ".data..read_mostly", ".bss", "__param", ".modinfo", "__versions",
    ".gnu.linkonce.this_module", ".note.gnu.property", ".note.gnu.build-id", ".note.Kestu",
    ".static_call_sites", ".symtab", ".strtab", ".shstrtab",
]
# Emitted by the build tools, consumed by nothing here: every section of
# this kind that the module's file format names may be present ...
TOOL_SECTIONS = [
    "__mcount_loc", "__patchable_function_entries", ".call_sites", ".return_sites", ".orc_unwind",
    ".orc_unwind_ip", ".orc_header", ".init.data", ".exit.data", ".BTF", ".gnu_debuglink",
]
# ... and these the tools of this build make (the call/return-site and
# unwind tables come from a tool that is not part of it; dummy/README.md).
BUILT_TOOL_SECTIONS = [
    "__mcount_loc", "__patchable_function_entries", ".init.data", ".exit.data", ".BTF", ".gnu_debuglink",
]
BTF_MAGIC = 0xeb9f

VERSION_ORDER = [
    "pernet_ops_rwsem", "down_write", "rtnl_lock", "__rtnl_link_register", "alloc_netdev_mqs",
    "register_netdevice", "free_netdev", "__SCT__cond_resched", "__rtnl_link_unregister",
    "rtnl_unlock", "up_write", "rtnl_link_unregister", "ether_setup", "get_random_bytes",
    "dev_addr_mod", "__stack_chk_fail", "param_ops_int", "ethtool_op_get_ts_info",
    "eth_mac_addr", "eth_validate_addr", "__fentry__", "__x86_return_thunk",
    "netif_carrier_on", "netif_carrier_off", "dev_lstats_read", "this_cpu_off",
    "skb_clone_tx_timestamp", "consume_skb", "skb_tstamp_tx", "module_layout",
]
MARKER = b"~Module signature appended~\n"

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
    return cond


def tool(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def release_from(header):
    text = open(header).read()
    m = re.search(r'#define KERNEL_RELEASE "([^"]*)"', text)
    dist = re.search(r'#define KERNEL_DISTRIBUTION_VERSION "([^"]*)"', text)
    return m.group(1), dist.group(1)


def sections_of(elf):
    """(name, type, offset, size) for every section, from readelf -S -W."""
    out = []
    for line in tool("readelf", "-S", "-W", elf).splitlines():
        m = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)\s+(\S+)\s+[0-9a-f]+\s+([0-9a-f]+)\s+([0-9a-f]+)", line)
        if m and m.group(1) != "0":
            out.append((m.group(2), m.group(3), int(m.group(4), 16), int(m.group(5), 16)))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ko", required=True)
    ap.add_argument("--release-header", required=True)
    ap.add_argument("--cert", required=True, help="certificate the signature must verify against")
    ap.add_argument("--debug-file", required=True, help="the separate debug file .gnu_debuglink names")
    group = ap.add_mutually_exclusive_group()
    group.add_argument("--throwaway-key", action="store_true")
    group.add_argument("--own-key", action="store_true")
    args = ap.parse_args()
    release, dist = release_from(args.release_header)
    data = open(args.ko, "rb").read()

    # Trailer: marker, record, blob; the ELF is what precedes the blob.
    check(data[-28:] == MARKER, "last 28 bytes are the signature marker")
    algo, hsh, id_type, signer_len, key_id_len, pad, sig_len = struct.unpack(">BBBBB3sI", data[-40:-28])
    check((algo, hsh, id_type, signer_len, key_id_len, pad) == (0, 0, 2, 0, 0, b"\0\0\0"),
          "module_signature is PKCS#7 with zero fields")
    if args.throwaway_key:
        check(sig_len == 616 and data[-32:-28] == b"\x00\x00\x02\x68",
              "signature length is 616 (0x00000268), got %d" % sig_len)
    elf_len = len(data) - 40 - sig_len
    blob = data[elf_len:len(data) - 40]
    check(blob[:1] == b"\x30", "PKCS#7 blob is a DER sequence")
    tmp = tempfile.NamedTemporaryFile(suffix=".elf")
    tmp.write(data[:elf_len])
    tmp.flush()
    elf_path = tmp.name
    sig = tempfile.NamedTemporaryFile(suffix=".p7s")
    sig.write(blob)
    sig.flush()

    # The signature as openssl sees it: a detached SignedData without
    # certificates or attributes, made by the holder of the certificate.
    asn1 = tool("openssl", "asn1parse", "-inform", "DER", "-in", sig.name)
    check("pkcs7-signedData" in asn1 and "sha256" in asn1 and "rsaEncryption" in asn1,
          "blob is a SignedData with SHA-256 and RSA")
    lines = asn1.splitlines()
    data_at = [i for i, l in enumerate(lines) if l.endswith(":pkcs7-data")]
    check(len(data_at) == 1, "encapsulated content type is data")
    check(data_at and "cons: SET" in lines[data_at[0] + 1],
          "no encapsulated content (detached signature)")
    check(not any("cont [ 0 ]" in l and "d=3" in l for l in lines), "no certificates")
    check(not any("cont [ 0 ]" in l and "d=5" in l for l in lines), "no authenticated attributes")
    check(re.search(r"^\s*\d+:d=3\s+hl=\d+ l=\s*1 prim: INTEGER\s+:01$", asn1, re.M), "SignedData version 1")
    if args.throwaway_key:
        check(re.search(r"prim: OCTET STRING\s+\[HEX DUMP\]:[0-9A-F]{768}$", asn1, re.M),
              "384-byte RSA signature")
        check(re.search(r"prim: INTEGER\s+:[0-9A-F]{40}$", asn1, re.M), "20-byte serial number")
    verify = subprocess.run(["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", sig.name,
                             "-content", elf_path, "-certfile", args.cert, "-nointern", "-noverify",
                             "-out", "/dev/null"], capture_output=True, text=True)
    check(verify.returncode == 0, "openssl verifies the signature with the certificate: " + verify.stderr.strip())
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x3a)
    check(shoff + shentsize * shnum == elf_len, "section header table ends where the blob begins")

    # File type.
    header = tool("readelf", "-h", "-W", elf_path)
    check(re.search(r"Class:\s+ELF64", header), "ELF64")
    check(re.search(r"Data:\s+2's complement, little endian", header), "little-endian")
    check(re.search(r"Type:\s+REL \(Relocatable file\)", header), "type ET_REL")
    check(re.search(r"Machine:\s+Advanced Micro Devices X86-64", header), "machine x86-64")
    check(re.search(r"Number of program headers:\s+0\b", header), "no program headers")

    # Section set.
    secs = sections_of(elf_path)
    names = [s[0] for s in secs]
    for r in REQUIRED_SECTIONS:
        check(r in names, "section %s present" % r)
    for n in names:
        check(n in REQUIRED_SECTIONS or n in TOOL_SECTIONS or n.startswith(".rela"),
              "no unexpected section (%s)" % n)
    for t in BUILT_TOOL_SECTIONS:
        check(t in names, "section %s present" % t)
    by_name = {s[0]: s for s in secs}
    check(by_name.get(".bss", (0, 0, 0, 1))[3] == 0, ".bss is empty")
    check(by_name.get("__versions", (0, 0, 0, 0))[3] == 30 * 64, "__versions holds 30 records")
    for n in (".note.gnu.property", ".note.gnu.build-id", ".note.Kestu"):
        check(by_name.get(n, ("", ""))[1] == "NOTE", "%s is a note section" % n)

    # .modinfo strings, in order.
    s = by_name[".modinfo"]
    modinfo = data[s[2]:s[2] + s[3]]
    strings = modinfo.split(b"\0")
    check(strings[-1] == b"", ".modinfo ends with a NUL")
    strings = [x.decode() for x in strings[:-1]]
    check(len(strings) == 12, ".modinfo holds 12 strings (%d)" % len(strings))
    expected = [
        "alias=rtnl-link-dummy",
        "description=Dummy netdevice driver which discards all packets sent to it",
        None, "parm=numdummies:Number of dummy pseudo devices", "parmtype=numdummies:int",
        "wuxoversion=" + dist, None, "depends=", "intree=Y", "name=dummy", "retpoline=Y",
        "vermagic=" + release + " SMP preempt mod_unload modversions ",
    ]
    for i, (got, want) in enumerate(zip(strings, expected)):
        if want is not None:
            check(got == want, ".modinfo string %d is %r (got %r)" % (i + 1, want, got))
    check(len(strings) > 2 and re.fullmatch(r"license=\S+", strings[2]), "license string")
    check(len(strings) > 6 and re.fullmatch(r"srcversion=[0-9A-F]{23}", strings[6]),
          "srcversion is 23 upper-case hex digits")
    check(readelf_strings(elf_path) == strings, "readelf -p .modinfo shows the same strings")

    # Version records: names in order, non-zero 32-bit checksums.
    s = by_name["__versions"]
    vers = data[s[2]:s[2] + s[3]]
    vnames = []
    for i in range(len(vers) // 64):
        crc, = struct.unpack_from("<Q", vers, i * 64)
        name = vers[i * 64 + 8:i * 64 + 64]
        vnames.append(name.split(b"\0")[0].decode())
        check(crc != 0 and crc >> 32 == 0, "checksum of %s is a non-zero 32-bit value" % vnames[-1])
        check(name[len(vnames[-1]):] == b"\0" * (56 - len(vnames[-1])), "name %s is NUL-padded" % vnames[-1])
    check(vnames == VERSION_ORDER, "version records in the fixed order")

    # Symbols: three global definitions, the 29 imports.
    defined_globals, undefined = set(), set()
    locals_by_name = {}
    for line in tool("readelf", "-s", "-W", elf_path).splitlines():
        f = line.split()
        if len(f) >= 8 and f[0].endswith(":") and f[0][:-1].isdigit():
            value, bind, ndx, name = f[1], f[4], f[6], f[7]
            if bind == "GLOBAL" and ndx == "UND":
                undefined.add(name)
            elif bind in ("GLOBAL", "WEAK"):
                defined_globals.add(name)
            elif bind == "LOCAL":
                locals_by_name[name] = (value, ndx)
            check(bind != "WEAK", "no weak symbol (%s)" % name)
    check(defined_globals == {"__this_module", "init_module", "cleanup_module"},
          "global definitions are exactly __this_module, init_module, cleanup_module (%s)"
          % sorted(defined_globals))
    check(undefined == set(VERSION_ORDER) - {"module_layout"},
          "undefined symbols are the 29 imports (extra %s, missing %s)"
          % (sorted(undefined - set(VERSION_ORDER)), sorted(set(VERSION_ORDER) - undefined - {"module_layout"})))
    for fn in ("set_multicast_list", "dummy_dev_init", "dummy_validate", "dummy_change_carrier",
               "dummy_get_stats64", "dummy_xmit", "dummy_setup", "dummy_init_module",
               "dummy_cleanup_module", "numdummies", "dummy_link_ops", "dummy_netdev_ops",
               "dummy_ethtool_ops", "qdisc_tx_busylock_key", "__param_numdummies"):
        check(fn in locals_by_name, "local symbol %s" % fn)
    syms = tool("objdump", "-t", elf_path)
    placement = {"set_multicast_list": ".text", "dummy_xmit": ".text", "dummy_setup": ".text",
                 "dummy_validate": ".text", "dummy_init_module": ".init.text",
                 "init_module": ".init.text", "dummy_cleanup_module": ".exit.text",
                 "cleanup_module": ".exit.text", "dummy_netdev_ops": ".rodata",
                 "dummy_ethtool_ops": ".rodata", "__param_str_numdummies": ".rodata",
                 "numdummies": ".data", "dummy_link_ops": ".data..read_mostly",
                 "qdisc_tx_busylock_key": ".bss", "__param_numdummies": "__param",
                 "__this_module": ".gnu.linkonce.this_module"}
    for sym, sec in placement.items():
        check(re.search(r"^[0-9a-f]+ .{7} %s\s+[0-9a-f]+ %s$" % (re.escape(sec), re.escape(sym)),
                        syms, re.M), "%s lies in %s" % (sym, sec))
    addr = {}
    for line in syms.splitlines():
        f = line.split()
        if len(f) >= 5:
            addr[f[-1]] = (f[0], f[-3])
    check(addr.get("init_module") == addr.get("dummy_init_module"), "init_module = dummy_init_module")
    check(addr.get("cleanup_module") == addr.get("dummy_cleanup_module"),
          "cleanup_module = dummy_cleanup_module")
    rodata_str = data[by_name[".rodata.str1.1"][2]:][:by_name[".rodata.str1.1"][3]]
    check(set(rodata_str.split(b"\0")[:-1]) == {b"dummy%d", b"dummy"},
          ".rodata.str1.1 holds \"dummy%%d\" and \"dummy\" (%r)" % rodata_str)

    # Relocations of the records.
    relocs = tool("readelf", "-r", "-W", elf_path)
    def relocs_of(section):
        m = re.search(r"Relocation section '\.rela%s'.*?\n\n" % re.escape(section), relocs + "\n\n", re.S)
        return m.group(0) if m else ""
    this_module = relocs_of(".gnu.linkonce.this_module")
    check("init_module" in this_module and "cleanup_module" in this_module,
          "__this_module points at init_module and cleanup_module")
    param = relocs_of("__param")
    for target in (".rodata", "__this_module", "param_ops_int", "numdummies"):
        check(target in param, "__param_numdummies refers to %s" % target)
    check("__SCT__cond_resched" in relocs_of(".static_call_sites"),
          ".static_call_sites refers to the trampoline")
    check(by_name[".static_call_sites"][3] == 8, "one static call site")
    check(len(re.findall(r"__SCT__cond_resched", relocs_of(".init.text"))) == 1,
          "one call of __SCT__cond_resched in the init routine")

    # The tools' sections: one pointer each to the init and exit routines,
    # type information, and the name and CRC-32 of the separate debug file.
    for sec, target in ((".init.data", "dummy_init_module"), (".exit.data", "dummy_cleanup_module")):
        check(by_name.get(sec, (0, 0, 0, 0))[3] == 8, "%s holds one pointer" % sec)
        r = relocs_of(sec)
        check(len(re.findall(r"R_X86_64_64", r)) == 1 and
              re.search(r"R_X86_64_64\s+[0-9a-f]+\s+(%s|.init.text|.exit.text|init_module|cleanup_module)"
                        % target, r), "%s points at %s" % (sec, target))
    check(len(relocs_of("__patchable_function_entries")) > 0, "__patchable_function_entries names functions")
    if ".BTF" in by_name:
        b = by_name[".BTF"]
        check(struct.unpack_from("<H", data, b[2])[0] == BTF_MAGIC, ".BTF starts with the BTF magic")
        btf_strings = data[b[2]:b[2] + b[3]]
        check(b"dummy_link_ops" in btf_strings or b"rtnl_link_ops" in btf_strings,
              ".BTF describes the module's records")
    if ".gnu_debuglink" in by_name:
        g = by_name[".gnu_debuglink"]
        link = data[g[2]:g[2] + g[3]]
        debug = open(args.debug_file, "rb").read()
        check(link[:16] == b"dummy.ko.debug\0\0" and len(link) == 20,
              ".gnu_debuglink names dummy.ko.debug (%r)" % link[:16])
        check(struct.unpack_from("<I", link, 16)[0] == zlib.crc32(debug),
              ".gnu_debuglink holds the CRC-32 of the debug file")
        check(b".debug_info" in debug, "the debug file holds the debug information")

    # Notes.
    notes = tool("readelf", "-n", "-W", elf_path)
    check(re.search(r"GNU\s+0x\S+\s+NT_GNU_PROPERTY_TYPE_0\s+Properties: x86 feature: IBT, "
                    r"x86 feature used: x86, x86 ISA used: *$", notes, re.M),
          "property note: IBT, feature 2 used x86, ISA used none")
    check(re.search(r"GNU\s+0x00000014\s+NT_GNU_BUILD_ID.*Build ID: [0-9a-f]{40}", notes),
          "20-byte build id")
    k = by_name[".note.Kestu"]
    kestu = data[k[2]:k[2] + k[3]]
    n1 = struct.unpack_from("<III", kestu, 0)
    check(n1 == (6, 4, 0x101) and kestu[12:18] == b"Kestu\0" and kestu[20:24] == b"\0\0\0\0",
          "first Kestu note: type 0x101, descriptor 0")
    n2 = struct.unpack_from("<III", kestu, 24)
    desc = kestu[24 + 20:24 + 20 + n2[1]]
    check(n2[0] == 6 and n2[2] == 0x100 and kestu[36:42] == b"Kestu\0",
          "second Kestu note: type 0x100")
    check(desc == release.encode() + b"\0", "release note holds the release and its NUL")
    check(strings[-1][len("vermagic="):].split(" ")[0] == desc[:-1].decode(),
          "vermagic release equals the release note")

    for f in failures:
        print("FAIL:", f)
    print("%s: %s" % (args.ko, "all checks passed" if not failures else "%d failed" % len(failures)))
    return 1 if failures else 0


def readelf_strings(elf):
    out = []
    for line in tool("readelf", "-p", ".modinfo", elf).splitlines():
        m = re.match(r"\s*\[\s*[0-9a-f]+\]\s\s(.*)$", line)
        if m:
            out.append(m.group(1))
    return out


if __name__ == "__main__":
    sys.exit(main())

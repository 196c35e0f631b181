// The setup program's BIOS probes: memory map and sizes, keyboard, IST and
// the Enhanced Disk Drive records with the disks' MBR signatures.
#pragma once

#include "lib/types.h"

constexpr u32 SMAP_SIGNATURE = 0x534d4150;
constexpr u32 E820_RECORD_SIZE = 20;
constexpr u32 IST_SIGNATURE = 0x47534943;
constexpr u8 EDD_FIRST_DRIVE = 0x80;
constexpr u8 EDD_DRIVE_COUNT = 16;
constexpr u16 EDD_MBR_SIG_OFFSET = 440;
constexpr u16 EDD_SECTOR_MIN = 512;

// E820h, E801h and 88h, in this order.
void bios_memory_detect(void);
void bios_e820_detect(void);
void bios_e801_detect(void);
void bios_88_detect(void);
// Shift flags and the fastest typematic rate.
void keyboard_setup(void);
// The SpeedStep record (processors of level 6 and up).
void ist_query(void);
void edd_drive_probe(void);

// After the memory detection, about the window the boot-protocol entries
// use, [output, output + init_size): halts with KERNEL_INITRD_MSG when the
// loader's initrd lies in it, and with KERNEL_MEMORY_MSG when the memory
// table has records but the window's last byte is in none of its RAM.
constexpr u32 KERNEL_OUTPUT_FLOOR = 0x1000000;
#define KERNEL_MEMORY_MSG "Too little RAM to boot\n"
#define KERNEL_INITRD_MSG "The initrd overlaps the kernel\n"
void kernel_memory_check(void);

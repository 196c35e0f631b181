// What the pieces of the dummy module share among themselves. Every name
// here is local to the module: the link leaves only __this_module,
// init_module and cleanup_module global.
#pragma once

#include "module/kernel_abi.h"
#include "module/kernel_services.h"

// Names the object file shows for the module's own variables.
#define DUMMY_SYMBOL(name) __asm__(#name)

extern "C" {
extern int numdummies DUMMY_SYMBOL(numdummies);
extern rtnl_link_ops dummy_link_ops DUMMY_SYMBOL(dummy_link_ops);
extern module __this_module;

void dummy_setup(net_device *dev);
int dummy_validate(nlattr *tb[], nlattr *data[], netlink_ext_ack *extack);
int dummy_init_module(void);
void dummy_cleanup_module(void);
int init_module(void);
void cleanup_module(void);
}

#define DUMMY_INIT __attribute__((section(".init.text")))
#define DUMMY_EXIT __attribute__((section(".exit.text")))
#define DUMMY_READ_MOSTLY __attribute__((section(".data..read_mostly")))

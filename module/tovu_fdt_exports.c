/*
 * The module's export table: the 49 functions other modules may call.
 *
 * The three number-writing wrappers have no external linkage in the
 * module: this unit keeps its own private copies of them (the library's
 * versions are not built into the module) and the table points at these.
 * The public header's declarations of those three names are renamed away
 * while it is included, so the static definitions below can carry the
 * published names themselves.
 *
 * Everything else published here is defined by the library. Which
 * functions are published is fixed; unpublished library functions keep
 * external linkage in the module but have no table entry.
 */
#include <linux/module.h>

#define fdt_setprop_inplace_u32 tovu_fdt_library_setprop_inplace_u32
#define fdt_setprop_inplace_u64 tovu_fdt_library_setprop_inplace_u64
#define fdt_setprop_inplace_cell tovu_fdt_library_setprop_inplace_cell
#include "tovu_fdt.h"
#undef fdt_setprop_inplace_u32
#undef fdt_setprop_inplace_u64
#undef fdt_setprop_inplace_cell

static void store_be32(unsigned char *b, uint32_t v)
{
    b[0] = (unsigned char)(v >> 24);
    b[1] = (unsigned char)(v >> 16);
    b[2] = (unsigned char)(v >> 8);
    b[3] = (unsigned char)v;
}

static int fdt_setprop_inplace_u32(void *fdt, int nodeoffset, const char *name, uint32_t val)
{
    unsigned char be[4];
    store_be32(be, val);
    return fdt_setprop_inplace(fdt, nodeoffset, name, be, (int)sizeof(be));
}

static int fdt_setprop_inplace_u64(void *fdt, int nodeoffset, const char *name, uint64_t val)
{
    unsigned char be[8];
    store_be32(be, (uint32_t)(val >> 32));
    store_be32(be + 4, (uint32_t)val);
    return fdt_setprop_inplace(fdt, nodeoffset, name, be, (int)sizeof(be));
}

static int fdt_setprop_inplace_cell(void *fdt, int nodeoffset, const char *name, uint32_t val)
{
    return fdt_setprop_inplace_u32(fdt, nodeoffset, name, val);
}

/* Listed by name; the module link orders the table itself. */
EXPORT_SYMBOL(fdt_address_cells);
EXPORT_SYMBOL(fdt_check_full);
EXPORT_SYMBOL(fdt_check_header);
EXPORT_SYMBOL(fdt_first_property_offset);
EXPORT_SYMBOL(fdt_first_subnode);
EXPORT_SYMBOL(fdt_get_alias);
EXPORT_SYMBOL(fdt_get_alias_namelen);
EXPORT_SYMBOL(fdt_get_max_phandle);
EXPORT_SYMBOL(fdt_get_mem_rsv);
EXPORT_SYMBOL(fdt_get_name);
EXPORT_SYMBOL(fdt_get_path);
EXPORT_SYMBOL(fdt_get_phandle);
EXPORT_SYMBOL(fdt_get_property);
EXPORT_SYMBOL(fdt_get_property_by_offset);
EXPORT_SYMBOL(fdt_get_property_namelen);
EXPORT_SYMBOL(fdt_get_string);
EXPORT_SYMBOL(fdt_getprop);
EXPORT_SYMBOL(fdt_getprop_by_offset);
EXPORT_SYMBOL(fdt_getprop_namelen);
EXPORT_SYMBOL(fdt_move);
EXPORT_SYMBOL(fdt_next_node);
EXPORT_SYMBOL(fdt_next_property_offset);
EXPORT_SYMBOL(fdt_next_subnode);
EXPORT_SYMBOL(fdt_node_check_compatible);
EXPORT_SYMBOL(fdt_node_depth);
EXPORT_SYMBOL(fdt_node_offset_by_compatible);
EXPORT_SYMBOL(fdt_node_offset_by_phandle);
EXPORT_SYMBOL(fdt_node_offset_by_prop_value);
EXPORT_SYMBOL(fdt_nop_node);
EXPORT_SYMBOL(fdt_nop_property);
EXPORT_SYMBOL(fdt_num_mem_rsv);
EXPORT_SYMBOL(fdt_parent_offset);
EXPORT_SYMBOL(fdt_path_offset);
EXPORT_SYMBOL(fdt_path_offset_namelen);
EXPORT_SYMBOL(fdt_setprop_inplace);
EXPORT_SYMBOL(fdt_setprop_inplace_cell);
EXPORT_SYMBOL(fdt_setprop_inplace_namelen_partial);
EXPORT_SYMBOL(fdt_setprop_inplace_u32);
EXPORT_SYMBOL(fdt_setprop_inplace_u64);
EXPORT_SYMBOL(fdt_size_cells);
EXPORT_SYMBOL(fdt_strerror);
EXPORT_SYMBOL(fdt_string);
EXPORT_SYMBOL(fdt_stringlist_contains);
EXPORT_SYMBOL(fdt_stringlist_count);
EXPORT_SYMBOL(fdt_stringlist_get);
EXPORT_SYMBOL(fdt_stringlist_search);
EXPORT_SYMBOL(fdt_subnode_offset);
EXPORT_SYMBOL(fdt_subnode_offset_namelen);
EXPORT_SYMBOL(fdt_supernode_atdepth_offset);

/*
 * tovu_fdt: flattened devicetree blobs (DTB), read, written in place,
 * built front to back, edited with resizing, and overlaid.
 *
 * Plain C interface: compiles as C99 and as C++. Every function works on
 * a blob the caller owns, keeps no state, and writes only inside the
 * buffers it is given. Integer results: 0 or positive is success (an
 * offset, count, length or depth), negative is a negated FDT_ERR_* code.
 * Pointer results are NULL on failure, with the code in the length slot.
 */
#ifndef TOVU_FDT_H
#define TOVU_FDT_H

#ifdef __KERNEL__
#include <linux/types.h>
#else
#include <stddef.h>
#include <stdint.h>
#endif

#define TOVU_FDT_VERSION_MAJOR 1
#define TOVU_FDT_VERSION_MINOR 0
#define TOVU_FDT_VERSION_PATCH 0
#define TOVU_FDT_VERSION_STRING "1.0.0"
#define TOVU_FDT_VERSION \
    (TOVU_FDT_VERSION_MAJOR * 10000 + TOVU_FDT_VERSION_MINOR * 100 + TOVU_FDT_VERSION_PATCH)

#if defined(__GNUC__)
#define TOVU_FDT_EXPORT __attribute__((visibility("default")))
#else
#define TOVU_FDT_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Format constants ---------------------------------------------- */

#define FDT_BLOB_MAGIC 0xd00dfeedU       /* finished blob */
#define FDT_INCOMPLETE_MAGIC 0x2ff20112U /* blob under sequential construction */

#define FDT_BEGIN_NODE 0x1U
#define FDT_END_NODE 0x2U
#define FDT_PROP 0x3U
#define FDT_NOP 0x4U
#define FDT_END 0x9U

#define FDT_OLDEST_VERSION 2
#define FDT_NEWEST_VERSION 17

#define FDT_TAGSIZE 4

/* ---- Error codes (always returned negated) --------------------------- */

#define FDT_ERR_NOTFOUND 1
#define FDT_ERR_EXISTS 2
#define FDT_ERR_NOSPACE 3
#define FDT_ERR_BADOFFSET 4
#define FDT_ERR_BADPATH 5
#define FDT_ERR_BADPHANDLE 6
#define FDT_ERR_BADSTATE 7
#define FDT_ERR_TRUNCATED 8
#define FDT_ERR_BADMAGIC 9
#define FDT_ERR_BADVERSION 10
#define FDT_ERR_BADSTRUCTURE 11
#define FDT_ERR_BADLAYOUT 12
#define FDT_ERR_INTERNAL 13
#define FDT_ERR_BADNCELLS 14
#define FDT_ERR_BADVALUE 15
#define FDT_ERR_BADOVERLAY 16
#define FDT_ERR_NOPHANDLES 17
#define FDT_ERR_MAX 17

/* ---- Record layouts ---------------------------------------------------
 * Every field is big-endian in the blob, and a blob may sit at any
 * address: read fields with fdt_load_be32()/fdt_load_be64() below rather
 * than through these structures' members.                              */

struct fdt_header {
    uint32_t magic;
    uint32_t totalsize;
    uint32_t off_dt_struct;
    uint32_t off_dt_strings;
    uint32_t off_mem_rsvmap;
    uint32_t version;
    uint32_t last_comp_version;
    uint32_t boot_cpuid_phys;   /* version 2 and later */
    uint32_t size_dt_strings;   /* version 3 and later */
    uint32_t size_dt_struct;    /* version 17 and later */
};

struct fdt_reserve_entry {
    uint64_t address;
    uint64_t size;
};

/* ISO C++ has no flexible array members; g++ and clang++ take them as an
 * extension, which these markers keep quiet under -pedantic. */
#if defined(__cplusplus) && defined(__GNUC__)
#define TOVU_FDT_FLEXIBLE_MEMBER __extension__
#else
#define TOVU_FDT_FLEXIBLE_MEMBER
#endif
#if defined(__cplusplus) && defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wc99-extensions"
#endif

/* FDT_PROP tag, value length, name offset, then the value. */
struct fdt_property_record {
    uint32_t tag;
    uint32_t len;
    uint32_t nameoff;
    TOVU_FDT_FLEXIBLE_MEMBER char data[];
};

/* FDT_BEGIN_NODE tag, then the NUL-terminated name padded to 4 bytes. */
struct fdt_node_record {
    uint32_t tag;
    TOVU_FDT_FLEXIBLE_MEMBER char name[];
};

#if defined(__cplusplus) && defined(__clang__)
#pragma clang diagnostic pop
#endif

/* Big-endian loads from any address. The casts are spelt per language so
 * that C++ code built with -Wold-style-cast can include this header. */
#ifdef __cplusplus
#define TOVU_FDT_CAST(type, value) static_cast<type>(value)
#else
#define TOVU_FDT_CAST(type, value) ((type)(value))
#endif

static inline uint32_t fdt_load_be32(const void *p)
{
    const unsigned char *b = TOVU_FDT_CAST(const unsigned char *, p);
    return (TOVU_FDT_CAST(uint32_t, b[0]) << 24) | (TOVU_FDT_CAST(uint32_t, b[1]) << 16) |
           (TOVU_FDT_CAST(uint32_t, b[2]) << 8) | TOVU_FDT_CAST(uint32_t, b[3]);
}

static inline uint64_t fdt_load_be64(const void *p)
{
    const unsigned char *b = TOVU_FDT_CAST(const unsigned char *, p);
    return (TOVU_FDT_CAST(uint64_t, fdt_load_be32(b)) << 32) | fdt_load_be32(b + 4);
}

/* ---- Errors, header validation, moving -------------------------------- */

TOVU_FDT_EXPORT const char *fdt_strerror(int errval);
TOVU_FDT_EXPORT int fdt_check_header(const void *fdt);
TOVU_FDT_EXPORT int fdt_move(const void *fdt, void *buf, int bufsize);

/* Whole-blob check against a buffer of bufsize bytes. */
TOVU_FDT_EXPORT int fdt_check_full(const void *fdt, uint32_t bufsize);

/* ---- Walking nodes ------------------------------------------------------ */

TOVU_FDT_EXPORT int fdt_next_node(const void *fdt, int offset, int *depth);
TOVU_FDT_EXPORT int fdt_first_subnode(const void *fdt, int offset);
TOVU_FDT_EXPORT int fdt_next_subnode(const void *fdt, int offset);

/* ---- Strings and memory reservations ------------------------------------ */

TOVU_FDT_EXPORT const char *fdt_get_string(const void *fdt, int stroffset, int *lenp);
TOVU_FDT_EXPORT const char *fdt_string(const void *fdt, int stroffset);
TOVU_FDT_EXPORT int fdt_num_mem_rsv(const void *fdt);
TOVU_FDT_EXPORT int fdt_get_mem_rsv(const void *fdt, int n, uint64_t *address, uint64_t *size);

/* ---- Names and lookup --------------------------------------------------- */

TOVU_FDT_EXPORT const char *fdt_get_name(const void *fdt, int nodeoffset, int *lenp);
TOVU_FDT_EXPORT int fdt_subnode_offset_namelen(const void *fdt, int parentoffset,
                                               const char *name, int namelen);
TOVU_FDT_EXPORT int fdt_subnode_offset(const void *fdt, int parentoffset, const char *name);
TOVU_FDT_EXPORT int fdt_path_offset_namelen(const void *fdt, const char *path, int namelen);
TOVU_FDT_EXPORT int fdt_path_offset(const void *fdt, const char *path);
TOVU_FDT_EXPORT const char *fdt_get_alias_namelen(const void *fdt, const char *name, int namelen);
TOVU_FDT_EXPORT const char *fdt_get_alias(const void *fdt, const char *name);

/* ---- Properties ----------------------------------------------------------- */

TOVU_FDT_EXPORT int fdt_first_property_offset(const void *fdt, int nodeoffset);
TOVU_FDT_EXPORT int fdt_next_property_offset(const void *fdt, int offset);
TOVU_FDT_EXPORT const struct fdt_property_record *
fdt_get_property_by_offset(const void *fdt, int offset, int *lenp);
TOVU_FDT_EXPORT const struct fdt_property_record *
fdt_get_property_namelen(const void *fdt, int nodeoffset, const char *name, int namelen,
                         int *lenp);
TOVU_FDT_EXPORT const struct fdt_property_record *
fdt_get_property(const void *fdt, int nodeoffset, const char *name, int *lenp);
TOVU_FDT_EXPORT const void *fdt_getprop_by_offset(const void *fdt, int offset,
                                                  const char **namep, int *lenp);
TOVU_FDT_EXPORT const void *fdt_getprop_namelen(const void *fdt, int nodeoffset,
                                                const char *name, int namelen, int *lenp);
TOVU_FDT_EXPORT const void *fdt_getprop(const void *fdt, int nodeoffset, const char *name,
                                        int *lenp);

/* ---- Phandles and tree position ----------------------------------------- */

TOVU_FDT_EXPORT uint32_t fdt_get_phandle(const void *fdt, int nodeoffset);
TOVU_FDT_EXPORT uint32_t fdt_get_max_phandle(const void *fdt);
TOVU_FDT_EXPORT int fdt_node_offset_by_phandle(const void *fdt, uint32_t phandle);
TOVU_FDT_EXPORT int fdt_get_path(const void *fdt, int nodeoffset, char *buf, int buflen);
TOVU_FDT_EXPORT int fdt_supernode_atdepth_offset(const void *fdt, int nodeoffset,
                                                 int supernodedepth, int *nodedepth);
TOVU_FDT_EXPORT int fdt_node_depth(const void *fdt, int nodeoffset);
TOVU_FDT_EXPORT int fdt_parent_offset(const void *fdt, int nodeoffset);

/* ---- Searches, string lists and compatibility ---------------------------- */

TOVU_FDT_EXPORT int fdt_node_offset_by_prop_value(const void *fdt, int startoffset,
                                                  const char *propname, const void *propval,
                                                  int proplen);
TOVU_FDT_EXPORT int fdt_node_offset_by_compatible(const void *fdt, int startoffset,
                                                  const char *compatible);
TOVU_FDT_EXPORT int fdt_node_check_compatible(const void *fdt, int nodeoffset,
                                              const char *compatible);
TOVU_FDT_EXPORT int fdt_stringlist_contains(const char *strlist, int listlen, const char *str);
TOVU_FDT_EXPORT int fdt_stringlist_count(const void *fdt, int nodeoffset, const char *property);
TOVU_FDT_EXPORT int fdt_stringlist_search(const void *fdt, int nodeoffset, const char *property,
                                          const char *string);
TOVU_FDT_EXPORT const char *fdt_stringlist_get(const void *fdt, int nodeoffset,
                                               const char *property, int index, int *lenp);

/* ---- Address and size cell counts ---------------------------------------- */

TOVU_FDT_EXPORT int fdt_address_cells(const void *fdt, int nodeoffset);
TOVU_FDT_EXPORT int fdt_size_cells(const void *fdt, int nodeoffset);

/* ---- In-place writes (no byte moves, every offset stays valid) ----------- */

TOVU_FDT_EXPORT int fdt_setprop_inplace_namelen_partial(void *fdt, int nodeoffset,
                                                        const char *name, int namelen,
                                                        uint32_t idx, const void *val, int len);
TOVU_FDT_EXPORT int fdt_setprop_inplace(void *fdt, int nodeoffset, const char *name,
                                        const void *val, int len);
TOVU_FDT_EXPORT int fdt_setprop_inplace_u32(void *fdt, int nodeoffset, const char *name,
                                            uint32_t val);
TOVU_FDT_EXPORT int fdt_setprop_inplace_u64(void *fdt, int nodeoffset, const char *name,
                                            uint64_t val);
TOVU_FDT_EXPORT int fdt_setprop_inplace_cell(void *fdt, int nodeoffset, const char *name,
                                             uint32_t val);
TOVU_FDT_EXPORT int fdt_nop_property(void *fdt, int nodeoffset, const char *name);
TOVU_FDT_EXPORT int fdt_nop_node(void *fdt, int nodeoffset);

/* ---- Sequential construction ---------------------------------------------- */

TOVU_FDT_EXPORT int fdt_create(void *buf, uint32_t bufsize);
TOVU_FDT_EXPORT int fdt_resize(void *fdt, void *buf, uint32_t bufsize);
TOVU_FDT_EXPORT int fdt_add_reservemap_entry(void *fdt, uint64_t address, uint64_t size);
TOVU_FDT_EXPORT int fdt_finish_reservemap(void *fdt);
TOVU_FDT_EXPORT int fdt_begin_node(void *fdt, const char *name);
TOVU_FDT_EXPORT int fdt_end_node(void *fdt);
TOVU_FDT_EXPORT int fdt_property_placeholder(void *fdt, const char *name, int len, void **valp);
TOVU_FDT_EXPORT int fdt_property(void *fdt, const char *name, const void *val, int len);
TOVU_FDT_EXPORT int fdt_finish(void *fdt);

/* ---- Resizing editor -------------------------------------------------------- */

TOVU_FDT_EXPORT int fdt_add_mem_rsv(void *fdt, uint64_t address, uint64_t size);
TOVU_FDT_EXPORT int fdt_del_mem_rsv(void *fdt, int n);
TOVU_FDT_EXPORT int fdt_set_name(void *fdt, int nodeoffset, const char *name);
TOVU_FDT_EXPORT int fdt_setprop_placeholder(void *fdt, int nodeoffset, const char *name, int len,
                                            void **prop_data);
TOVU_FDT_EXPORT int fdt_setprop(void *fdt, int nodeoffset, const char *name, const void *val,
                                int len);
TOVU_FDT_EXPORT int fdt_appendprop(void *fdt, int nodeoffset, const char *name, const void *val,
                                   int len);
TOVU_FDT_EXPORT int fdt_delprop(void *fdt, int nodeoffset, const char *name);
TOVU_FDT_EXPORT int fdt_add_subnode_namelen(void *fdt, int parentoffset, const char *name,
                                            int namelen);
TOVU_FDT_EXPORT int fdt_add_subnode(void *fdt, int parentoffset, const char *name);
TOVU_FDT_EXPORT int fdt_del_node(void *fdt, int nodeoffset);
TOVU_FDT_EXPORT int fdt_open_into(const void *fdt, void *buf, int bufsize);
TOVU_FDT_EXPORT int fdt_pack(void *fdt);
TOVU_FDT_EXPORT int fdt_create_empty_tree(void *buf, int bufsize);

/* ---- Overlays ------------------------------------------------------------- */

/* Applies overlay fdto to base fdt. The overlay is consumed (its magic is
 * overwritten) once both probes pass; on failure the base is too. */
TOVU_FDT_EXPORT int fdt_overlay_apply(void *fdt, void *fdto);

#ifdef __cplusplus
}
#endif

#endif /* TOVU_FDT_H */

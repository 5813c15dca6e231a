/**
 * @file tovu_fdt.h
 * @brief tovu_fdt: flattened devicetree blobs (DTB), read, written in
 * place, built front to back, edited with resizing, and overlaid.
 *
 * Plain C interface: compiles as C99 and as C++. Every function works on
 * a blob the caller owns, keeps no state, and writes only inside the
 * buffers it is given.
 *
 * @par Results
 * Integer results: 0 or positive is success (an offset, count, length or
 * depth), negative is a negated `FDT_ERR_*` code (for example
 * `-FDT_ERR_NOTFOUND`), which fdt_strerror() turns into text. Pointer
 * results are NULL on failure, with the negated code stored in the
 * optional length slot (`lenp`) when one is given; on success the slot
 * receives a length. A failed call leaves the blob unchanged unless its
 * description says otherwise.
 *
 * @par Offsets
 * Nodes and properties are addressed by structure offsets: byte offsets
 * from the start of the structure block, always multiples of 4. A node is
 * designated by the offset of its `FDT_BEGIN_NODE` tag, a property by that
 * of its `FDT_PROP` tag; the root node is at offset 0. Read-only calls and
 * in-place writes keep every offset valid; each successful edit of the
 * resizing editor and each overlay application moves the data behind its
 * change point, so look offsets up again after it.
 *
 * @par Trust
 * `totalsize` in the header is taken as the size of the caller's buffer.
 * For a blob of doubtful origin call fdt_check_full() once, with the
 * buffer's real size, before any other call. Blobs may lie at any address.
 *
 * @par Threads
 * Calls on different blobs may run concurrently; calls on one blob must
 * not overlap while any of them writes to it.
 */
#ifndef TOVU_FDT_H
#define TOVU_FDT_H

#ifdef __KERNEL__
#include <linux/types.h>
#else
#include <stddef.h>
#include <stdint.h>
#endif

/** @name Library version
 * The version of this header, which is the version of the library it
 * belongs to (the shared library's SONAME carries the major number).
 * @{ */
/** Major version: changes when the interface changes incompatibly. */
#define TOVU_FDT_VERSION_MAJOR 1
/** Minor version: changes when functions are added compatibly. */
#define TOVU_FDT_VERSION_MINOR 1
/** Patch version: changes with fixes only. */
#define TOVU_FDT_VERSION_PATCH 0
/** The version as text, "MAJOR.MINOR.PATCH". */
#define TOVU_FDT_VERSION_STRING "1.1.0"
/** The version as one number, MAJOR * 10000 + MINOR * 100 + PATCH, for
 * comparisons in the preprocessor. */
#define TOVU_FDT_VERSION \
    (TOVU_FDT_VERSION_MAJOR * 10000 + TOVU_FDT_VERSION_MINOR * 100 + TOVU_FDT_VERSION_PATCH)
/** @} */

/** @def TOVU_FDT_EXPORT
 * Marks a function of the public interface: visible outside the library,
 * which is itself built with hidden visibility (empty for compilers other
 * than GCC and clang). */
#if defined(__GNUC__)
#define TOVU_FDT_EXPORT __attribute__((visibility("default")))
#else
#define TOVU_FDT_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Format constants ---------------------------------------------- */

/** @name Format constants
 * Values from the DTB format of the Devicetree Specification.
 * @{ */
/** Magic word of a finished blob (header word 0). */
#define FDT_BLOB_MAGIC 0xd00dfeedU       /* finished blob */
/** Magic word of a blob under sequential construction (fdt_create()):
 * the bitwise complement of #FDT_BLOB_MAGIC. */
#define FDT_INCOMPLETE_MAGIC 0x2ff20112U /* blob under sequential construction */

/** Structure-block token: start of a node, followed by its NUL-terminated
 * name padded to a multiple of 4. */
#define FDT_BEGIN_NODE 0x1U
/** Structure-block token: end of a node. */
#define FDT_END_NODE 0x2U
/** Structure-block token: a property (length, name offset, value). */
#define FDT_PROP 0x3U
/** Structure-block token: no operation; skipped wherever a tag may stand. */
#define FDT_NOP 0x4U
/** Structure-block token: end of the structure block. */
#define FDT_END 0x9U

/** Oldest format version read: a finished blob needs `version` >= 2. */
#define FDT_OLDEST_VERSION 2
/** Newest format version: blobs with `last_comp_version` above it are
 * refused; the library writes version 17. */
#define FDT_NEWEST_VERSION 17

/** Size in bytes of a structure-block token. */
#define FDT_TAGSIZE 4
/** @} */

/* ---- Error codes (always returned negated) --------------------------- */

/** @name Error codes
 * Always returned negated: an integer result of `-FDT_ERR_NOTFOUND` (-1),
 * or that value in a length slot. fdt_strerror() gives each one's name.
 * @{ */
/** The node, property, subnode, alias, phandle, string or reservation
 * sought does not exist, or a walk has run past its last item. */
#define FDT_ERR_NOTFOUND 1
/** A node of the requested name already exists under the parent. */
#define FDT_ERR_EXISTS 2
/** A buffer is too small: moving, opening, building or editing a blob, a
 * path longer than the caller's buffer, an in-place write that does not
 * fit its property. */
#define FDT_ERR_NOSPACE 3
/** An offset or index does not designate what the call needs: a structure
 * offset that is negative, unaligned or not at a tag of the required
 * kind, a string offset outside the strings, a reservation index outside
 * the blob. */
#define FDT_ERR_BADOFFSET 4
/** A path does not begin with "/" and its first component names no
 * alias. */
#define FDT_ERR_BADPATH 5
/** A phandle value that can never be valid (0 or 0xffffffff), or a
 * phandle property of the wrong size. */
#define FDT_ERR_BADPHANDLE 6
/** A blob in the wrong construction state: an unfinished blob without
 * structure offered to a reader, a finished blob to the sequential
 * writer, or a writer call out of order. */
#define FDT_ERR_BADSTATE 7
/** Offsets and sizes reach beyond `totalsize`, the structure block ends
 * before a tag could be read, a string has no NUL inside its block, or
 * the reservation list has no terminator inside the blob. */
#define FDT_ERR_TRUNCATED 8
/** The first header word is not a magic the call accepts. */
#define FDT_ERR_BADMAGIC 9
/** The blob's version is not read, or the call needs a newer one
 * (property records need 16, the resizing editor 17). */
#define FDT_ERR_BADVERSION 10
/** The structure block is malformed: an invalid token, a tag that does
 * not fit, `FDT_END` inside a node, unbalanced nodes, an old-version node
 * name without "/". */
#define FDT_ERR_BADSTRUCTURE 11
/** The blocks of the blob are not in the order the resizing editor needs
 * (header, reservations, structure, strings); fdt_open_into() rearranges
 * them. */
#define FDT_ERR_BADLAYOUT 12
/** An inconsistency that the library's own earlier checks should have
 * excluded. */
#define FDT_ERR_INTERNAL 13
/** A "#address-cells" or "#size-cells" property has the wrong size or a
 * value outside 1 to 4. */
#define FDT_ERR_BADNCELLS 14
/** A property value is malformed for its use, such as a string list whose
 * last string has no NUL, or a negative length was passed. */
#define FDT_ERR_BADVALUE 15
/** An overlay blob is malformed. */
#define FDT_ERR_BADOVERLAY 16
/** Phandle numbers are exhausted while renumbering an overlay. */
#define FDT_ERR_NOPHANDLES 17
/** The largest error code. */
#define FDT_ERR_MAX 17
/** @} */

/* ---- Record layouts ---------------------------------------------------
 * Every field is big-endian in the blob, and a blob may sit at any
 * address: read fields with fdt_load_be32()/fdt_load_be64() below rather
 * than through these structures' members.                              */

/** The blob header at byte 0, as laid out in the blob. Every field is a
 * big-endian 32-bit word and the blob may sit at any address: read fields
 * with fdt_load_be32() at `offsetof(struct fdt_header, field)` rather than
 * through the members. The header is 40 bytes from version 17 on, 36 for
 * versions 3 to 16, 32 for version 2. */
struct fdt_header {
    uint32_t magic;             /**< #FDT_BLOB_MAGIC, or #FDT_INCOMPLETE_MAGIC while built */
    uint32_t totalsize;         /**< size of the blob in bytes, header included */
    uint32_t off_dt_struct;     /**< offset of the structure block from byte 0 */
    uint32_t off_dt_strings;    /**< offset of the strings block from byte 0 */
    uint32_t off_mem_rsvmap;    /**< offset of the memory reservation block from byte 0 */
    uint32_t version;           /**< format version of the blob */
    uint32_t last_comp_version; /**< oldest version the blob is compatible with */
    uint32_t boot_cpuid_phys;   /**< physical id of the boot CPU; version 2 and later */
    uint32_t size_dt_strings;   /**< size of the strings block; version 3 and later */
    uint32_t size_dt_struct;    /**< size of the structure block; version 17 and later */
};

/** One entry of the memory reservation block: a physical range the
 * blob's consumer must leave alone. Both fields are big-endian 64-bit
 * values; the list ends at the first entry whose size is 0. Read them
 * with fdt_get_mem_rsv(). */
struct fdt_reserve_entry {
    uint64_t address; /**< physical start address */
    uint64_t size;    /**< length in bytes; 0 ends the list */
};

/* ISO C++ has no flexible array members; g++ and clang++ take them as an
 * extension, which these markers keep quiet under -pedantic. */
/** @def TOVU_FDT_FLEXIBLE_MEMBER
 * Marks a flexible array member: C99 has them, C++ compilers take them as
 * an extension, which this marker keeps quiet under -pedantic. */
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
/** A property as it lies in the structure block: the #FDT_PROP tag, the
 * value length, the name's offset in the strings block, then the value.
 * The fdt_get_property() family returns pointers to it; its words are
 * big-endian and unaligned (use fdt_load_be32()). */
struct fdt_property_record {
    uint32_t tag;     /**< #FDT_PROP */
    uint32_t len;     /**< value length in bytes */
    uint32_t nameoff; /**< offset of the property's name in the strings block */
    TOVU_FDT_FLEXIBLE_MEMBER char data[]; /**< the value, `len` bytes */
};

/* FDT_BEGIN_NODE tag, then the NUL-terminated name padded to 4 bytes. */
/** A node header as it lies in the structure block: the #FDT_BEGIN_NODE
 * tag, then the NUL-terminated name padded to a multiple of 4 bytes. */
struct fdt_node_record {
    uint32_t tag; /**< #FDT_BEGIN_NODE */
    TOVU_FDT_FLEXIBLE_MEMBER char name[]; /**< the node's name and its NUL */
};

#if defined(__cplusplus) && defined(__clang__)
#pragma clang diagnostic pop
#endif

/* Big-endian loads from any address. The casts are spelt per language so
 * that C++ code built with -Wold-style-cast can include this header. */
/** @def TOVU_FDT_CAST
 * Converts @p value to @p type: a `static_cast` in C++ (so that code built
 * with -Wold-style-cast can include this header), a plain cast in C. */
#ifdef __cplusplus
#define TOVU_FDT_CAST(type, value) static_cast<type>(value)
#else
#define TOVU_FDT_CAST(type, value) ((type)(value))
#endif

/** Reads a big-endian 32-bit word at any address.
 * @param p address of the word's first byte (no alignment needed)
 * @return the word's value */
static inline uint32_t fdt_load_be32(const void *p)
{
    const unsigned char *b = TOVU_FDT_CAST(const unsigned char *, p);
    return (TOVU_FDT_CAST(uint32_t, b[0]) << 24) | (TOVU_FDT_CAST(uint32_t, b[1]) << 16) |
           (TOVU_FDT_CAST(uint32_t, b[2]) << 8) | TOVU_FDT_CAST(uint32_t, b[3]);
}

/** Reads a big-endian 64-bit value (high word first) at any address.
 * @param p address of the value's first byte (no alignment needed)
 * @return the value */
static inline uint64_t fdt_load_be64(const void *p)
{
    const unsigned char *b = TOVU_FDT_CAST(const unsigned char *, p);
    return (TOVU_FDT_CAST(uint64_t, fdt_load_be32(b)) << 32) | fdt_load_be32(b + 4);
}

/* ---- Errors, header validation, moving -------------------------------- */

/** @name Errors, header validation, moving
 * @{ */

/** Gives the text of a result.
 * @param errval a result of this library
 * @return a constant text, never NULL: the code's name (for example
 *   "FDT_ERR_TRUNCATED") for -1 to -17, "<no error>" for 0,
 *   "<valid offset/length>" for a positive value, "<unknown error>" below
 *   -17. */
TOVU_FDT_EXPORT const char *fdt_strerror(int errval);

/** Checks that a finished blob's header is consistent with itself: magic,
 * versions, `totalsize` and that each block starts (and, where its size is
 * known, ends) inside `totalsize`. It reads the header only; use
 * fdt_check_full() to check the whole blob against its buffer.
 * @param fdt the blob
 * @return 0; -FDT_ERR_BADMAGIC when the magic is not #FDT_BLOB_MAGIC (an
 *   unfinished blob included); -FDT_ERR_BADVERSION for a `version` below
 *   2, a `last_comp_version` above 17 or a `version` below
 *   `last_comp_version`; -FDT_ERR_TRUNCATED when `totalsize` is below the
 *   header size or at least 0x80000000, or a block lies outside
 *   `totalsize`. */
TOVU_FDT_EXPORT int fdt_check_header(const void *fdt);

/** Copies a blob, `totalsize` bytes, to another buffer; the two may
 * overlap or be the same. The header is copied unchanged (the copy keeps
 * its `totalsize`).
 * @param fdt the blob
 * @param buf the destination
 * @param bufsize the destination's size in bytes
 * @return 0; -FDT_ERR_BADMAGIC, -FDT_ERR_BADVERSION or -FDT_ERR_BADSTATE
 *   when the blob is not readable; -FDT_ERR_NOSPACE when @p bufsize is
 *   negative or below `totalsize` (nothing is written). */
TOVU_FDT_EXPORT int fdt_move(const void *fdt, void *buf, int bufsize);

/* Whole-blob check against a buffer of bufsize bytes. */
/** Checks a whole blob against the buffer that holds it, in one pass: the
 * header (fdt_check_header()), that `totalsize` fits the buffer, that the
 * reservation list ends inside the blob, that the structure block is a
 * balanced sequence of valid tags ending in `FDT_END`, and that every
 * property's name lies inside the strings block. It reads no byte at or
 * beyond @p bufsize. Call it once on a blob of doubtful origin; every
 * other call trusts `totalsize`.
 * @param fdt the blob
 * @param bufsize the number of bytes the caller holds from @p fdt on
 * @return 0 when the blob passes; -FDT_ERR_TRUNCATED for a buffer below
 *   28 bytes or below `totalsize`, a reservation list without end, or a
 *   structure block that stops before its `FDT_END`; the codes of
 *   fdt_check_header() (an unfinished blob gives -FDT_ERR_BADMAGIC);
 *   -FDT_ERR_BADSTRUCTURE for an invalid tag or unbalanced nodes;
 *   -FDT_ERR_BADOFFSET or -FDT_ERR_TRUNCATED for a property name outside
 *   the strings block. */
TOVU_FDT_EXPORT int fdt_check_full(const void *fdt, uint32_t bufsize);

/** @} */

/* ---- Walking nodes ------------------------------------------------------ */

/** @name Walking nodes
 * @{ */

/** Steps to the next node in document order, optionally keeping count of
 * the depth.
 *
 * Without a depth counter (@p depth NULL) repeated calls from offset -1
 * visit every node of the tree, the root first, and end with
 * -FDT_ERR_NOTFOUND.
 *
 * With a depth counter the call adds 1 for each node it enters and
 * subtracts 1 for each node it leaves, relative to the value on entry.
 * Starting at a node with the counter at 0, its descendants come back at
 * depths 1 and more, and the call that leaves the node itself takes the
 * counter to -1 and returns the offset just behind that node's
 * `FDT_END_NODE`: a value of 0 or more that is @b not a node. So check the
 * counter after every call and stop the walk of a subtree when it is
 * below 0.
 * @param fdt the blob
 * @param offset a node's offset, or a negative value to start before the
 *   root (the first call then returns the root, offset 0)
 * @param depth depth counter, or NULL
 * @return the next node's offset (or, with a counter that fell below 0,
 *   the end offset described above); -FDT_ERR_BADOFFSET when @p offset is
 *   0 or more but not a node; -FDT_ERR_NOTFOUND at the end of the
 *   structure block (also, without a counter, when the structure simply
 *   stops); -FDT_ERR_TRUNCATED (with a counter) or -FDT_ERR_BADSTRUCTURE
 *   for a malformed structure block. */
TOVU_FDT_EXPORT int fdt_next_node(const void *fdt, int offset, int *depth);

/** Gives a node's first child.
 * @param fdt the blob
 * @param offset a node's offset (a negative value gives the root)
 * @return the first child's offset; -FDT_ERR_NOTFOUND when the node has
 *   no child and for every failure, a bad offset included. */
TOVU_FDT_EXPORT int fdt_first_subnode(const void *fdt, int offset);

/** Gives a node's next sibling, passing over the node's own subtree.
 * @param fdt the blob
 * @param offset a node's offset
 * @return the next sibling's offset; -FDT_ERR_NOTFOUND after the last
 *   sibling and for every failure, a bad offset included. */
TOVU_FDT_EXPORT int fdt_next_subnode(const void *fdt, int offset);

/** @} */

/* ---- Strings and memory reservations ------------------------------------ */

/** @name Strings and memory reservations
 * @{ */

/** Reads a string of the strings block (a property name) by its offset,
 * bounded by the strings block (version 17 and later) or the blob.
 * @param fdt the blob (finished, or unfinished with structure, where name
 *   offsets are negative)
 * @param stroffset the string's offset in the strings block
 * @param lenp length slot, or NULL: the string's length without its NUL on
 *   success, the negated code on failure
 * @return a pointer to the NUL-terminated string inside the blob, or NULL:
 *   the read probe's code (-FDT_ERR_BADMAGIC, -FDT_ERR_BADVERSION,
 *   -FDT_ERR_BADSTATE); -FDT_ERR_BADOFFSET for an offset outside the
 *   strings; -FDT_ERR_TRUNCATED when no NUL ends the string inside its
 *   bound. */
TOVU_FDT_EXPORT const char *fdt_get_string(const void *fdt, int stroffset, int *lenp);

/** fdt_get_string() without a length slot.
 * @param fdt the blob
 * @param stroffset the string's offset in the strings block
 * @return the string, or NULL on any failure. */
TOVU_FDT_EXPORT const char *fdt_string(const void *fdt, int stroffset);

/** Counts the memory reservations: the entries before the first one whose
 * size is 0. Runs no header probe.
 * @param fdt the blob
 * @return the count (0 or more); -FDT_ERR_TRUNCATED when no entry of size
 *   0 lies inside the blob. */
TOVU_FDT_EXPORT int fdt_num_mem_rsv(const void *fdt);

/** Reads memory reservation entry @p n. Any entry inside the blob is read,
 * the terminator included: bound @p n by fdt_num_mem_rsv().
 * @param fdt the blob
 * @param n the entry's index, from 0
 * @param address receives the entry's address (required)
 * @param size receives the entry's size (required)
 * @return 0, with both slots written; the read probe's code; or
 *   -FDT_ERR_BADOFFSET for a negative @p n or an entry that does not lie
 *   inside the blob (slots untouched). */
TOVU_FDT_EXPORT int fdt_get_mem_rsv(const void *fdt, int n, uint64_t *address, uint64_t *size);

/** @} */

/* ---- Names and lookup --------------------------------------------------- */

/** @name Names and lookup
 * A query name without "@" also matches a child whose name continues with
 * "@" and a unit address ("cpu" finds "cpu@0"); the first child in
 * structure order that matches wins.
 * @{ */

/** Gives a node's name (unit address included; empty for the root). In
 * blobs older than version 16, which store full paths, the part after the
 * last "/".
 * @param fdt the blob
 * @param nodeoffset the node's offset
 * @param lenp length slot, or NULL: the name's length on success, the
 *   negated code on failure
 * @return a pointer to the NUL-terminated name inside the blob, or NULL:
 *   the read probe's code; -FDT_ERR_BADOFFSET when @p nodeoffset is not a
 *   node; -FDT_ERR_BADSTRUCTURE for an old-version name without "/". */
TOVU_FDT_EXPORT const char *fdt_get_name(const void *fdt, int nodeoffset, int *lenp);

/** Finds a direct child of a node by the first @p namelen bytes of
 * @p name (no NUL needed).
 * @param fdt the blob
 * @param parentoffset the parent's offset; a negative value is returned
 *   unchanged, so a failed lookup passes through
 * @param name the child's name
 * @param namelen the name's length in bytes
 * @return the child's offset; the read probe's code; -FDT_ERR_NOTFOUND
 *   when no child matches; -FDT_ERR_BADOFFSET when @p parentoffset is not
 *   a node; a structure error of the walk. */
TOVU_FDT_EXPORT int fdt_subnode_offset_namelen(const void *fdt, int parentoffset,
                                               const char *name, int namelen);

/** fdt_subnode_offset_namelen() with a NUL-terminated name.
 * @param fdt the blob
 * @param parentoffset the parent's offset
 * @param name the child's name, NUL-terminated
 * @return as fdt_subnode_offset_namelen(). */
TOVU_FDT_EXPORT int fdt_subnode_offset(const void *fdt, int parentoffset, const char *name);

/** Finds a node by the first @p namelen bytes of a path. A path beginning
 * with "/" starts at the root; any other begins with an alias name (up to
 * the first "/"), resolved through "/aliases". Repeated and trailing
 * slashes are allowed; "/" is the root. Each component is matched as by
 * fdt_subnode_offset_namelen(). Chains of aliases are followed at most 8
 * deep, so an alias cycle ends with -FDT_ERR_BADPATH.
 * @param fdt the blob
 * @param path the path
 * @param namelen the path's length in bytes
 * @return the node's offset; the read probe's code; -FDT_ERR_NOTFOUND when
 *   a component names no child; -FDT_ERR_BADPATH for a relative path whose
 *   alias does not exist or whose value is not a NUL-terminated path, for
 *   a negative @p namelen, and for too long a chain of aliases; a
 *   structure error of the walk. */
TOVU_FDT_EXPORT int fdt_path_offset_namelen(const void *fdt, const char *path, int namelen);

/** fdt_path_offset_namelen() with a NUL-terminated path.
 * @param fdt the blob
 * @param path the path, NUL-terminated
 * @return as fdt_path_offset_namelen(). */
TOVU_FDT_EXPORT int fdt_path_offset(const void *fdt, const char *path);

/** Gives the value of an alias: the property of "/aliases" named by the
 * first @p namelen bytes of @p name. The value is returned as stored.
 * @param fdt the blob
 * @param name the alias name
 * @param namelen the name's length in bytes
 * @return a pointer to the value inside the blob, or NULL when there is no
 *   "/aliases" node or no such alias (no code is reported; use
 *   fdt_path_offset() for one). */
TOVU_FDT_EXPORT const char *fdt_get_alias_namelen(const void *fdt, const char *name, int namelen);

/** fdt_get_alias_namelen() with a NUL-terminated name.
 * @param fdt the blob
 * @param name the alias name, NUL-terminated
 * @return as fdt_get_alias_namelen(). */
TOVU_FDT_EXPORT const char *fdt_get_alias(const void *fdt, const char *name);

/** @} */

/* ---- Properties ----------------------------------------------------------- */

/** @name Properties
 * A node's properties are the `FDT_PROP` tags between its name and its
 * first child or end. The first property of a name in structure order is
 * the one found. Returned pointers point into the blob.
 * @{ */

/** Gives a node's first property.
 * @param fdt the blob
 * @param nodeoffset the node's offset
 * @return the property's offset; -FDT_ERR_NOTFOUND when the node has no
 *   property; -FDT_ERR_BADOFFSET when @p nodeoffset is not a node;
 *   -FDT_ERR_BADSTRUCTURE or -FDT_ERR_TRUNCATED for a malformed structure
 *   block. */
TOVU_FDT_EXPORT int fdt_first_property_offset(const void *fdt, int nodeoffset);

/** Gives the next property of the same node.
 * @param fdt the blob
 * @param offset a property's offset
 * @return the next property's offset; -FDT_ERR_NOTFOUND after the last;
 *   -FDT_ERR_BADOFFSET when @p offset is not a property;
 *   -FDT_ERR_BADSTRUCTURE or -FDT_ERR_TRUNCATED for a malformed structure
 *   block. */
TOVU_FDT_EXPORT int fdt_next_property_offset(const void *fdt, int offset);

/** Gives the property record at a property offset.
 * @param fdt the blob
 * @param offset a property's offset
 * @param lenp length slot, or NULL: the value's length on success, the
 *   negated code on failure
 * @return the record, or NULL: -FDT_ERR_BADVERSION for blobs older than
 *   version 16 (whose values may sit behind a gap; use
 *   fdt_getprop_by_offset()); -FDT_ERR_BADOFFSET when @p offset is not a
 *   property. */
TOVU_FDT_EXPORT const struct fdt_property_record *
fdt_get_property_by_offset(const void *fdt, int offset, int *lenp);

/** Gives the record of a node's property named by the first @p namelen
 * bytes of @p name.
 * @param fdt the blob
 * @param nodeoffset the node's offset
 * @param name the property's name
 * @param namelen the name's length in bytes
 * @param lenp length slot, or NULL: the value's length on success, the
 *   negated code on failure
 * @return the record, or NULL: -FDT_ERR_BADVERSION for blobs older than
 *   version 16; -FDT_ERR_NOTFOUND when the node has no such property;
 *   -FDT_ERR_BADOFFSET when @p nodeoffset is not a node; a structure
 *   error. */
TOVU_FDT_EXPORT const struct fdt_property_record *
fdt_get_property_namelen(const void *fdt, int nodeoffset, const char *name, int namelen,
                         int *lenp);

/** fdt_get_property_namelen() with a NUL-terminated name.
 * @param fdt the blob
 * @param nodeoffset the node's offset
 * @param name the property's name, NUL-terminated
 * @param lenp length slot, or NULL
 * @return as fdt_get_property_namelen(). */
TOVU_FDT_EXPORT const struct fdt_property_record *
fdt_get_property(const void *fdt, int nodeoffset, const char *name, int *lenp);

/** Gives the value of the property at a property offset, for every
 * version read.
 * @param fdt the blob
 * @param offset a property's offset
 * @param namep slot for a pointer to the property's name, or NULL
 * @param lenp length slot, or NULL: the value's length on success, the
 *   negated code on failure
 * @return the value, or NULL: -FDT_ERR_BADOFFSET when @p offset is not a
 *   property; with @p namep given, the code of fdt_get_string() when the
 *   name cannot be read (@p namep then untouched). */
TOVU_FDT_EXPORT const void *fdt_getprop_by_offset(const void *fdt, int offset,
                                                  const char **namep, int *lenp);

/** Gives the value of a node's property named by the first @p namelen
 * bytes of @p name, for every version read. A property of length 0 gives
 * a non-NULL pointer.
 * @param fdt the blob
 * @param nodeoffset the node's offset
 * @param name the property's name
 * @param namelen the name's length in bytes
 * @param lenp length slot, or NULL: the value's length on success, the
 *   negated code on failure
 * @return the value, or NULL: -FDT_ERR_NOTFOUND when the node has no such
 *   property (also when the blob is not readable, since no name can then
 *   be read); -FDT_ERR_BADOFFSET when @p nodeoffset is not a node; a
 *   structure error. */
TOVU_FDT_EXPORT const void *fdt_getprop_namelen(const void *fdt, int nodeoffset,
                                                const char *name, int namelen, int *lenp);

/** fdt_getprop_namelen() with a NUL-terminated name.
 * @param fdt the blob
 * @param nodeoffset the node's offset
 * @param name the property's name, NUL-terminated
 * @param lenp length slot, or NULL
 * @return as fdt_getprop_namelen(). */
TOVU_FDT_EXPORT const void *fdt_getprop(const void *fdt, int nodeoffset, const char *name,
                                        int *lenp);

/** @} */

/* ---- Phandles and tree position ----------------------------------------- */

/** @name Phandles and tree position
 * Each call walks the tree from its start; nothing is cached.
 * @{ */

/** Gives a node's phandle: the 4-byte "phandle" property, else a 4-byte
 * "linux,phandle".
 * @param fdt the blob
 * @param nodeoffset the node's offset
 * @return the phandle as stored; 0 when the node has none or the lookup
 *   fails (there is no error result). */
TOVU_FDT_EXPORT uint32_t fdt_get_phandle(const void *fdt, int nodeoffset);

/** Gives the largest phandle of the tree (0xffffffff values ignored).
 * @param fdt the blob
 * @return the largest phandle; 0 when no node has one or the tree has no
 *   node; 0xffffffff when the walk fails. */
TOVU_FDT_EXPORT uint32_t fdt_get_max_phandle(const void *fdt);

/** Finds the first node in document order that carries a phandle.
 * @param fdt the blob
 * @param phandle the phandle sought
 * @return the node's offset; -FDT_ERR_BADPHANDLE for 0 or 0xffffffff
 *   (before the blob is looked at); the read probe's code;
 *   -FDT_ERR_NOTFOUND when no node carries it; a walk error. */
TOVU_FDT_EXPORT int fdt_node_offset_by_phandle(const void *fdt, uint32_t phandle);

/** Writes a node's full path ("/" for the root, "/cpus/cpu@0" below it).
 * The buffer needs the path's length plus 1 bytes. Nothing is written
 * beyond @p buflen; on failure the buffer is not NUL-terminated and may
 * hold the components that fitted.
 * @param fdt the blob
 * @param nodeoffset the node's offset
 * @param buf the output buffer
 * @param buflen the buffer's size in bytes
 * @return 0 with the NUL-terminated path in @p buf; the read probe's code;
 *   -FDT_ERR_NOSPACE when @p buflen is 1 or less or the path does not
 *   fit; -FDT_ERR_BADOFFSET when @p nodeoffset is not a node of the root's
 *   subtree; -FDT_ERR_BADSTRUCTURE or another walk error for a malformed
 *   structure block. */
TOVU_FDT_EXPORT int fdt_get_path(const void *fdt, int nodeoffset, char *buf, int buflen);

/** Gives a node's ancestor at a depth (the root has depth 0; at the node's
 * own depth, the node itself).
 * @param fdt the blob
 * @param nodeoffset the node's offset
 * @param supernodedepth the ancestor's depth
 * @param nodedepth slot for the node's depth, or NULL; written once the
 *   node is reached, also when the result is -FDT_ERR_NOTFOUND for too
 *   deep a @p supernodedepth
 * @return the ancestor's offset; the read probe's code; -FDT_ERR_NOTFOUND
 *   for a negative depth or one deeper than the node's;
 *   -FDT_ERR_BADOFFSET when @p nodeoffset is negative or not a node;
 *   -FDT_ERR_BADSTRUCTURE or another walk error for a malformed structure
 *   block. */
TOVU_FDT_EXPORT int fdt_supernode_atdepth_offset(const void *fdt, int nodeoffset,
                                                 int supernodedepth, int *nodedepth);

/** Gives a node's depth.
 * @param fdt the blob
 * @param nodeoffset the node's offset
 * @return the depth (0 for the root); the errors of
 *   fdt_supernode_atdepth_offset(). */
TOVU_FDT_EXPORT int fdt_node_depth(const void *fdt, int nodeoffset);

/** Gives a node's parent (walks the tree twice).
 * @param fdt the blob
 * @param nodeoffset the node's offset
 * @return the parent's offset; -FDT_ERR_NOTFOUND for the root; the errors
 *   of fdt_supernode_atdepth_offset(). */
TOVU_FDT_EXPORT int fdt_parent_offset(const void *fdt, int nodeoffset);

/** @} */

/* ---- Searches, string lists and compatibility ---------------------------- */

/** @name Searches, string lists and compatibility
 * A search starts after @p startoffset in document order; a negative start
 * (conventionally -1) examines the root first. Passing each result back
 * visits every match once, until -FDT_ERR_NOTFOUND. A string list is a
 * value of NUL-terminated strings laid end to end.
 * @{ */

/** Finds the next node whose property @p propname has exactly the given
 * value (same length, same bytes).
 * @param fdt the blob
 * @param startoffset where to start (see above)
 * @param propname the property's name
 * @param propval the value
 * @param proplen the value's length in bytes
 * @return the node's offset; the read probe's code; -FDT_ERR_NOTFOUND
 *   after the last match; -FDT_ERR_BADOFFSET when @p startoffset is 0 or
 *   more but not a node; a walk error. */
TOVU_FDT_EXPORT int fdt_node_offset_by_prop_value(const void *fdt, int startoffset,
                                                  const char *propname, const void *propval,
                                                  int proplen);

/** Finds the next node whose "compatible" list holds @p compatible.
 * @param fdt the blob
 * @param startoffset where to start (see above)
 * @param compatible the string sought
 * @return the node's offset; the read probe's code; -FDT_ERR_NOTFOUND
 *   after the last match; -FDT_ERR_BADOFFSET when @p startoffset is 0 or
 *   more but not a node; a walk error, or a "compatible" lookup error
 *   other than -FDT_ERR_NOTFOUND. */
TOVU_FDT_EXPORT int fdt_node_offset_by_compatible(const void *fdt, int startoffset,
                                                  const char *compatible);

/** Tests whether a node's "compatible" list holds a string.
 * @param fdt the blob
 * @param nodeoffset the node's offset
 * @param compatible the string sought
 * @return 0 when it does, 1 when it does not; the lookup's code when
 *   "compatible" cannot be read (-FDT_ERR_NOTFOUND when the node has
 *   none). */
TOVU_FDT_EXPORT int fdt_node_check_compatible(const void *fdt, int nodeoffset,
                                              const char *compatible);

/** Tests whether a string list holds a string. Reads nothing beyond the
 * list.
 * @param strlist the list
 * @param listlen the list's length in bytes (0 or negative: empty)
 * @param str the string sought, NUL-terminated
 * @return 1 when one of the list's strings equals @p str, else 0. */
TOVU_FDT_EXPORT int fdt_stringlist_contains(const char *strlist, int listlen, const char *str);

/** Counts the strings of a string-list property.
 * @param fdt the blob
 * @param nodeoffset the node's offset
 * @param property the property's name
 * @return the count (0 for an empty value); the property lookup's code;
 *   -FDT_ERR_BADVALUE when a string has no NUL inside the value. */
TOVU_FDT_EXPORT int fdt_stringlist_count(const void *fdt, int nodeoffset, const char *property);

/** Finds a string in a string-list property.
 * @param fdt the blob
 * @param nodeoffset the node's offset
 * @param property the property's name
 * @param string the string sought
 * @return the index of the first equal string, from 0; the property
 *   lookup's code; -FDT_ERR_NOTFOUND when no string equals it;
 *   -FDT_ERR_BADVALUE when a string met before has no NUL inside the
 *   value. */
TOVU_FDT_EXPORT int fdt_stringlist_search(const void *fdt, int nodeoffset, const char *property,
                                          const char *string);

/** Gives the string at an index of a string-list property.
 * @param fdt the blob
 * @param nodeoffset the node's offset
 * @param property the property's name
 * @param index the string's index, from 0
 * @param lenp length slot, or NULL: the string's length without its NUL on
 *   success, the negated code on failure
 * @return a pointer to the string inside the blob, or NULL: the property
 *   lookup's code; -FDT_ERR_NOTFOUND for an index past the last string or
 *   a negative one; -FDT_ERR_BADVALUE when a string met before has no NUL
 *   inside the value. */
TOVU_FDT_EXPORT const char *fdt_stringlist_get(const void *fdt, int nodeoffset,
                                               const char *property, int index, int *lenp);

/** @} */

/* ---- Address and size cell counts ---------------------------------------- */

/** @name Address and size cell counts
 * Read from the given node only, never from its parent.
 * @{ */

/** Gives a node's "#address-cells".
 * @param fdt the blob
 * @param nodeoffset the node's offset
 * @return the count, 1 to 4; 2 when the property cannot be read (for any
 *   reason, a bad offset included); -FDT_ERR_BADNCELLS when its value is
 *   not 4 bytes or not within 1 to 4. */
TOVU_FDT_EXPORT int fdt_address_cells(const void *fdt, int nodeoffset);

/** Gives a node's "#size-cells".
 * @param fdt the blob
 * @param nodeoffset the node's offset
 * @return the count, 1 to 4; 2 when the property cannot be read;
 *   -FDT_ERR_BADNCELLS when its value is not 4 bytes or not within 1 to
 *   4 (0 included). */
TOVU_FDT_EXPORT int fdt_size_cells(const void *fdt, int nodeoffset);

/** @} */

/* ---- In-place writes (no byte moves, every offset stays valid) ----------- */

/** @name In-place writes
 * Nothing moves and no size changes: every offset stays valid, and the
 * blob needs no free space. Every failure is found before the first byte
 * is written.
 * @{ */

/** Overwrites part of a property's value: @p len bytes at byte @p idx.
 * @param fdt the blob
 * @param nodeoffset the node's offset
 * @param name the property's name
 * @param namelen the name's length in bytes
 * @param idx the first value byte to overwrite
 * @param val the new bytes
 * @param len their number
 * @return 0; the property lookup's code (-FDT_ERR_NOTFOUND,
 *   -FDT_ERR_BADOFFSET, ...); -FDT_ERR_NOSPACE when @p idx + @p len
 *   passes the value's end (a negative @p len always does). */
TOVU_FDT_EXPORT int fdt_setprop_inplace_namelen_partial(void *fdt, int nodeoffset,
                                                        const char *name, int namelen,
                                                        uint32_t idx, const void *val, int len);

/** Replaces a property's whole value with one of the same length.
 * @param fdt the blob
 * @param nodeoffset the node's offset
 * @param name the property's name
 * @param val the new value
 * @param len its length, which must equal the old value's
 * @return 0; the property lookup's code; -FDT_ERR_NOSPACE when @p len
 *   differs from the value's length. */
TOVU_FDT_EXPORT int fdt_setprop_inplace(void *fdt, int nodeoffset, const char *name,
                                        const void *val, int len);

/** Replaces a 4-byte property value with a number, big-endian.
 * @param fdt the blob
 * @param nodeoffset the node's offset
 * @param name the property's name
 * @param val the number
 * @return as fdt_setprop_inplace(): -FDT_ERR_NOSPACE when the value is not
 *   4 bytes long. */
TOVU_FDT_EXPORT int fdt_setprop_inplace_u32(void *fdt, int nodeoffset, const char *name,
                                            uint32_t val);

/** Replaces an 8-byte property value with a number, big-endian.
 * @param fdt the blob
 * @param nodeoffset the node's offset
 * @param name the property's name
 * @param val the number
 * @return as fdt_setprop_inplace(): -FDT_ERR_NOSPACE when the value is not
 *   8 bytes long. */
TOVU_FDT_EXPORT int fdt_setprop_inplace_u64(void *fdt, int nodeoffset, const char *name,
                                            uint64_t val);

/** The same as fdt_setprop_inplace_u32(): one 32-bit cell.
 * @param fdt the blob
 * @param nodeoffset the node's offset
 * @param name the property's name
 * @param val the number
 * @return as fdt_setprop_inplace_u32(). */
TOVU_FDT_EXPORT int fdt_setprop_inplace_cell(void *fdt, int nodeoffset, const char *name,
                                             uint32_t val);

/** Removes a property by overwriting its record with `FDT_NOP` tags. Its
 * name stays in the strings block.
 * @param fdt the blob
 * @param nodeoffset the node's offset
 * @param name the property's name
 * @return 0; the code of fdt_get_property() (-FDT_ERR_NOTFOUND,
 *   -FDT_ERR_BADOFFSET, -FDT_ERR_BADVERSION for blobs older than version
 *   16, ...); -FDT_ERR_BADSTRUCTURE when the record's last padded word
 *   would lie outside the structure block (nothing written). */
TOVU_FDT_EXPORT int fdt_nop_property(void *fdt, int nodeoffset, const char *name);

/** Removes a node and its whole subtree by overwriting them with `FDT_NOP`
 * tags.
 * @param fdt the blob
 * @param nodeoffset the node's offset; a negative value (a failed lookup)
 *   is returned unchanged
 * @return 0; -FDT_ERR_BADOFFSET when @p nodeoffset is not a node;
 *   -FDT_ERR_NOTFOUND when the structure ends before the node does;
 *   another walk error. */
TOVU_FDT_EXPORT int fdt_nop_node(void *fdt, int nodeoffset);

/** @} */

/* ---- Sequential construction ---------------------------------------------- */

/** @name Sequential construction
 * Builds a new blob front to back in one buffer: fdt_create(), any number
 * of fdt_add_reservemap_entry(), fdt_finish_reservemap(), then for each
 * node in document order fdt_begin_node(), its properties, its children
 * and fdt_end_node(), and last fdt_finish(). Until then the buffer holds
 * an unfinished blob (#FDT_INCOMPLETE_MAGIC). Every call except
 * fdt_create() returns -FDT_ERR_BADMAGIC for a buffer that holds no
 * unfinished blob, -FDT_ERR_BADSTATE for a finished blob or a call out of
 * phase, and -FDT_ERR_NOSPACE when the buffer is full, leaving the blob as
 * it was: the caller may then fdt_resize() into a larger buffer and repeat
 * the call. Node nesting is not counted; fdt_check_full() rejects an
 * unbalanced result.
 * @{ */

/** Starts an unfinished blob: zero-fills the buffer and writes its header.
 * @param buf the buffer
 * @param bufsize its size in bytes
 * @return 0; -FDT_ERR_NOSPACE when @p bufsize is below 48 (nothing
 *   written). */
TOVU_FDT_EXPORT int fdt_create(void *buf, uint32_t bufsize);

/** Moves an unfinished blob into a buffer of another size (the same, an
 * overlapping, a larger or a smaller one), keeping its phase. Only the
 * used bytes move; the new buffer's free space is not written.
 * @param fdt the unfinished blob
 * @param buf the new buffer
 * @param bufsize the new buffer's size in bytes
 * @return 0, continue with @p buf; -FDT_ERR_BADMAGIC, -FDT_ERR_BADSTATE;
 *   -FDT_ERR_INTERNAL when the header claims more content than its
 *   buffer; -FDT_ERR_NOSPACE when the content does not fit @p bufsize
 *   (neither buffer changed). */
TOVU_FDT_EXPORT int fdt_resize(void *fdt, void *buf, uint32_t bufsize);

/** Adds a memory reservation entry (reservation phase only).
 * @param fdt the unfinished blob
 * @param address the range's start
 * @param size the range's length (an entry of size 0 ends the list for
 *   readers)
 * @return 0, -FDT_ERR_BADMAGIC, -FDT_ERR_BADSTATE or -FDT_ERR_NOSPACE. */
TOVU_FDT_EXPORT int fdt_add_reservemap_entry(void *fdt, uint64_t address, uint64_t size);

/** Ends the reservation list with the all-zero entry and starts the
 * structure phase.
 * @param fdt the unfinished blob
 * @return 0, -FDT_ERR_BADMAGIC, -FDT_ERR_BADSTATE (also when called a
 *   second time) or -FDT_ERR_NOSPACE. */
TOVU_FDT_EXPORT int fdt_finish_reservemap(void *fdt);

/** Begins a node (structure phase). The root's name is "".
 * @param fdt the unfinished blob
 * @param name the node's name, NUL-terminated
 * @return 0, -FDT_ERR_BADMAGIC, -FDT_ERR_BADSTATE or -FDT_ERR_NOSPACE. */
TOVU_FDT_EXPORT int fdt_begin_node(void *fdt, const char *name);

/** Ends the node begun last (structure phase).
 * @param fdt the unfinished blob
 * @return 0, -FDT_ERR_BADMAGIC, -FDT_ERR_BADSTATE or -FDT_ERR_NOSPACE. */
TOVU_FDT_EXPORT int fdt_end_node(void *fdt);

/** Adds a property whose @p len value bytes the caller fills in: the
 * address is stored in @p valp. After an fdt_resize() the value lies at
 * the same offset in the new buffer.
 * @param fdt the unfinished blob
 * @param name the property's name, NUL-terminated (stored once, shared)
 * @param len the value's length in bytes
 * @param valp receives the value's address on success; untouched on
 *   failure
 * @return 0; -FDT_ERR_BADMAGIC, -FDT_ERR_BADSTATE; -FDT_ERR_BADVALUE for a
 *   negative @p len (nothing written); -FDT_ERR_NOSPACE (a name stored
 *   just before the record found no room stays stored, and is reused by
 *   the repeated call). */
TOVU_FDT_EXPORT int fdt_property_placeholder(void *fdt, const char *name, int len, void **valp);

/** Adds a property with its value.
 * @param fdt the unfinished blob
 * @param name the property's name, NUL-terminated
 * @param val the value
 * @param len the value's length in bytes
 * @return as fdt_property_placeholder(). */
TOVU_FDT_EXPORT int fdt_property(void *fdt, const char *name, const void *val, int len);

#ifndef __KERNEL__
/** Adds a property with its value, naming it by a name already stored in
 * the unfinished blob instead of searching for it: for builders that
 * remember where the names they stored stand. Host libraries only (since
 * 1.1.0): the kernel module does not have it.
 *
 * Names are stored below one another from the end of the buffer, and a
 * record holds its name's offset counted back from there until
 * fdt_finish() (fdt_resize() keeps these offsets). When fdt_property()
 * stores a new name, `size_dt_strings` grows from S to S + strlen(name) +
 * 1 and the name stands at -(S + strlen(name) + 1); its tail from byte i
 * on at that offset plus i. fdt_property() shares the first stored bytes
 * in the buffer, lowest address first, that hold the name and its NUL:
 * those of the most recently stored name ending in it. Passing that
 * offset here writes exactly the bytes fdt_property() would.
 * @param fdt the unfinished blob
 * @param nameoff where the name stands, from -`size_dt_strings` to -1:
 *   any stored byte, the first of a name or one inside it (a tail)
 * @param val the value
 * @param len the value's length in bytes
 * @return 0; -FDT_ERR_BADMAGIC, -FDT_ERR_BADSTATE; -FDT_ERR_BADVALUE for a
 *   negative @p len; -FDT_ERR_BADOFFSET when @p nameoff lies outside the
 *   stored names, or the stored names do not end with a NUL;
 *   -FDT_ERR_NOSPACE. Nothing is written on failure. */
TOVU_FDT_EXPORT int tovu_fdt_property_at_name_(void *fdt, int nameoff, const void *val, int len);
#endif

/** Finishes the blob: appends `FDT_END`, moves the names behind the
 * structure and sets #FDT_BLOB_MAGIC and `totalsize` to the bytes in use.
 * @param fdt the unfinished blob
 * @return 0; -FDT_ERR_BADMAGIC, -FDT_ERR_BADSTATE, -FDT_ERR_NOSPACE (blob
 *   unchanged); a walk error when the buffer was changed by other means
 *   than these calls, which leaves it part-way and of no further use. */
TOVU_FDT_EXPORT int fdt_finish(void *fdt);

/** @} */

/* ---- Resizing editor -------------------------------------------------------- */

/** @name Resizing editor
 * Edits a finished blob of version 17 whose blocks lie in the order
 * header, reservations, structure, strings, growing into the free space
 * between its data and `totalsize`: open it with fdt_open_into() into a
 * larger buffer first, and fdt_pack() it afterwards. Every call first
 * returns -FDT_ERR_BADMAGIC, -FDT_ERR_BADVERSION or -FDT_ERR_BADSTATE for
 * an unreadable blob, -FDT_ERR_BADVERSION below version 17 and
 * -FDT_ERR_BADLAYOUT for another block order (a version above 17 is
 * rewritten as 17 even when the call then fails). -FDT_ERR_NOSPACE means
 * the change did not fit the free space; nothing moved. After a
 * successful edit, look offsets up again. Names are only ever added to
 * the strings block, never removed. A value or name passed in may lie
 * inside the blob itself, but not in its free space, which the edit
 * overwrites: that gives -FDT_ERR_BADVALUE.
 * @{ */

/** Appends a memory reservation entry.
 * @param fdt the blob
 * @param address the range's start
 * @param size the range's length
 * @return 0; the editor's probe errors; -FDT_ERR_TRUNCATED when the list
 *   has no end inside the blob; -FDT_ERR_NOSPACE. */
TOVU_FDT_EXPORT int fdt_add_mem_rsv(void *fdt, uint64_t address, uint64_t size);

/** Deletes memory reservation entry @p n.
 * @param fdt the blob
 * @param n the entry's index, from 0
 * @return 0; the editor's probe errors; -FDT_ERR_BADOFFSET for a negative
 *   @p n; -FDT_ERR_NOTFOUND when @p n is not below the number of entries
 *   (nothing changed). */
TOVU_FDT_EXPORT int fdt_del_mem_rsv(void *fdt, int n);

/** Renames a node. Siblings are not searched: a duplicate name is
 * allowed.
 * @param fdt the blob
 * @param nodeoffset the node's offset
 * @param name the new name, NUL-terminated
 * @return 0; the editor's probe errors; the error of fdt_get_name()
 *   (-FDT_ERR_BADOFFSET when @p nodeoffset is not a node);
 *   -FDT_ERR_BADVALUE for a name in the free space; -FDT_ERR_NOSPACE. */
TOVU_FDT_EXPORT int fdt_set_name(void *fdt, int nodeoffset, const char *name);

/** Makes a property's value exactly @p len bytes long, creating the
 * property as the node's first when it is absent, and hands out the
 * value's address for the caller to fill (as many old bytes as fit stay
 * at its front).
 * @param fdt the blob
 * @param nodeoffset the node's offset
 * @param name the property's name, NUL-terminated
 * @param len the value's length in bytes
 * @param prop_data receives the value's address on success
 * @return 0; the editor's probe errors; -FDT_ERR_BADVALUE for a negative
 *   @p len; lookup errors other than -FDT_ERR_NOTFOUND
 *   (-FDT_ERR_BADOFFSET when @p nodeoffset is not a node, ...);
 *   -FDT_ERR_NOSPACE (a new name appended before the record found no room
 *   stays in the strings block). */
TOVU_FDT_EXPORT int fdt_setprop_placeholder(void *fdt, int nodeoffset, const char *name, int len,
                                            void **prop_data);

/** Sets a property's value, creating the property as the node's first when
 * it is absent. With @p len 0, @p val is not read and may be NULL.
 * @param fdt the blob
 * @param nodeoffset the node's offset
 * @param name the property's name, NUL-terminated
 * @param val the value
 * @param len the value's length in bytes
 * @return as fdt_setprop_placeholder(), and -FDT_ERR_BADVALUE for a value
 *   in the free space. */
TOVU_FDT_EXPORT int fdt_setprop(void *fdt, int nodeoffset, const char *name, const void *val,
                                int len);

/** Appends bytes to a property's value, creating the property (as the
 * node's first) when it is absent.
 * @param fdt the blob
 * @param nodeoffset the node's offset
 * @param name the property's name, NUL-terminated
 * @param val the bytes to append
 * @param len their number
 * @return 0; the editor's probe errors; -FDT_ERR_BADVALUE for a negative
 *   @p len or bytes in the free space; -FDT_ERR_BADOFFSET when
 *   @p nodeoffset is not a node; -FDT_ERR_NOSPACE. */
TOVU_FDT_EXPORT int fdt_appendprop(void *fdt, int nodeoffset, const char *name, const void *val,
                                   int len);

/** Deletes a property. Its name stays in the strings block.
 * @param fdt the blob
 * @param nodeoffset the node's offset
 * @param name the property's name, NUL-terminated
 * @return 0; the editor's probe errors; the code of fdt_get_property()
 *   (-FDT_ERR_NOTFOUND when the node has no such property,
 *   -FDT_ERR_BADOFFSET for a bad node offset). */
TOVU_FDT_EXPORT int fdt_delprop(void *fdt, int nodeoffset, const char *name);

/** Adds an empty child node named by the first @p namelen bytes of
 * @p name, as the parent's first child (after its properties).
 * @param fdt the blob
 * @param parentoffset the parent's offset; a negative value (a failed
 *   lookup) is returned unchanged
 * @param name the new node's name (the @p namelen bytes hold no NUL)
 * @param namelen the name's length in bytes
 * @return the new node's offset (0 or more); the editor's probe errors;
 *   -FDT_ERR_BADVALUE for a negative @p namelen, a NUL inside the name or
 *   a name in the free space; -FDT_ERR_EXISTS when a child of that name exists (a name without "@"
 *   also clashes with "name@unit"; decided before the space test);
 *   -FDT_ERR_BADOFFSET when @p parentoffset is not a node;
 *   -FDT_ERR_NOSPACE. */
TOVU_FDT_EXPORT int fdt_add_subnode_namelen(void *fdt, int parentoffset, const char *name,
                                            int namelen);

/** fdt_add_subnode_namelen() with a NUL-terminated name.
 * @param fdt the blob
 * @param parentoffset the parent's offset
 * @param name the new node's name, NUL-terminated
 * @return as fdt_add_subnode_namelen(). */
TOVU_FDT_EXPORT int fdt_add_subnode(void *fdt, int parentoffset, const char *name);

/** Deletes a node with its whole subtree.
 * @param fdt the blob
 * @param nodeoffset the node's offset
 * @return 0; the editor's probe errors; -FDT_ERR_BADOFFSET when
 *   @p nodeoffset is not a node; a walk error. */
TOVU_FDT_EXPORT int fdt_del_node(void *fdt, int nodeoffset);

/** Opens a finished blob for editing in a buffer of @p bufsize bytes: the
 * result is a version 17 blob in canonical block order whose `totalsize`
 * is @p bufsize, the bytes behind its data being free space. A blob
 * already in that order is copied whole; others (version 16 headers,
 * other block orders) are rearranged, and blobs of versions 3 to 15 are
 * converted to version 17 form (own names instead of full paths, no
 * value gaps). The destination may be the source itself or overlap it;
 * rearranging onto an overlapping buffer uses the bytes right behind the
 * source as scratch space.
 * @param fdt the source blob
 * @param buf the destination buffer
 * @param bufsize its size in bytes
 * @return 0; the read probe's code; -FDT_ERR_BADSTATE for an unfinished
 *   blob (finish it first); -FDT_ERR_BADVERSION for version 2;
 *   -FDT_ERR_TRUNCATED for a reservation list without end or blocks
 *   outside the source; a walk error for an old structure that cannot be
 *   followed; -FDT_ERR_NOSPACE when @p bufsize is negative, below the
 *   source's `totalsize` (copied case) or below the rearranged size, or
 *   when an overlapping destination leaves no scratch space. Nothing is
 *   written on failure. */
TOVU_FDT_EXPORT int fdt_open_into(const void *fdt, void *buf, int bufsize);

/** Packs an edited blob: closes the gaps between its blocks and lowers
 * `totalsize` to the bytes in use.
 * @param fdt the blob
 * @return 0; the editor's probe errors; -FDT_ERR_TRUNCATED for a
 *   reservation list without end; -FDT_ERR_BADLAYOUT for a reservation
 *   list that runs into the structure block. */
TOVU_FDT_EXPORT int fdt_pack(void *fdt);

/** Creates a blob holding only an empty root node, opened for editing
 * over the whole buffer (`totalsize` is @p bufsize).
 * @param buf the buffer
 * @param bufsize its size in bytes; 80 at least
 * @return 0; -FDT_ERR_NOSPACE for a buffer below 80 bytes or a negative
 *   @p bufsize. */
TOVU_FDT_EXPORT int fdt_create_empty_tree(void *buf, int bufsize);

/** @} */

/* ---- Overlays ------------------------------------------------------------- */

/** @name Overlays
 * @{ */

/* Applies overlay fdto to base fdt. The overlay is consumed (its magic is
 * overwritten) once both probes pass; on failure the base is too. */
/** Applies an overlay to a base blob: renumbers the overlay's phandles
 * above the base's, resolves its local and external references (through
 * the base's "__symbols__"), merges each fragment's "__overlay__" node
 * into its "target" or "target-path" node of the base and publishes the
 * overlay's labels in the base's "__symbols__".
 *
 * Open the base with room first (fdt_open_into()). Once both blobs pass
 * the read probe the overlay is consumed in every case: its magic is
 * overwritten with 0xffffffff. On success the base holds the merged tree.
 * On failure the base is invalidated too (magic 0xffffffff) and may hold
 * part of the merge: a caller that needs the base as it was applies the
 * overlay to a copy, and keeps a copy of the overlay to use it again.
 * @param fdt the base blob, opened for editing
 * @param fdto the overlay blob
 * @return 0; the read probe's code for either blob (base first; neither is
 *   written); or, with both blobs invalidated, the first failing stage's
 *   code: -FDT_ERR_BADOVERLAY, -FDT_ERR_BADPHANDLE, -FDT_ERR_NOPHANDLES,
 *   -FDT_ERR_BADVALUE, -FDT_ERR_NOTFOUND, -FDT_ERR_BADPATH,
 *   -FDT_ERR_INTERNAL for a malformed overlay or missing targets or
 *   labels; -FDT_ERR_NOSPACE when the base lacks room; the editor's probe
 *   errors for a base not opened for editing. */
TOVU_FDT_EXPORT int fdt_overlay_apply(void *fdt, void *fdto);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* TOVU_FDT_H */

/*
 * Stand-in for the parts of the kernel's <linux/module.h> that the
 * tovu_fdt module glue uses, written for a 32-bit ARM kernel 4.9:
 *
 *  - EXPORT_SYMBOL(sym): one export-table entry {function address, name
 *    address}. Each entry goes into its own section "___ksymtab+<sym>"
 *    and the module link script merges them, sorted by section name, into
 *    "__ksymtab": the loader looks names up by binary search. The names
 *    go into "__ksymtab_strings". No checksum (no "__kcrctab") is made.
 *  - struct module_record: the module record placed in
 *    ".gnu.linkonce.this_module". The real kernel's record is larger and
 *    depends on the kernel's configuration; this one keeps what the
 *    loader stand-in reads: the name and the two routine slots.
 *
 * In a real kernel tree the kernel's own header replaces this file and
 * the kernel's build (modpost) makes the module record and information.
 */
#ifndef TOVU_KLAYER_LINUX_MODULE_H
#define TOVU_KLAYER_LINUX_MODULE_H

#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One export-table entry, as the kernel's loader reads it: two words. */
struct kernel_symbol {
    unsigned long value;
    const char *name;
};

#define TOVU_KSYM_STR_(x) #x

#define EXPORT_SYMBOL(sym)                                                              \
    static const char tovu_ksym_name_##sym[]                                            \
        __attribute__((section("__ksymtab_strings"), aligned(1))) = TOVU_KSYM_STR_(sym); \
    static const struct kernel_symbol tovu_ksym_entry_##sym                             \
        __attribute__((section("___ksymtab+" TOVU_KSYM_STR_(sym)), used)) = {           \
            (unsigned long)&sym, tovu_ksym_name_##sym}

/* Module name length, the record's name field included (64 bytes less
 * one word, as on a 32-bit kernel). */
#define MODULE_NAME_LEN (64 - sizeof(unsigned long))

struct module_record {
    unsigned long state;         /* set by the loader */
    unsigned long list[2];       /* set by the loader */
    char name[MODULE_NAME_LEN];  /* NUL-padded */
    int (*init)(void);           /* null: nothing runs at load */
    void (*exit)(void);          /* null: nothing runs at unload */
};

/* One "key=value" entry of the module information section. */
#define TOVU_MODULE_INFO(tag, key, value)                                       \
    static const char tovu_modinfo_##tag[]                                      \
        __attribute__((section(".modinfo"), used, aligned(1))) = key "=" value

#ifdef __cplusplus
}
#endif

#endif

/*
 * The module's record and information, as a 4.9 kernel's module build
 * would add them: the name "tovu_fdt", no initialisation or exit routine,
 * and exactly two information entries, "depends=" (nothing) then the
 * version magic of the kernel it is built for (ending in one blank).
 * Only the module build outside a kernel tree uses this unit; in a
 * kernel tree the kernel's build makes both (see module/Kbuild).
 */
#include <linux/module.h>

/* One array, so the two entries stay in this order. */
static const char tovu_modinfo[] __attribute__((section(".modinfo"), used, aligned(1))) =
    "depends=\0"
    "vermagic=4.9.118 SMP mod_unload ARMv7 ";

struct module_record __this_module __attribute__((section(".gnu.linkonce.this_module"))) = {
    .name = "tovu_fdt",
};

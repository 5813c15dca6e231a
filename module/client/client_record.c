/*
 * The client module's record and information, as a 4.9 kernel's module
 * build makes them: the name "tovu_client" in the record and in a
 * "name=" entry, no initialisation or exit routine, "depends=tovu_fdt"
 * (the module whose exports it calls) and the
 * same version magic as tovu_fdt, which names an ARM-state ARMv7 kernel
 * (a Thumb-2 kernel's magic would add "thumb2 ").
 *
 * The faulty variants the loader tests must refuse are built from this
 * unit with TOVU_CLIENT_FAULT_VERMAGIC or TOVU_CLIENT_FAULT_DEPENDS.
 */
#include <linux/module.h>

#ifdef TOVU_CLIENT_FAULT_VERMAGIC
#define TOVU_CLIENT_VERMAGIC "4.9.118 SMP mod_unload ARMv7 thumb2 "
#else
#define TOVU_CLIENT_VERMAGIC "4.9.118 SMP mod_unload ARMv7 "
#endif

#ifdef TOVU_CLIENT_FAULT_DEPENDS
#define TOVU_CLIENT_DEPENDS "tovu_fdt,tovu_gpio"
#else
#define TOVU_CLIENT_DEPENDS "tovu_fdt"
#endif

/* One array, so the entries stay in this order. */
static const char tovu_client_modinfo[] __attribute__((section(".modinfo"), used, aligned(1))) =
    "name=tovu_client\0"
    "depends=" TOVU_CLIENT_DEPENDS "\0"
    "vermagic=" TOVU_CLIENT_VERMAGIC;

struct module_record __this_module __attribute__((section(".gnu.linkonce.this_module"))) = {
    .name = "tovu_client",
};

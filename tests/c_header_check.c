/* The public header compiles as C99 (this unit is built with -std=c99
 * -pedantic) and its functions are callable by name from C. */
#include "tovu_fdt.h"

int tovu_c_header_check(const void *fdt);

int tovu_c_header_check(const void *fdt)
{
    int len = 0;
    const void *p;
    if (fdt_check_header(fdt) != 0)
        return -1;
    p = fdt_getprop(fdt, 0, "compatible", &len);
    return p ? len : len;
}

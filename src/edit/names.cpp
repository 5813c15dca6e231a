// Renaming a node: the name record grows or shrinks in whole words.
#include "edit/edit_internal.h"

using namespace tovu;

extern "C" int fdt_set_name(void *fdt, int nodeoffset, const char *name) {
    const uint32_t newlen = static_cast<uint32_t>(strlen(name));
    SourceBytes src;
    source_begin(&src, fdt, name, newlen);
    int err = fdt_edit_probe_(fdt);
    if (err) return err;
    int oldlen;
    const char *old = fdt_get_name(fdt, nodeoffset, &oldlen);
    if (!old) return oldlen;
    // The new name may be another node's name in this blob.
    err = source_check(&src, fdt);
    if (err) return err;
    u8 *p = bytes_of(const_cast<char *>(old));
    const uint32_t newa = align4(newlen + 1);
    err = splice_struct_with(fdt, p, align4(as_u32(oldlen) + 1), newa, p, &src);
    if (err) return err;
    // The NUL and zero bytes up to the next tag.
    zero_fill(p + newlen, newa - newlen);
    return 0;
}

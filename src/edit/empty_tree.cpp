// A minimal editable blob: a root node with no name, properties or
// children, built with the sequential writer and opened over the buffer.
#include "edit/edit_internal.h"

extern "C" int fdt_create_empty_tree(void *buf, int bufsize) {
    // The writer takes an unsigned size; a negative one is no size at all.
    if (bufsize < 0) return -FDT_ERR_NOSPACE;
    int err = fdt_create(buf, static_cast<uint32_t>(bufsize));
    if (!err) err = fdt_finish_reservemap(buf);
    if (!err) err = fdt_begin_node(buf, "");
    if (!err) err = fdt_end_node(buf);
    if (!err) err = fdt_finish(buf);
    if (err) return err;
    return fdt_open_into(buf, buf, bufsize);
}

/*
 * Reads a finished blob node by node and replays it as begin, property and end calls on a blob
 * being written in sequence. copy_node_contents does the walk; rebuild_blob uses it once, and
 * repeated_tree_blob once for the root and once per further copy. The writer fixes the order:
 * create, reservations, root begin, contents, root end, finish. Failures travel up as negative
 * codes until repeated_tree_blob turns them into an exception.
 */
#include "tree_copy.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "tovu_fdt.h"

namespace peerbench {

namespace {

bool is_phandle_name(const char *name) {
    return std::strcmp(name, "phandle") == 0 || std::strcmp(name, "linux,phandle") == 0;
}

int copy_properties(const void *src, void *dst, int node, uint32_t phandle_shift) {
    int prop = fdt_first_property_offset(src, node);
    for (; prop >= 0; prop = fdt_next_property_offset(src, prop)) {
        const char *name = nullptr;
        int len = 0;
        const void *value = fdt_getprop_by_offset(src, prop, &name, &len);
        // On failure len holds the negative error code instead of a length.
        if (!value) return len;
        int err;
        // The length test also guards the 4-byte load below. With a shift of 0 every value is
        // copied byte for byte.
        if (phandle_shift && len == 4 && is_phandle_name(name)) {
            // Values are big-endian in the blob: 5 shifted by 16 is written as 00 00 00 15 in hex.
            const uint32_t shifted = fdt_load_be32(value) + phandle_shift;
            const uint8_t be[4] = {uint8_t(shifted >> 24), uint8_t(shifted >> 16),
                                   uint8_t(shifted >> 8), uint8_t(shifted)};
            err = fdt_property(dst, name, be, 4);
        } else {
            err = fdt_property(dst, name, value, len);
        }
        if (err) return err;
    }
    // Running out of properties is the normal end, so only other codes count as errors.
    return prop == -FDT_ERR_NOTFOUND ? 0 : prop;
}

}  // namespace

int copy_node_contents(const void *src, void *dst, int node, uint32_t phandle_shift) {
    if (int err = copy_properties(src, dst, node, phandle_shift)) return err;
    // Depth is counted from node: its children are at 1, and the walk
    // has left node's subtree once the counter drops to 0 or below.
    int depth = 0, open = 0, err = 0;
    int n = fdt_next_node(src, node, &depth);
    for (; n >= 0 && depth > 0; n = fdt_next_node(src, n, &depth)) {
        // Ends every open node at this depth or deeper before the next begins. Going from depth 3
        // to 1 makes three end calls; going down to a child makes none.
        for (; open >= depth; --open)
            if ((err = fdt_end_node(dst))) return err;
        int len = 0;
        const char *name = fdt_get_name(src, n, &len);
        if (!name) return len;
        if ((err = fdt_begin_node(dst, name))) return err;
        open = depth;
        if ((err = copy_properties(src, dst, n, phandle_shift))) return err;
    }
    if (n < 0 && n != -FDT_ERR_NOTFOUND) return n;
    // Closes what the last node left open. The end of node itself is left to the caller.
    for (; open > 0; --open)
        if ((err = fdt_end_node(dst))) return err;
    return 0;
}

int copy_reservations(const void *src, void *dst) {
    const int count = fdt_num_mem_rsv(src);
    if (count < 0) return count;
    for (int i = 0; i < count; ++i) {
        uint64_t address = 0, size = 0;
        if (int err = fdt_get_mem_rsv(src, i, &address, &size)) return err;
        if (int err = fdt_add_reservemap_entry(dst, address, size)) return err;
    }
    // Needed even with no entries, since the writer takes no nodes until the reservation block is
    // ended.
    return fdt_finish_reservemap(dst);
}

int rebuild_blob(const void *src, void *buf, uint32_t bufsize) {
    int err = fdt_create(buf, bufsize);
    if (!err) err = copy_reservations(src, buf);
    if (!err) err = fdt_begin_node(buf, "");
    if (!err) err = copy_node_contents(src, buf, 0);
    if (!err) err = fdt_end_node(buf);
    if (!err) err = fdt_finish(buf);
    return err;
}

uint32_t max_phandle(const void *src) {
    uint32_t max = 0;
    for (int n = 0; n >= 0; n = fdt_next_node(src, n, nullptr)) {
        const uint32_t ph = fdt_get_phandle(src, n);
        // ~0u is not a valid phandle, and taking it as the maximum would spoil the shift built on
        // it.
        if (ph != ~0u && ph > max) max = ph;
    }
    return max;
}

Bytes repeated_tree_blob(const Bytes &orig, int copies) {
    const void *src = orig.data();
    const uint32_t shift = max_phandle(src);
    // Room for the copies plus slack for the new parents' names.
    Bytes out(orig.size() * size_t(copies) + 4096 * size_t(copies));
    void *dst = out.data();
    int err = fdt_create(dst, uint32_t(out.size()));
    if (!err) err = copy_reservations(src, dst);
    if (!err) err = fdt_begin_node(dst, "");
    if (!err) err = copy_node_contents(src, dst, 0);
    for (int i = 1; !err && i < copies; ++i) {
        err = fdt_begin_node(dst, ("copy@" + std::to_string(i)).c_str());
        // The root's own contents serve as copy 0. With a largest phandle of 10, they keep 1 to
        // 10, copy 1 gets 11 to 20 and copy 2 gets 21 to 30.
        if (!err) err = copy_node_contents(src, dst, 0, shift * uint32_t(i));
        if (!err) err = fdt_end_node(dst);
    }
    if (!err) err = fdt_end_node(dst);
    if (!err) err = fdt_finish(dst);
    if (err) throw std::runtime_error(std::string("repeated tree: ") + fdt_strerror(err));
    // The header holds the total size at byte 4, valid only once fdt_finish has succeeded.
    // Resizing to it drops the spare room.
    out.resize(fdt_load_be32(out.data() + 4));
    return out;
}

}  // namespace peerbench

// Converting an old structure block tag by tag: node names lose their
// path prefix, property values lose their alignment gap, every record is
// padded with zeros to the next word.
#include "edit/old_version.h"

namespace tovu {

namespace {

// Appends n bytes (or zeros when from is null) at out + *size.
void emit(u8 *out, uint32_t *size, const void *from, uint32_t n) {
    if (out) {
        if (from)
            memcpy(out + *size, from, n);
        else
            zero_fill(out + *size, n);
    }
    *size += n;
}

void emit_tag(u8 *out, uint32_t *size, uint32_t tag) {
    u8 word[4];
    store_be32(word, tag);
    emit(out, size, word, 4);
}

// Emits bytes then zeros up to the next multiple of 4.
void emit_padded(u8 *out, uint32_t *size, const void *from, uint32_t n) {
    emit(out, size, from, n);
    emit(out, size, nullptr, align4(n) - n);
}

}  // namespace

int convert_old_structure(const void *fdt, u8 *out) {
    const StructView sv = StructView::of(fdt);
    uint32_t size = 0;
    int offset = 0, next;
    for (;;) {
        const uint32_t tag = next_tag(sv, offset, &next);
        if (next < 0) return next;
        const u8 *rec = sv.base + as_u32(offset);
        switch (tag) {
        case FDT_BEGIN_NODE: {
            // The stored text is the full path; the node's name follows
            // its last "/" (the root's "/" gives the empty name).
            const char *stored = reinterpret_cast<const char *>(rec + 4);
            const char *slash = strrchr(stored, '/');
            if (!slash) return -FDT_ERR_BADSTRUCTURE;
            emit_tag(out, &size, FDT_BEGIN_NODE);
            emit_padded(out, &size, slash + 1, static_cast<uint32_t>(strlen(slash + 1)) + 1);
            break;
        }
        case FDT_PROP: {
            const uint32_t len = load_be32(rec + 4);
            const u8 *value = sv.base + value_offset(sv.version, as_u32(offset), len);
            emit(out, &size, rec, kPropHeaderSize);  // tag, len, nameoff
            emit_padded(out, &size, value, len);
            break;
        }
        default:  // FDT_END_NODE, FDT_NOP, FDT_END
            emit_tag(out, &size, tag);
            if (tag == FDT_END) return as_int(size);
            break;
        }
        offset = next;
    }
}

uint32_t old_strings_extent(const void *fdt, uint32_t strings_size) {
    const StructView sv = StructView::of(fdt);
    uint32_t extent = strings_size;
    int offset = 0, next;
    for (;;) {
        const uint32_t tag = next_tag(sv, offset, &next);
        if (next < 0 || tag == FDT_END) return extent;
        if (tag == FDT_PROP) {
            const uint32_t nameoff = load_be32(sv.base + as_u32(offset) + 8);
            int len = 0;
            // A name that does not read in the source is left as it is.
            if (fdt_get_string(fdt, as_int(nameoff), &len) && nameoff + as_u32(len) + 1 > extent)
                extent = nameoff + as_u32(len) + 1;
        }
        offset = next;
    }
}

}  // namespace tovu

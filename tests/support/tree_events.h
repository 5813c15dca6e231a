// A blob's tree as a flat list of events (begin node, property, end
// node) plus its reservations, read with the library's read side, and
// a replay of such a list through the sequential writer. Header-only so
// that the benchmarks can use it as well.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/blob_asm.h"
#include "tovu_fdt_internal.h"

namespace testblob {

struct TreeEvent {
    enum Kind { kBegin, kProp, kEnd } kind;
    std::string name;  // node or property name
    Bytes value;       // property value

    bool operator==(const TreeEvent &o) const {
        return kind == o.kind && name == o.name && value == o.value;
    }
};

struct TreeDump {
    std::vector<std::pair<uint64_t, uint64_t>> reservations;
    std::vector<TreeEvent> events;
    int error = 0;  // first read error met, 0 when the whole tree was read

    bool operator==(const TreeDump &o) const {
        return reservations == o.reservations && events == o.events && error == o.error;
    }
};

// Walks the structure tag by tag (no-op tags are skipped) and reads every
// name and value through the read side.
inline TreeDump dump_tree(const void *fdt) {
    TreeDump d;
    const int n = fdt_num_mem_rsv(fdt);
    if (n < 0) d.error = n;
    for (int i = 0; i < n; ++i) {
        uint64_t addr = 0, size = 0;
        if (int err = fdt_get_mem_rsv(fdt, i, &addr, &size)) {
            d.error = err;
            return d;
        }
        d.reservations.emplace_back(addr, size);
    }
    int offset = 0, next = 0;
    for (;;) {
        const uint32_t tag = fdt_next_tag(fdt, offset, &next);
        if (tag == FDT_END) {
            if (next < 0) d.error = next;
            return d;
        }
        if (tag == FDT_BEGIN_NODE) {
            int len = 0;
            const char *name = fdt_get_name(fdt, offset, &len);
            if (!name) {
                d.error = len;
                return d;
            }
            d.events.push_back({TreeEvent::kBegin, std::string(name, size_t(len)), {}});
        } else if (tag == FDT_PROP) {
            int len = 0;
            const char *name = nullptr;
            const auto *val = static_cast<const uint8_t *>(fdt_getprop_by_offset(fdt, offset, &name, &len));
            if (!val) {
                d.error = len;
                return d;
            }
            d.events.push_back({TreeEvent::kProp, name, Bytes(val, val + len)});
        } else if (tag == FDT_END_NODE) {
            d.events.push_back({TreeEvent::kEnd, {}, {}});
        }
        offset = next;
    }
}

// Replays a dump through the sequential writer. Each call goes through
// retry(call), which returns the call's final result (a plain caller
// just runs it; a growing caller resizes on -FDT_ERR_NOSPACE and repeats).
template <typename Blob, typename Retry>
int replay(const TreeDump &d, Blob blob, Retry retry) {
    int err = 0;
    for (const auto &[addr, size] : d.reservations)
        if ((err = retry([&] { return fdt_add_reservemap_entry(blob(), addr, size); }))) return err;
    if ((err = retry([&] { return fdt_finish_reservemap(blob()); }))) return err;
    for (const TreeEvent &e : d.events) {
        switch (e.kind) {
        case TreeEvent::kBegin:
            err = retry([&] { return fdt_begin_node(blob(), e.name.c_str()); });
            break;
        case TreeEvent::kProp:
            err = retry([&] {
                return fdt_property(blob(), e.name.c_str(), e.value.data(), int(e.value.size()));
            });
            break;
        case TreeEvent::kEnd:
            err = retry([&] { return fdt_end_node(blob()); });
            break;
        }
        if (err) return err;
    }
    return retry([&] { return fdt_finish(blob()); });
}

}  // namespace testblob

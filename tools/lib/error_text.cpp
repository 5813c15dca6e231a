#include "error_text.h"

#include "tovu_fdt.h"

namespace tovu::tool {

std::string error_text(int err) {
    switch (-err) {
    case FDT_ERR_NOTFOUND: return "not found";
    case FDT_ERR_EXISTS: return "a node of that name already exists";
    case FDT_ERR_NOSPACE: return "no room left in the buffer";
    case FDT_ERR_BADOFFSET: return "bad offset: a structure or string offset that designates nothing there";
    case FDT_ERR_BADPATH: return "bad path: it neither starts with / nor names an alias";
    case FDT_ERR_BADPHANDLE: return "bad phandle: an impossible value or a phandle property of the wrong size";
    case FDT_ERR_BADSTATE: return "blob in the wrong construction state";
    case FDT_ERR_TRUNCATED:
        return "truncated: a block, tag, string or the reservation list runs past the end of the blob";
    case FDT_ERR_BADMAGIC: return "bad magic: not a devicetree blob";
    case FDT_ERR_BADVERSION: return "unsupported blob version";
    case FDT_ERR_BADSTRUCTURE: return "bad structure: an invalid tag, an unterminated name or unbalanced nodes";
    case FDT_ERR_BADLAYOUT: return "blocks not in the order the editor needs";
    case FDT_ERR_INTERNAL: return "internal inconsistency in the library";
    case FDT_ERR_BADNCELLS: return "bad #address-cells or #size-cells";
    case FDT_ERR_BADVALUE: return "a property value is malformed for its use";
    case FDT_ERR_BADOVERLAY: return "malformed overlay";
    case FDT_ERR_NOPHANDLES: return "phandle numbers exhausted";
    default: return fdt_strerror(err);
    }
}

}  // namespace tovu::tool

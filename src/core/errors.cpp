// Texts of the error codes.
#include "blob.h"

namespace {

// Indexed by code; index 0 is unused (0 is not an error).
constexpr const char *kErrorNames[FDT_ERR_MAX + 1] = {
    nullptr,
    "FDT_ERR_NOTFOUND",
    "FDT_ERR_EXISTS",
    "FDT_ERR_NOSPACE",
    "FDT_ERR_BADOFFSET",
    "FDT_ERR_BADPATH",
    "FDT_ERR_BADPHANDLE",
    "FDT_ERR_BADSTATE",
    "FDT_ERR_TRUNCATED",
    "FDT_ERR_BADMAGIC",
    "FDT_ERR_BADVERSION",
    "FDT_ERR_BADSTRUCTURE",
    "FDT_ERR_BADLAYOUT",
    "FDT_ERR_INTERNAL",
    "FDT_ERR_BADNCELLS",
    "FDT_ERR_BADVALUE",
    "FDT_ERR_BADOVERLAY",
    "FDT_ERR_NOPHANDLES",
};

}  // namespace

extern "C" const char *fdt_strerror(int errval) {
    if (errval > 0) return "<valid offset/length>";
    if (errval == 0) return "<no error>";
    if (errval >= -FDT_ERR_MAX) return kErrorNames[-errval];
    return "<unknown error>";
}

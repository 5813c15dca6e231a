// A user-space stand-in for the kernel's module loader, for 32-bit ARM
// relocatable modules (.ko). It does what the kernel's loader does with
// the parts of a module that tovu_fdt relies on:
//   - checks the ELF header (ELF32, little-endian ARM, relocatable);
//   - reads the module information and refuses a version magic other than
//     the one the module must be built for, and a module whose depends=
//     names a module that is not loaded;
//   - copies the allocatable sections into executable memory, anywhere or
//     at a chosen place in a ModuleArea;
//   - resolves undefined symbols against the ten kernel routines the
//     library may call and the export tables of the modules already
//     loaded, and refuses any other (naming it, and saying when a loaded
//     module has the name without exporting it);
//   - applies every relocation, refusing types it does not know (by name)
//     and, as a Linux 4.9 ARM kernel without module PLTs does, branches
//     whose target lies beyond a plain branch's +/-32 MiB reach;
//   - confirms the module record has no initialisation or exit routine;
//   - publishes the export table ("__ksymtab") for lookup by name.
//
// The module is built soft-float (kernel code must not touch the FPU),
// while this program is hard-float user space. The two calling
// conventions differ only in how floating-point values are passed; every
// library function takes and returns integers and pointers only, where
// the base procedure-call standard is the same, so calling module code
// through plain function pointers is sound.
#ifndef TOVU_KO_LOADER_H
#define TOVU_KO_LOADER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "module_area.h"

namespace koload {

// The version magic the module must carry.
inline constexpr const char *kExpectedVermagic = "4.9.118 SMP mod_unload ARMv7 ";

struct Symbol {
    std::string name;
    uintptr_t address = 0;  // loaded address (0 when undefined and unresolved)
    unsigned type = 0;      // STT_*
    unsigned bind = 0;      // STB_*
    bool defined = false;   // defined in the module itself
};

struct Export {
    const char *name;  // inside the loaded module
    uintptr_t address;
};

struct Relocation {
    unsigned type;       // R_ARM_*
    std::string symbol;  // name of the symbol it refers to ("" for a section)
};

class Module;

struct LoadOptions {
    // Modules loaded before this one: their export tables resolve its
    // undefined names, and its depends= may name only them.
    std::vector<const Module *> loaded;
    // Where to place the module: null for anywhere; else in this area at
    // the first free place at or after `offset`. The area must outlive
    // the module.
    ModuleArea *area = nullptr;
    size_t offset = 0;
};

class Module {
public:
    // Loads a module image. On failure returns null and puts the reason
    // into *error.
    static std::unique_ptr<Module> load(const std::vector<unsigned char> &image,
                                        std::string *error);
    static std::unique_ptr<Module> load(const std::vector<unsigned char> &image,
                                        const LoadOptions &options, std::string *error);
    ~Module();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    // Address of the exported function with this name, or null. Binary
    // search over the table, which the loader checked is sorted.
    void *lookup(const char *name) const;

    const std::string &name() const { return name_; }
    const std::vector<Export> &exports() const { return exports_; }
    const std::vector<std::string> &modinfo() const { return modinfo_; }
    const std::vector<Symbol> &symbols() const { return symbols_; }
    // The relocations applied to the loaded sections, in file order.
    const std::vector<Relocation> &relocations() const { return relocations_; }
    // Names the depends= entry lists.
    const std::vector<std::string> &depends() const { return depends_; }
    // Address of a function the module defines with external linkage
    // (exported or not), or null.
    void *defined_function(const char *name) const;
    // Whether the module defines a global symbol of this name.
    bool defines(const std::string &name) const;
    // Loaded address of the module's first byte.
    uintptr_t base() const { return reinterpret_cast<uintptr_t>(map_); }
    // Bytes of executable code loaded.
    size_t code_size() const { return code_size_; }
    // Bytes of memory the module occupies once loaded.
    size_t image_size() const { return map_size_; }

private:
    Module() = default;
    friend class Loader;

    void *map_ = nullptr;
    size_t map_size_ = 0;
    ModuleArea *area_ = nullptr;  // where map_ lies, when placed in an area
    size_t code_size_ = 0;
    std::string name_;
    std::vector<Export> exports_;
    std::vector<std::string> modinfo_;
    std::vector<Symbol> symbols_;
    std::vector<Relocation> relocations_;
    std::vector<std::string> depends_;
};

// Name of an ARM relocation type, for messages ("R_ARM_ABS32"), or
// "type N" for one without a name here.
std::string arm_reloc_name(unsigned type);

// The ten kernel routines the module may call, by name; null for any
// other name.
void *kernel_routine(const char *name);

std::vector<unsigned char> read_file(const std::string &path);

}  // namespace koload

#endif

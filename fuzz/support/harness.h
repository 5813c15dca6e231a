// Shared pieces of the fuzz targets: a reader of fuzz-chosen values, a
// buffer fenced by poisoned guard regions, checks that a returned pointer
// lies inside the buffer it came from, and the read-only call script.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace fuzz {

// Hands out values from a byte string; once it runs dry every value is 0.
class Script {
  public:
    Script(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    bool more() const { return i_ < n_; }
    uint8_t u8() { return i_ < n_ ? p_[i_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
    uint64_t u64() { return u32() | (static_cast<uint64_t>(u32()) << 32); }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    // Up to max bytes taken as they are.
    std::string bytes(size_t max) {
        size_t n = u8() % (max + 1);
        if (n > n_ - i_) n = n_ - i_;
        std::string s(reinterpret_cast<const char *>(p_ + i_), n);
        i_ += n;
        return s;
    }

  private:
    const uint8_t *p_;
    size_t n_;
    size_t i_ = 0;
};

// Splits a fuzz input into a script and a blob: two bytes of script
// length (little endian), the script, then the blob.
struct Split {
    Script script;
    const uint8_t *blob;
    size_t blob_size;
};
Split split_input(const uint8_t *data, size_t size);

// A heap buffer with poisoned guard regions on both sides, filled with a
// known pattern so that writes are caught even where the poisoning is
// coarser than one byte. The buffer's start or its end (by choice) sits on
// a shadow granule boundary, so a one-byte overrun on that side trips
// AddressSanitizer at once; the pattern check catches the other side.
class GuardedBuffer {
  public:
    GuardedBuffer(size_t size, bool align_end);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;

    uint8_t *data() { return data_; }
    const uint8_t *data() const { return data_; }
    size_t size() const { return size_; }
    // Aborts if a guard byte changed.
    void check_guards() const;

  private:
    uint8_t *raw_ = nullptr;
    size_t raw_size_ = 0;
    uint8_t *data_ = nullptr;
    size_t size_ = 0;
};

// A blob handed to the readers: the buffer holds exactly max(totalsize, 40)
// bytes (the caller's guarantee that the library relies on), padded with
// zeros where the input is shorter and cut where it is longer. A totalsize
// beyond kMaxBlob is lowered to it.
constexpr size_t kMaxBlob = 1u << 20;
std::unique_ptr<GuardedBuffer> reader_buffer(const uint8_t *data, size_t size, bool align_end);

// Aborts unless [p, p + len) lies inside [base, base + size); then reads
// every byte so the sanitizer sees each of them.
void check_inside(const void *base, size_t size, const void *p, size_t len, const char *what);
// The same for a NUL-terminated string: its NUL must lie inside as well.
void check_string_inside(const void *base, size_t size, const char *s, const char *what);
[[noreturn]] void fail(const char *what);

// Exact-size heap copies of names, so that reading one byte past the
// length a caller passes is caught.
struct Name {
    std::unique_ptr<char[]> text;  // len bytes, no NUL
    std::unique_ptr<char[]> cstr;  // len bytes and a NUL
    int len = 0;
};
Name make_name(const std::string &s);

// Offsets of nodes and properties found by a bounded walk of the blob.
struct Offsets {
    std::vector<int> nodes;
    std::vector<int> props;
};
Offsets collect_offsets(const void *fdt);

// A digest of what a reader sees in the blob: every node's depth and
// name, every property's name and value, the reservations (bounded walk).
uint64_t tree_digest(const void *fdt);

// Runs a fuzz-chosen sequence of read-only calls on the blob in
// buf[0, size) and checks that every pointer returned lies inside it.
void run_read_script(const uint8_t *buf, size_t size, Script &script, const Offsets &offs);
// The same, for at most steps calls.
void run_read_steps(const uint8_t *buf, size_t size, Script &script, const Offsets &offs, size_t steps);

// Picks an offset: mostly a known node or property, sometimes any value.
int pick_offset(Script &s, const Offsets &offs);
int pick_node(Script &s, const Offsets &offs);
// Picks a name: a dictionary word, a string of the blob, or raw bytes.
std::string pick_name(Script &s, const void *fdt, size_t size, const Offsets &offs);

// Every corpus file whose name ends in suffix, from the directory named
// by TOVU_FUZZ_CORPUS or else the source tree's corpus.
std::vector<std::vector<uint8_t>> load_corpus(const char *suffix);

// Applies the overlay in ov to the base in base and checks the outcome:
// nothing outside either buffer written; a refused probe changes
// neither blob; once both probes pass the overlay is consumed, and the
// base is either marked unusable (on failure) or still passes the full
// check when it did before. The rest of the script then reads the base.
void apply_overlay_checked(GuardedBuffer &base, GuardedBuffer &ov, Script &script);

}  // namespace fuzz

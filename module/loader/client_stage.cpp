/*
 * Runs a loaded client module on a blob and checks its record against a second run of the same
 * calls, made through pointers taken from the provider module's exports. check_client gives each
 * side its own copy of the blob, because both sequences end by writing a cell. Sequence has to
 * mirror tovu_client_run call for call, its call counting included, or the comparison reports a
 * mismatch. Blob pointers are recorded as offsets, so the two copies can be compared although they
 * lie at different addresses.
 */
#include "client_stage.h"

#include <cstring>
#include <stdexcept>

#include "tovu_fdt.h"

namespace koload {

namespace {

// The published functions the client calls, looked up by name.
struct Direct {
    // Each slot takes its type from the public header's declaration; decltype does not evaluate
    // its operand, so naming a function here calls nothing.
    decltype(&fdt_check_header) check_header;
    decltype(&fdt_check_full) check_full;
    decltype(&fdt_path_offset) path_offset;
    decltype(&fdt_getprop) getprop;
    decltype(&fdt_get_alias) get_alias;
    decltype(&fdt_stringlist_count) stringlist_count;
    decltype(&fdt_stringlist_get) stringlist_get;
    decltype(&fdt_stringlist_search) stringlist_search;
    decltype(&fdt_node_check_compatible) node_check_compatible;
    decltype(&fdt_setprop_inplace_u32) setprop_inplace_u32;
    decltype(&fdt_strerror) strerror;
};

// Fn is deduced from the slot being filled. The cast cannot check that the name matches the slot,
// so each pair in direct_calls must be kept in step by hand.
template <typename Fn>
void find(const Module &m, const char *name, Fn *&fn) {
    void *p = m.lookup(name);
    if (!p) throw std::runtime_error(m.name() + " does not export " + name);
    fn = reinterpret_cast<Fn *>(p);
}

Direct direct_calls(const Module &m) {
    Direct d{};
    find(m, "fdt_check_header", d.check_header);
    find(m, "fdt_check_full", d.check_full);
    find(m, "fdt_path_offset", d.path_offset);
    find(m, "fdt_getprop", d.getprop);
    find(m, "fdt_get_alias", d.get_alias);
    find(m, "fdt_stringlist_count", d.stringlist_count);
    find(m, "fdt_stringlist_get", d.stringlist_get);
    find(m, "fdt_stringlist_search", d.stringlist_search);
    find(m, "fdt_node_check_compatible", d.node_check_compatible);
    find(m, "fdt_setprop_inplace_u32", d.setprop_inplace_u32);
    find(m, "fdt_strerror", d.strerror);
    return d;
}

// The client's own sequence of calls and bookkeeping, written again
// here so that the two can be compared.
class Sequence {
public:
    // Keeps references, so the table, request and results must outlive the object.
    Sequence(const Direct &f, void *fdt, const tovu_client_request &q, tovu_client_results &r)
        : f_(f), fdt_(fdt), q_(q), r_(r) {}

    // Only a failed header check skips the reads and the write; a failed full check is noted and
    // the sequence goes on, as in the client.
    int run(uint32_t bufsize) {
        clear();
        r_.check_header = f_.check_header(fdt_);
        note(r_.check_header);
        if (r_.check_header == 0) {
            r_.check_full = f_.check_full(fdt_, bufsize);
            note(r_.check_full);
            read_path();
            read_alias();
            write_cell();
        }
        r_.error_text = f_.strerror(r_.first_error);
        r_.calls++;
        return r_.first_error;
    }

private:
    const Direct &f_;
    void *fdt_;
    const tovu_client_request &q_;
    tovu_client_results &r_;

    int32_t offset(const void *p) const {
        return p ? static_cast<int32_t>(static_cast<const char *>(p) - static_cast<const char *>(fdt_))
                 : TOVU_CLIENT_NULL;
    }
    // Lengths, counts and offsets pass through here too, so only negative values are errors.
    // Results 0, -4, -1 leave first_error at -4 and add 3 to calls.
    void note(int32_t result) {
        r_.calls++;
        if (result < 0 && r_.first_error == 0) r_.first_error = result;
    }
    // Steps that are not reached keep the NOT_RUN mark; in the unsigned cell fields, -1000 becomes
    // 4294966296.
    void clear() {
        r_.check_header = r_.check_full = r_.path_node = TOVU_CLIENT_NOT_RUN;
        r_.property_at = r_.property_len = TOVU_CLIENT_NOT_RUN;
        r_.alias_at = r_.alias_node = r_.string_count = TOVU_CLIENT_NOT_RUN;
        for (int i = 0; i < TOVU_CLIENT_STRINGS; ++i) r_.string_at[i] = r_.string_len[i] = TOVU_CLIENT_NOT_RUN;
        r_.string_search = r_.compatible = r_.write = TOVU_CLIENT_NOT_RUN;
        r_.cell_before = r_.cell_after = static_cast<uint32_t>(TOVU_CLIENT_NOT_RUN);
        r_.first_error = 0;
        r_.error_text = nullptr;
        r_.calls = 0;
    }
    void read_path() {
        r_.path_node = f_.path_offset(fdt_, q_.path);
        note(r_.path_node);
        if (r_.path_node < 0) return;
        int len = 0;
        const void *value = f_.getprop(fdt_, r_.path_node, q_.property, &len);
        // A failed lookup is reported through len, so len is noted rather than the pointer.
        note(len);
        r_.property_at = offset(value);
        r_.property_len = len;
    }
    void read_alias() {
        r_.alias_at = offset(f_.get_alias(fdt_, q_.alias));
        // get_alias yields a pointer and no code, so the call is counted by hand and a null result
        // leaves first_error alone.
        r_.calls++;
        // Resolves the alias name itself, not the path string get_alias returned.
        r_.alias_node = f_.path_offset(fdt_, q_.alias);
        note(r_.alias_node);
        if (r_.alias_node >= 0) read_strings();
    }
    void read_strings() {
        const char *first = nullptr, *last = nullptr;
        r_.string_count = f_.stringlist_count(fdt_, r_.alias_node, q_.strings);
        note(r_.string_count);
        // With a count of 6, strings 0 to 3 are read and string_count stays 6. A negative count
        // skips the loop, leaving last null, so the search and compatible check are skipped too.
        for (int i = 0; i < r_.string_count && i < TOVU_CLIENT_STRINGS; ++i) {
            int len = 0;
            const char *s = f_.stringlist_get(fdt_, r_.alias_node, q_.strings, i, &len);
            note(len);
            r_.string_at[i] = offset(s);
            r_.string_len[i] = len;
            // Tested after recording, so the failing entry keeps its null mark and error length.
            if (!s) break;
            if (!first) first = s;
            last = s;
        }
        if (!last) return;
        r_.string_search = f_.stringlist_search(fdt_, r_.alias_node, q_.strings, last);
        note(r_.string_search);
        r_.compatible = f_.node_check_compatible(fdt_, r_.alias_node, first);
        note(r_.compatible);
    }
    void write_cell() {
        // Relies on read_path having set path_node.
        if (r_.path_node < 0) return;
        int len = 0;
        const void *value = f_.getprop(fdt_, r_.path_node, q_.cell, &len);
        note(len);
        // Any other length leaves cell_before marked as not run, yet the write is still attempted.
        if (value && len == 4) r_.cell_before = fdt_load_be32(value);
        r_.write = f_.setprop_inplace_u32(fdt_, r_.path_node, q_.cell, q_.cell_value);
        note(r_.write);
        // After a refused write, cell_after keeps its NOT_RUN mark.
        if (r_.write != 0) return;
        value = f_.getprop(fdt_, r_.path_node, q_.cell, &len);
        note(len);
        if (value && len == 4) r_.cell_after = fdt_load_be32(value);
    }
};

}  // namespace

tovu_client_request default_client_request() {
    // Positional, in the struct's field order: path, property, cell, cell_value, alias, strings.
    return {"/", "model", "#address-cells", 2, "serial0", "compatible"};
}

// A client entry by name, as a function of its declared type.
template <typename Fn>
Fn *client_entry(const Module &client, const char *name, Fn *) {
    // The unnamed pointer parameter supplies just the function type; the address called comes from
    // this lookup.
    void *entry = client.defined_function(name);
    if (!entry) throw std::runtime_error(client.name() + " defines no " + name);
    // On ARM, bit 0 of a function address selects Thumb state: 0x8001 would be refused, 0x8000
    // accepted.
    if (reinterpret_cast<uintptr_t>(entry) & 1)
        throw std::runtime_error(client.name() + ": " + name + " is Thumb code, not ARM");
    return reinterpret_cast<Fn *>(entry);
}

int run_client(const Module &client, void *fdt, uint32_t bufsize, const tovu_client_request &request,
               tovu_client_results *results) {
    return client_entry(client, TOVU_CLIENT_ENTRY, &tovu_client_run)(fdt, bufsize, &request, results);
}

const char *client_error_text(const Module &client, int error) {
    return client_entry(client, TOVU_CLIENT_ERROR_TEXT, &tovu_client_error_text)(error);
}

int direct_results(const Module &provider, void *fdt, uint32_t bufsize, const tovu_client_request &request,
                   tovu_client_results *results) {
    // Named local, because Sequence holds a reference to it while running.
    const Direct f = direct_calls(provider);
    return Sequence(f, fdt, request, *results).run(bufsize);
}

std::vector<std::string> differences(const tovu_client_results &a, const tovu_client_results &b) {
    std::vector<std::string> out;
    auto same = [&out](const char *field, auto x, auto y) {
        if (x != y) out.push_back(field);
    };
// The field name is also the reported text, so the two cannot drift apart.
#define SAME(f) same(#f, a.f, b.f)
    SAME(check_header);
    SAME(check_full);
    SAME(path_node);
    SAME(property_at);
    SAME(property_len);
    SAME(alias_at);
    SAME(alias_node);
    SAME(string_count);
    for (int i = 0; i < TOVU_CLIENT_STRINGS; ++i) {
        const std::string n = "[" + std::to_string(i) + "]";
        if (a.string_at[i] != b.string_at[i]) out.push_back("string_at" + n);
        if (a.string_len[i] != b.string_len[i]) out.push_back("string_len" + n);
    }
    SAME(string_search);
    SAME(compatible);
    SAME(cell_before);
    SAME(write);
    SAME(cell_after);
    SAME(first_error);
    // Compares addresses, not characters: both sides must have received the very same string.
    SAME(error_text);
    SAME(calls);
#undef SAME
    return out;
}

ClientCheck check_client(const Module &client, const Module &provider, const std::vector<unsigned char> &blob,
                         const tovu_client_request &request) {
    ClientCheck c;
    c.client_blob = c.direct_blob = blob;
    const uint32_t size = static_cast<uint32_t>(blob.size());
    c.client_return = run_client(client, c.client_blob.data(), size, request, &c.client);
    c.direct_return = direct_results(provider, c.direct_blob.data(), size, request, &c.direct);
    c.differences = differences(c.client, c.direct);
    if (c.client_return != c.direct_return) c.differences.push_back("return value");
    // Catches a stray write that no recorded field would show.
    if (c.client_blob != c.direct_blob) c.differences.push_back("blob bytes after the calls");
    const Direct f = direct_calls(provider);
    // Runs from two codes below -FDT_ERR_NOPHANDLES up to 1, so out-of-range codes, zero and a
    // positive value are tried too. Here again the pointers must be equal, not merely the texts.
    for (int code = -FDT_ERR_NOPHANDLES - 2; code <= 1; ++code)
        if (client_error_text(client, code) != f.strerror(code))
            c.differences.push_back("error text for " + std::to_string(code));
    return c;
}

}  // namespace koload

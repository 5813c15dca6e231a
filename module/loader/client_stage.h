// The loader stand-in's second stage: a client module, loaded after
// tovu_fdt (Module::load with tovu_fdt in LoadOptions::loaded), is run on
// a blob, and every result it records is compared with the same calls
// made directly through tovu_fdt's export table.
#ifndef TOVU_CLIENT_STAGE_H
#define TOVU_CLIENT_STAGE_H

#include <string>
#include <vector>

#include "ko_loader.h"
#include "tovu_client.h"

namespace koload {

// What the tools and tests ask of the client unless they need another:
// the root's "model", its "#address-cells" rewritten to 2, and the alias
// "serial0" with its node's "compatible" strings.
tovu_client_request default_client_request();

// Calls the client's entry on the blob at fdt, in a buffer of bufsize
// bytes. Throws std::runtime_error when the client defines no entry in
// ARM state.
int run_client(const Module &client, void *fdt, uint32_t bufsize, const tovu_client_request &request,
               tovu_client_results *results);

// The client's text for an error code (its second entry). Throws
// std::runtime_error when the client defines no such entry in ARM state.
const char *client_error_text(const Module &client, int error);

// The client's calls, in the client's order, made directly through the
// export table of `provider`. Throws std::runtime_error when a function
// the client uses is not exported.
int direct_results(const Module &provider, void *fdt, uint32_t bufsize, const tovu_client_request &request,
                   tovu_client_results *results);

// Names of the fields in which two results differ; empty when equal.
std::vector<std::string> differences(const tovu_client_results &a, const tovu_client_results &b);

struct ClientCheck {
    tovu_client_results client{}, direct{};
    int client_return = 0, direct_return = 0;
    std::vector<unsigned char> client_blob, direct_blob;  // each copy after its calls
    std::vector<std::string> differences;                 // results and blob bytes
};

// The client and the direct calls, each on its own copy of the blob, and
// the client's error texts against the export table's for every code.
ClientCheck check_client(const Module &client, const Module &provider, const std::vector<unsigned char> &blob,
                         const tovu_client_request &request);

}  // namespace koload

#endif

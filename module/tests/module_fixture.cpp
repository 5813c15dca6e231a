/*
 * Reads the built files the tests need and loads the module under test. The image, the area and
 * the loaded module are function-local statics, each made on first use and shared by all callers.
 * loaded_module() draws on the other two, so they are finished before it and destroyed after it.
 */
#include "module_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace kotest {

namespace {

// Skips empty lines. A file that cannot be opened gives an empty list, not an error.
std::vector<std::string> read_lines(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

}  // namespace

const std::vector<unsigned char> &module_image() {
    static const std::vector<unsigned char> image = koload::read_file(TOVU_KO_PATH);
    return image;
}

koload::ModuleArea &module_area() {
    static koload::ModuleArea area(kModuleAreaSize);
    return area;
}

const koload::Module &loaded_module() {
    // Declared before the module because the initialiser below writes the loader's message into
    // it.
    static std::string error;
    static const std::unique_ptr<koload::Module> m = [] {
        koload::LoadOptions at_start;
        at_start.area = &module_area();
        return koload::Module::load(module_image(), at_start, &error);
    }();
    // Aborting ends the whole test program, not just the current test.
    if (!m) {
        std::fprintf(stderr, "the loader stand-in refused %s: %s\n", TOVU_KO_PATH, error.c_str());
        std::abort();
    }
    return *m;
}

std::vector<unsigned char> client_image(const std::string &name) {
    return koload::read_file(std::string(TOVU_CLIENT_DIR) + "/" + name + ".ko");
}

std::vector<std::string> published_names() {
    return read_lines(std::string(TOVU_MODULE_DIR) + "/published.txt");
}
std::vector<std::string> unpublished_names() {
    return read_lines(std::string(TOVU_MODULE_DIR) + "/unpublished.txt");
}

const std::vector<std::string> &kernel_routines() {
    static const std::vector<std::string> names = {"memcpy", "memmove", "memcmp", "memchr",
                                                   "strlen", "strnlen", "strchr", "strrchr",
                                                   "__memzero", "simple_strtoul"};
    return names;
}

}  // namespace kotest

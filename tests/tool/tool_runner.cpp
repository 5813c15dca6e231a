/*
 * Runs the tool in a forked child and collects what it leaves behind. The child redirects its
 * streams, applies the limits and the user asked for, and executes the tool; the parent feeds the
 * pipe if there is one, waits, and reads the output back. Output is captured in files and not in
 * pipes, so the child cannot block on a full pipe while the parent is still writing or waiting.
 * The temporary folder that holds these files is the same class the tests use for their own.
 */
#include "tool_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tooltest {
namespace {

// A file that cannot be opened reads as empty, as the captured output does when stdout_file sends
// it elsewhere.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs in the forked copy of the test and leaves through _exit, so the test's exit handlers and
// buffered output do not run twice. Status 126 means the setup failed, 127 that the tool could not
// be executed.
[[noreturn]] void child(const std::vector<std::string> &args, const RunOptions &opt, const std::string &out,
                        const std::string &err, int pipe_in) {
    // All files are opened before the chdir and the change of user: relative names refer to the
    // test's own folder, and "nobody" could not create files in the capture folder.
    const int in = pipe_in >= 0 ? pipe_in : open(opt.stdin_file.empty() ? "/dev/null" : opt.stdin_file.c_str(), O_RDONLY);
    const int o = opt.stdout_file.empty() ? open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                                          : open(opt.stdout_file.c_str(), O_WRONLY);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0) _exit(126);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) _exit(126);
    // The tool starts with the default SIGXFSZ action, as from a shell.
    signal(SIGXFSZ, SIG_DFL);
    if (opt.file_size_limit) {
        // The limit also covers the captured output, since that goes to regular files.
        const rlimit lim{*opt.file_size_limit, *opt.file_size_limit};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
    }
    // Without root the option has no effect, and the tool runs as the current user. The groups
    // must go first, because after setuid the process may no longer change them.
    if (opt.unprivileged && geteuid() == 0) {
        const passwd *nobody = getpwnam("nobody");
        // As setpriv --clear-groups does: root's own groups must not stay.
        if (!nobody || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            _exit(126);
    }
    std::vector<char *> argv;
    // TOVU_FDT_TOOL in the environment runs the tests against another
    // build of the tool, e.g. one from before a fix.
    static std::string tool = std::getenv("TOVU_FDT_TOOL") ? std::getenv("TOVU_FDT_TOOL") : TOVU_FDT_TOOL;
    argv.push_back(tool.data());
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // Returns only on failure, and does not search PATH.
    execv(tool.c_str(), argv.data());
    _exit(127);
}

}  // namespace

RunResult run_tool(const std::vector<std::string> &args, const RunOptions &opt) {
    TempDir io;  // captured streams live outside the test's own folder
    const std::string out = io.file("stdout"), err = io.file("stderr");
    // The -1 tells child() that there is no pipe; with one, stdin_file is ignored.
    int feed[2] = {-1, -1};
    if (opt.stdin_pipe && pipe(feed) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // If the child kept its copy of the write end, the tool would never see the end of its
        // input.
        if (feed[1] >= 0) close(feed[1]);
        child(args, opt, out, err, feed[0]);
    }
    // Comes after the fork, so the tool does not inherit the ignored SIGPIPE, which would survive
    // execv.
    if (opt.stdin_pipe) {
        // The tool may stop reading early: a write into the closed pipe
        // fails (EPIPE) instead of killing the test.
        void (*old)(int) = signal(SIGPIPE, SIG_IGN);
        // While the parent held a read end itself, its writes could not fail with EPIPE.
        close(feed[0]);
        const std::vector<uint8_t> &bytes = *opt.stdin_pipe;
        for (size_t done = 0; done < bytes.size();) {
            // A write may take just part of the bytes, so the loop goes on from what was accepted.
            const ssize_t n = write(feed[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // Ends the tool's input; it must come before the wait, or a tool reading to the end would
        // hang.
        close(feed[1]);
        signal(SIGPIPE, old);
    }
    int ws = 0;
    rusage usage{};
    // Tries again when a signal interrupts the wait.
    while (wait4(pid, &ws, 0, &usage) < 0) {
    }
    RunResult r;
    // A tool killed by SIGKILL (9) gives 137.
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    r.peak_rss_kib = usage.ru_maxrss;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tovu-fdt-test-XXXXXX").string();
    // Replaces the X's in tmpl in place, so tmpl holds the real name afterwards. The folder starts
    // out open to its owner alone.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    // Readable by an unprivileged child too.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                            std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                            std::filesystem::perms::others_exec);
}

// Errors go into ec and are dropped, as a destructor must not throw. Each folder gets its
// permissions back before the iterator steps on and tries to enter it.
TempDir::~TempDir() {
    std::error_code ec;
    // Folders a test made read-only must be writable again to be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec)) std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                                               std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string &name, const std::vector<uint8_t> &bytes) const {
    const std::string p = file(name);
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + p);
    return p;
}

// Keys are paths relative to the folder, and folders themselves are not listed, so an empty one
// leaves no trace.
std::map<std::string, std::vector<uint8_t>> TempDir::snapshot() const {
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto &e : std::filesystem::recursive_directory_iterator(path_))
        if (e.is_regular_file()) out[e.path().lexically_relative(path_).string()] = read_bytes(e.path().string());
    return out;
}

std::vector<uint8_t> read_bytes(const std::string &path) {
    const std::string s = slurp(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

size_t line_count(const std::string &s) {
    size_t n = 0;
    for (char c : s) n += c == '\n';
    // "a\nb" counts 1 + 1 = 2, "a\n" counts 1 and an empty string 0.
    return n + (!s.empty() && s.back() != '\n');
}

}  // namespace tooltest

// The preprocessor step of --cpp: Debian's cpp run with a fixed argument
// vector through posix_spawn (no shell), its output read back in full.
#include "preprocessor.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

#include "source_map.h"

// Runs the preprocessor as a child process and turns what it prints into text and diagnostics.
// preprocess builds the arguments, spawns the child with a pipe on each standard stream, and lets
// exchange feed and drain them until both output streams end. Only then is the child waited for,
// since one blocked on a full pipe would not exit. messages_of then parses the collected error
// text, and the output is kept only if the child exited with status 0.
extern char **environ;

namespace tovu::dts::detail {
namespace {

// Output beyond this is refused, as sources beyond it are.
constexpr std::size_t kMaxOutput = std::size_t{1} << 31;

// Owns both descriptors, with -1 for one that is closed or handed over, so every early return in
// preprocess closes what is still open. Copying is deleted because two owners would close the same
// numbers.
class Pipe {
  public:
    // Close-on-exec keeps the originals out of the child. Otherwise it would hold the write end of
    // its own standard input and never see that input end.
    bool open() { return pipe2(fd_, O_CLOEXEC) == 0; }
    ~Pipe() { close_both(); }
    Pipe() = default;
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
    int read_end() const { return fd_[0]; }
    int write_end() const { return fd_[1]; }
    void close_read() { close_one(0); }
    void close_write() { close_one(1); }
    // The write end, which the caller now closes.
    int release_write() { return std::exchange(fd_[1], -1); }
    void close_both() {
        close_one(0);
        close_one(1);
    }

  private:
    // Resetting to -1 lets an explicit close be followed by the destructor without closing a
    // number that has since been reused.
    void close_one(int i) {
        if (fd_[i] >= 0) ::close(fd_[i]);
        fd_[i] = -1;
    }
    int fd_[2] = {-1, -1};
};

Diagnostic failure(std::string message) {
    Diagnostic d;
    d.message = std::move(message);
    return d;
}

// The line of a file, for the caret under a preprocessor message.
std::string line_of_file(const std::string &file, int line) {
    const FileText f = read_text_file(file);
    // An unreadable file only costs the message its source line.
    if (!f.error.empty()) return "";
    std::size_t pos = 0;
    for (int i = 1; i < line; ++i) {
        pos = f.text.find('\n', pos);
        if (pos == std::string::npos) return "";
        ++pos;
    }
    // On a last line without a newline, find returns npos and the huge length is cut to the end of
    // the text by substr.
    return f.text.substr(pos, f.text.find('\n', pos) - pos);
}

// Returns -1 for anything but one to nine digits. The length limit keeps the result at 999999999
// or less, which fits an int.
int to_int(const std::string &s) {
    if (s.empty() || s.size() > 9) return -1;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// "FILE:LINE:COLUMN: error: MESSAGE" (also "fatal error", "warning", and
// without a column) as a diagnostic; other lines (context, notes) are left.
bool parse_message(const std::string &line, Diagnostic &d) {
    static const struct {
        const char *marker;
        Diagnostic::Severity severity;
    } kKinds[] = {{": fatal error: ", Diagnostic::Severity::kError},
                  {": error: ", Diagnostic::Severity::kError},
                  {": warning: ", Diagnostic::Severity::kWarning}};
    // The kinds are tried in table order, so the first one found anywhere in the line wins, even
    // if another marker stands further left.
    for (const auto &k : kKinds) {
        const auto at = line.find(k.marker);
        if (at == std::string::npos) continue;
        std::string where = line.substr(0, at);
        d.severity = k.severity;
        d.message = line.substr(at + strlen(k.marker));
        d.rule = k.severity == Diagnostic::Severity::kWarning ? "cpp" : "";
        // FILE[:LINE[:COLUMN]], the file name possibly holding colons itself.
        for (int part = 0; part < 2; ++part) {
            // Numbers come off the right end. For "a.dts:12:5" the first pass puts 5 in line, and
            // the second moves it to column and puts 12 in line. For "a.dts:12" the second pass
            // finds no number and stops with 12 as the line.
            const auto colon = where.rfind(':');
            const int n = colon == std::string::npos ? -1 : to_int(where.substr(colon + 1));
            if (n < 0) break;
            d.column = d.line;
            d.line = n;
            where.resize(colon);
        }
        // A message without a column points at the start of its line.
        if (d.line > 0 && d.column == 0) d.column = 1;
        d.file = where;
        if (d.line > 0) d.source_line = line_of_file(d.file, d.line);
        return true;
    }
    return false;
}

std::vector<Diagnostic> messages_of(const std::string &err, bool failed, const std::string &program) {
    std::vector<Diagnostic> out;
    std::size_t pos = 0;
    while (pos < err.size()) {
        const auto nl = err.find('\n', pos);
        const std::string line = err.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? err.size() : nl + 1;
        Diagnostic d;
        if (parse_message(line, d)) out.push_back(std::move(d));
    }
    bool any_error = false;
    for (const Diagnostic &d : out) any_error = any_error || d.severity == Diagnostic::Severity::kError;
    // A failed run always yields an error message: if no line parsed as one, as with a complaint
    // about an option, the whole error text is passed on.
    if (failed && !any_error) {
        std::string text = err;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        out.push_back(failure("the preprocessor " + program + " failed" + (text.empty() ? "" : ": " + text)));
    }
    return out;
}

// Writes input to the child's standard input while reading its standard
// output and error, so that no pipe fills up and stalls either side.
bool exchange(int in, const std::string &input, int out, int err, std::string &text, std::string &errors) {
    std::size_t written = 0;
    // Closing at once lets a child that reads its standard input see the end of it instead of
    // waiting.
    if (input.empty() && in >= 0) {
        ::close(in);
        in = -1;
    }
    char buf[65536];
    // Ends when both output streams have ended, even if input is left over.
    while (out >= 0 || err >= 0) {
        pollfd fds[3];
        nfds_t n = 0;
        if (out >= 0) fds[n++] = {out, POLLIN, 0};
        if (err >= 0) fds[n++] = {err, POLLIN, 0};
        if (in >= 0) fds[n++] = {in, POLLOUT, 0};
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = 0; i < n; ++i) {
            // Any event counts, not just POLLIN: a hang-up may be reported alone, and the read
            // below then returns 0 and marks the stream as ended.
            if (!fds[i].revents) continue;
            if (fds[i].fd == in) {
                const ssize_t w = write(in, input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                // A lasting error, such as EPIPE from a child that stopped reading, counts the
                // input as sent, and the loop goes on to collect what the child has to say.
                if (w < 0 && errno != EINTR && errno != EAGAIN) written = input.size();
                if (written == input.size()) {
                    ::close(in);
                    in = -1;
                }
                continue;
            }
            const ssize_t r = read(fds[i].fd, buf, sizeof buf);
            if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            std::string &sink = fds[i].fd == out ? text : errors;
            if (r <= 0) {
                // Setting the local copy to -1 only takes the stream out of the next poll; the
                // descriptor still belongs to the caller's Pipe.
                if (fds[i].fd == out) out = -1;
                else err = -1;
                continue;
            }
            // The limit applies to output and errors separately, and is checked before appending
            // so that neither string ever exceeds it.
            if (sink.size() + static_cast<std::size_t>(r) > kMaxOutput) return false;
            sink.append(buf, static_cast<std::size_t>(r));
        }
    }
    if (in >= 0) ::close(in);
    return true;
}

}  // namespace

std::vector<std::string> preprocessor_arguments(const PreprocessRequest &r) {
    // -undef keeps system macros such as linux from being replaced inside names like
    // linux,phandle. The assembler mode lets lines such as #address-cells pass, though they are no
    // directives.
    std::vector<std::string> args{r.program, "-nostdinc", "-undef", "-D__DTS__", "-x", "assembler-with-cpp"};
    for (const std::string &dir : r.include_dirs) {
        // Flag and directory are separate arguments, so a directory name with spaces needs no
        // quoting.
        args.push_back("-I");
        args.push_back(dir);
    }
    for (const std::string &def : r.defines) {
        args.push_back("-D");
        args.push_back(def);
    }
    args.push_back(preprocessor_input_name(r.input));
    return args;
}

std::string preprocessor_input_name(const std::string &input) {
    return input != "-" && !input.empty() && input[0] == '-' ? "./" + input : input;
}

Preprocessed preprocess(const PreprocessRequest &request) {
    Preprocessed result;
    const std::vector<std::string> args = preprocessor_arguments(request);
    std::vector<char *> argv;
    // The pointers lead into args, which must stay unchanged until the spawn is done.
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    Pipe in, out, err;
    if (!in.open() || !out.open() || !err.open()) {
        result.messages.push_back(failure(std::string("cannot run the preprocessor: ") + strerror(errno)));
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read_end(), 0);
    posix_spawn_file_actions_adddup2(&actions, out.write_end(), 1);
    posix_spawn_file_actions_adddup2(&actions, err.write_end(), 2);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, request.program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number instead of setting errno.
    if (spawned != 0) {
        result.messages.push_back(failure("cannot run the preprocessor " + request.program + ": " + strerror(spawned)));
        return result;
    }
    // The parent must drop its copies of the child's ends: while it held a write end, the reads in
    // exchange would never see the end of the output.
    in.close_read();
    out.close_write();
    err.close_write();
    // A child that stops reading its input must not end this process with
    // SIGPIPE: the signal is blocked in this thread while writing, and one
    // raised by the writes is taken off again (no process-wide change).
    sigset_t pipe_signal, old_mask, pending;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
    sigpending(&pending);
    // A SIGPIPE that was already pending was not caused by the writes here, so it must be left for
    // its receiver.
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    std::string errors;
    const bool complete = exchange(in.release_write(), request.input == "-" ? request.input_text : std::string(),
                                   out.read_end(), err.read_end(), result.text, errors);
    const timespec no_wait{};
    // The zero timeout makes sigtimedwait return at once when nothing is pending. This has to
    // happen before the old mask is restored, or the signal would be delivered.
    if (!was_pending)
        while (sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
        }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    // Nobody reads the output any more, so the child could block on a full pipe and waitpid would
    // never return.
    if (!complete) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const bool exited_ok = complete && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.messages = messages_of(errors, !exited_ok, request.program);
    if (!complete) result.messages.push_back(failure("the preprocessor's output is too large"));
    result.ok = exited_ok;
    // Partial output is dropped so that it can't be taken for a whole source.
    if (!result.ok) result.text.clear();
    return result;
}

}  // namespace tovu::dts::detail

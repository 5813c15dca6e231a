// fdt::write_file (and Tree::save on it) as its users meet it: files in a
// temporary folder replaced atomically or refused, their owner, group and
// mode kept, symbolic links followed, devices and FIFOs written as they
// are, a full device, a file size limit or a FIFO whose reader leaves
// reported as an error with nothing changed. Every path a test writes or
// links to lies inside its own folder.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/scratch_dir.h"
#include "tovu_fdt.hpp"

namespace {

namespace fs = std::filesystem;
namespace fdt = tovu::fdt;

std::span<const std::byte> bytes_of(std::string_view text) { return std::as_bytes(std::span(text)); }

std::string read(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path &p, std::string_view text, mode_t mode) {
    std::ofstream(p, std::ios::binary) << text;
    ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

// One folder entry as "MODE UID:GID KIND [what it holds]": a file's bytes, a link's text.
std::string entry(mode_t mode, uid_t uid, gid_t gid, std::string_view kind, std::string_view holds = {}) {
    char head[64];
    std::snprintf(head, sizeof head, "%o %u:%u ", static_cast<unsigned>(mode & 07777), static_cast<unsigned>(uid),
                  static_cast<unsigned>(gid));
    std::string out = head;
    out.append(kind);
    if (!holds.empty()) out.append(" ").append(holds);
    return out;
}

// A file of the test's own user, as entry() shows it.
std::string own_file(mode_t mode, std::string_view content) {
    return entry(mode, ::geteuid(), ::getegid(), "file", content);
}

std::string describe(const fs::path &p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return "missing";
    const auto as = [&](std::string_view kind, std::string_view holds = {}) {
        return entry(st.st_mode, st.st_uid, st.st_gid, kind, holds);
    };
    if (S_ISLNK(st.st_mode)) return as("link", fs::read_symlink(p).string());
    if (S_ISREG(st.st_mode)) return as("file", read(p));
    if (S_ISDIR(st.st_mode)) return as("folder");
    if (S_ISFIFO(st.st_mode)) return as("fifo");
    if (S_ISCHR(st.st_mode)) return as("character device");
    return as("other");
}

// Every entry below a folder: two snapshots compared show that nothing
// changed, or what did, and that no temporary file was left anywhere.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const fs::path &top) {
    Snapshot out;
    for (const auto &e : fs::recursive_directory_iterator(top))
        out[e.path().lexically_relative(top).string()] = describe(e.path());
    return out;
}

class CxxWriteFile : public testblob::ScratchDirTest {
  protected:
    // New files get 0644 from a umask of 022, whatever the caller's umask.
    void SetUp() override {
        saved_umask_ = ::umask(022);
        ScratchDirTest::SetUp();
    }
    void TearDown() override {
        ScratchDirTest::TearDown();
        ::umask(saved_umask_);
    }

  private:
    mode_t saved_umask_ = 022;
};

// ---- New files and errors ------------------------------------------------------------

TEST_F(CxxWriteFile, NewFilesGetTheUmasksModeAndLeaveNoTemporary) {
    fs::create_directory(dir / "sub");
    const std::string long_name(255, 'n');  // as long as a folder entry may be: the temporary's name is shortened
    for (const fs::path &name : {fs::path("board.dtb"), fs::path("sub/board.dtb"), fs::path(long_name)}) {
        ASSERT_TRUE(fdt::write_file(dir / name, bytes_of("new contents"))) << name;
        EXPECT_EQ(describe(dir / name), own_file(0644, "new contents")) << name;
    }
    // A relative path is taken from the working folder; another umask is taken as it is.
    const fs::path was = fs::current_path();
    fs::current_path(dir / "sub");
    ::umask(027);
    const auto relative = fdt::write_file("relative.dtb", bytes_of("new contents"));
    fs::current_path(was);
    ASSERT_TRUE(relative) << relative.error().message();
    EXPECT_EQ(describe(dir / "sub/relative.dtb"), own_file(0640, "new contents"));
    EXPECT_EQ(snapshot(dir).size(), 5u);  // the four files and sub: no temporary
}

TEST_F(CxxWriteFile, ErrorsNameTheStepTheReasonAndTheFile) {
    write(dir / "file.dtb", "old", 0644);
    fs::create_directory(dir / "folder");
    struct Case {
        fs::path path;
        fdt::WriteStep step;
        std::errc reason;
        const char *message;
    };
    const Case cases[] = {
        {dir / "missing" / "x.dtb", fdt::WriteStep::create, std::errc::no_such_file_or_directory,
         "cannot create a temporary file beside it: No such file or directory"},
        {dir / "folder", fdt::WriteStep::open, std::errc::is_a_directory, "cannot open for writing: Is a directory"},
        {dir / "missing" / "", fdt::WriteStep::open, std::errc::is_a_directory, "cannot open for writing: Is a directory"},
        {dir / "file.dtb" / "x.dtb", fdt::WriteStep::open, std::errc::not_a_directory,
         "cannot open for writing: Not a directory"},
        {"", fdt::WriteStep::open, std::errc::no_such_file_or_directory,
         "cannot open for writing: No such file or directory"},
    };
    const Snapshot before = snapshot(dir);
    for (const Case &c : cases) {
        const auto written = fdt::write_file(c.path, bytes_of("new"));
        ASSERT_FALSE(written) << c.path;
        EXPECT_EQ(written.error().step, c.step) << c.path;
        EXPECT_EQ(written.error().code, c.reason) << c.path;
        EXPECT_EQ(written.error().message(), c.message) << c.path;
        EXPECT_EQ(written.error().target, c.path);
    }
    EXPECT_EQ(snapshot(dir), before);
    // value() throws, naming the step and the file.
    try {
        fdt::write_file(cases[0].path, bytes_of("new")).value();
        ADD_FAILURE() << "no exception";
    } catch (const std::system_error &e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        EXPECT_NE(std::string(e.what()).find("cannot create a temporary file beside it " + cases[0].path.string()),
                  std::string::npos)
            << e.what();
    }
}

// ---- Replacing a file ----------------------------------------------------------------

TEST_F(CxxWriteFile, ReplacingKeepsOwnerGroupAndMode) {
    // As root the file belongs to nobody first, and stays nobody's.
    const bool root = ::geteuid() == 0;
    const passwd *nobody = ::getpwnam("nobody");
    const group *nogroup = ::getgrnam("nogroup");
    const bool other_owner = root && nobody && nogroup;
    const uid_t uid = other_owner ? nobody->pw_uid : ::geteuid();
    const gid_t gid = other_owner ? nogroup->gr_gid : ::getegid();
    int made = 0;
    for (const mode_t mode : {0640u, 0600u, 0755u, 02750u, 0444u}) {
        const fs::path f = dir / ("board" + std::to_string(made++) + ".dtb");
        write(f, "old", 0600);
        ASSERT_EQ(::chown(f.c_str(), uid, gid), 0);
        ASSERT_EQ(::chmod(f.c_str(), mode), 0);  // after chown, which clears the set-ID bits
        const auto written = fdt::write_file(f, bytes_of("new contents"));
        if (mode == 0444u && !root) {  // the caller's own read-only file (for root: as nobody, below)
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().message(), "cannot open for writing: Permission denied");
            EXPECT_EQ(describe(f), entry(mode, uid, gid, "file", "old"));
            continue;
        }
        ASSERT_TRUE(written) << written.error().message();
        EXPECT_EQ(describe(f), entry(mode, uid, gid, "file", "new contents")) << std::oct << mode;
    }
    // Tree::save is the same writer.
    const fs::path saved = dir / "saved.dtb";
    write(saved, "old", 0640);
    ASSERT_EQ(::chown(saved.c_str(), uid, gid), 0);
    ASSERT_TRUE(fdt::Tree::empty().save(saved));
    EXPECT_TRUE(fdt::Tree::load(saved));
    EXPECT_TRUE(describe(saved).starts_with(entry(0640, uid, gid, "file"))) << describe(saved);
    EXPECT_EQ(snapshot(dir).size(), static_cast<std::size_t>(made) + 1);  // no temporary
}

// ---- As another user -----------------------------------------------------------------

struct HelperRun {
    int status = -1;  // exit status; 128 + signal when killed
    std::string out;
};

// The emulator that runs a cross-built program (empty for the host), as words.
std::vector<std::string> emulator_words() {
    std::vector<std::string> words;
    std::istringstream in(TOVU_TEST_EMULATOR);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Runs cxx_write_file_helper as nobody:nogroup without supplementary
// groups, through setpriv as a shell would.
HelperRun helper_as_nobody(const std::vector<std::string> &args) {
    std::vector<std::string> words = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    for (std::string &w : emulator_words()) words.push_back(std::move(w));
    words.push_back(TOVU_WRITE_FILE_HELPER);
    words.insert(words.end(), args.begin(), args.end());
    int out[2];
    if (::pipe(out) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char *> argv;
        for (std::string &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    HelperRun r;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int ws = 0;
    if (child < 0 || ::waitpid(child, &ws, 0) != child) return {};
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return r;
}

class CxxWriteFileAsNobody : public CxxWriteFile {
  protected:
    void SetUp() override {
        CxxWriteFile::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the writer as nobody through setpriv";
        const passwd *pw = ::getpwnam("nobody");
        const group *gr = ::getgrnam("nogroup");
        if (!pw || !gr) GTEST_SKIP() << "no user nobody or group nogroup here";
        nobody = pw->pw_uid;
        nogroup = gr->gr_gid;
        const HelperRun probe = helper_as_nobody({"uid"});
        if (probe.out != std::to_string(nobody) + "\n")
            GTEST_SKIP() << "setpriv cannot run the helper as nobody here (status " << probe.status << ")";
    }
    // A folder or file that nobody owns.
    void give(const fs::path &p) const { ASSERT_EQ(::lchown(p.c_str(), nobody, nogroup), 0) << p; }
    uid_t nobody = 0;
    gid_t nogroup = 0;
};

TEST_F(CxxWriteFileAsNobody, FilesTheCallerCouldNotOpenForWritingAreRefused) {
    enum class Folder { nobodys_read_only_file, roots_file_in_a_world_writable_folder, roots_folder };
    struct Case {
        const char *what;
        Folder folder;     // the case's folder and its "board.dtb"
        const char *call;  // "write" (fdt::write_file) or "save" (Tree::save)
        const char *output;
    };
    const Case cases[] = {
        {"a mode-444 file of nobody's own", Folder::nobodys_read_only_file, "write",
         "cannot open for writing: Permission denied"},
        {"the same through Tree::save", Folder::nobodys_read_only_file, "save", "Permission denied"},
        {"root's file in a world-writable folder without the sticky bit",
         Folder::roots_file_in_a_world_writable_folder, "write", "cannot open for writing: Permission denied"},
        {"a new file in root's folder", Folder::roots_folder, "write",
         "cannot create a temporary file beside it: Permission denied"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        const fs::path d = dir / ("case" + std::to_string(i));
        fs::create_directory(d);
        switch (c.folder) {
        case Folder::nobodys_read_only_file:
            give(d);
            write(d / "board.dtb", "old", 0444);
            give(d / "board.dtb");
            break;
        case Folder::roots_file_in_a_world_writable_folder:
            ASSERT_EQ(::chmod(d.c_str(), 0777), 0);
            write(d / "board.dtb", "old", 0644);
            break;
        case Folder::roots_folder: break;
        }
        const Snapshot before = snapshot(dir);
        std::vector<std::string> args = {c.call, (d / "board.dtb").string()};
        if (args[0] == "write") args.push_back("new contents");
        const HelperRun r = helper_as_nobody(args);
        EXPECT_EQ(r.out, std::string(c.output) + "\n") << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(snapshot(dir), before) << c.what;
    }
}

TEST_F(CxxWriteFileAsNobody, AttributesAreKeptWhereTheCallerMay) {
    // nobody's own file: its mode stays.
    fs::create_directory(dir / "mine");
    give(dir / "mine");
    write(dir / "mine/board.dtb", "old", 0604);
    give(dir / "mine/board.dtb");
    // root's set-ID file that anyone may write, in a world-writable folder:
    // the replacement is nobody's, and the set-ID bits do not pass to nobody.
    fs::create_directory(dir / "shared");
    ASSERT_EQ(::chmod((dir / "shared").c_str(), 0777), 0);
    write(dir / "shared/board.dtb", "old", 06666);
    // A link in root's folder to nobody's file: the temporary goes beside
    // the file the link names, in nobody's folder.
    ASSERT_EQ(::symlink("mine/board.dtb", (dir / "link.dtb").c_str()), 0);
    const Snapshot before = snapshot(dir);
    struct Case {
        const char *path;
        const char *changed;
        std::string after;
    };
    const Case cases[] = {
        {"mine/board.dtb", "mine/board.dtb", entry(0604, nobody, nogroup, "file", "new mine/board.dtb")},
        {"shared/board.dtb", "shared/board.dtb", entry(0666, nobody, nogroup, "file", "new shared/board.dtb")},
        {"link.dtb", "mine/board.dtb", entry(0604, nobody, nogroup, "file", "new link.dtb")},
    };
    Snapshot expected = before;
    for (const Case &c : cases) {
        const HelperRun r = helper_as_nobody({"write", (dir / c.path).string(), std::string("new ") + c.path});
        EXPECT_EQ(r.out, "ok\n") << c.path;
        expected[c.changed] = c.after;
        EXPECT_EQ(snapshot(dir), expected) << c.path;
    }
}

// ---- Symbolic links ------------------------------------------------------------------

TEST_F(CxxWriteFile, SymbolicLinksAreFollowedAndStay) {
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> links;  // name, text ("@" stands for the case's folder)
        const char *path;                                        // written
        const char *changed;                                     // the file that gets the new content
    };
    const Case cases[] = {
        {"a link beside its file", {{"link.dtb", "board.dtb"}}, "link.dtb", "board.dtb"},
        {"a link into a folder", {{"link.dtb", "sub/board.dtb"}}, "link.dtb", "sub/board.dtb"},
        {"an absolute link", {{"link.dtb", "@/sub/board.dtb"}}, "link.dtb", "sub/board.dtb"},
        {"a link up from a folder", {{"sub/up.dtb", "../board.dtb"}}, "sub/up.dtb", "board.dtb"},
        {"a chain of links", {{"a.dtb", "b.dtb"}, {"b.dtb", "sub/c.dtb"}, {"sub/c.dtb", "board.dtb"}}, "a.dtb",
         "sub/board.dtb"},
        {"a link through a linked folder", {{"linked", "sub"}, {"link.dtb", "linked/board.dtb"}}, "link.dtb",
         "sub/board.dtb"},
        {"a dangling link: its file is made", {{"link.dtb", "sub/new.dtb"}}, "link.dtb", "sub/new.dtb"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        const fs::path d = dir / ("case" + std::to_string(i));
        fs::create_directories(d / "sub");
        write(d / "board.dtb", "old", 0640);
        write(d / "sub/board.dtb", "old sub", 0600);
        for (const auto &[name, text] : c.links) {
            const std::string target = text[0] == '@' ? d.string() + text.substr(1) : text;
            ASSERT_EQ(::symlink(target.c_str(), (d / name).c_str()), 0) << name;
        }
        Snapshot expected = snapshot(d);
        const auto written = fdt::write_file(d / c.path, bytes_of("new contents"));
        ASSERT_TRUE(written) << c.what << ": " << written.error().message();
        const auto old = expected.find(c.changed);
        const auto mode = static_cast<mode_t>(old == expected.end() ? 0644 : std::stoul(old->second, nullptr, 8));
        expected[c.changed] = own_file(mode, "new contents");
        EXPECT_EQ(snapshot(d), expected) << c.what;
    }
}

TEST_F(CxxWriteFile, ALoopOfLinksIsRefused) {
    ASSERT_EQ(::symlink("b.dtb", (dir / "a.dtb").c_str()), 0);
    ASSERT_EQ(::symlink("a.dtb", (dir / "b.dtb").c_str()), 0);
    const Snapshot before = snapshot(dir);
    const auto written = fdt::write_file(dir / "a.dtb", bytes_of("new"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().step, fdt::WriteStep::open);
    EXPECT_EQ(written.error().code, std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(snapshot(dir), before);
}

// ---- Devices and FIFOs ---------------------------------------------------------------

// A FIFO in the test's folder stands for every file the kernel serves
// itself: it is written, never replaced by a regular file.
TEST_F(CxxWriteFile, AFifoIsWrittenAsItIs) {
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const auto written = fdt::write_file(fifo, bytes_of("new contents"));
    std::string got(64, '\0');
    const ssize_t n = ::read(reader, got.data(), got.size());
    ::close(reader);
    ASSERT_TRUE(written) << written.error().message();
    got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_EQ(got, "new contents");
    EXPECT_EQ(snapshot(dir), (Snapshot{{"pipe", entry(0600, ::geteuid(), ::getegid(), "fifo")}}));
}

// The reader of a FIFO leaves while the bytes are written: the write
// fails with EPIPE, as a value, instead of SIGPIPE ending the process;
// the signal raised is not left pending.
TEST_F(CxxWriteFile, AFifoWhoseReaderLeavesIsAWriteError) {
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::thread reader([fd] {
        pollfd some_bytes{fd, POLLIN, 0};
        if (::poll(&some_bytes, 1, 10000) == 1) {  // the writer has begun
            char some[4096];
            static_cast<void>(::read(fd, some, sizeof some));
        }
        ::close(fd);
    });
    const std::string big(std::size_t{1} << 20, 'x');  // far more than a pipe holds
    const auto written = fdt::write_file(fifo, bytes_of(big));
    reader.join();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().step, fdt::WriteStep::write);
    EXPECT_EQ(written.error().code, std::errc::broken_pipe);
    sigset_t pending;
    sigemptyset(&pending);
    ASSERT_EQ(::sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    sigset_t mask;
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &mask), 0);
    EXPECT_EQ(sigismember(&mask, SIGPIPE), 0) << "the thread's signal mask was not restored";
}

// Devices made in the test's folder (root may make them): one that takes
// everything (as /dev/null) and one that is always full (as /dev/full).
TEST_F(CxxWriteFile, DevicesAreWrittenAsTheyAreAndAFullOneIsAWriteError) {
    if (::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        ::mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make device files here: " << std::strerror(errno);
    const Snapshot before = snapshot(dir);
    const auto to_null = fdt::write_file(dir / "null", bytes_of("new contents"));
    EXPECT_TRUE(to_null) << to_null.error().message();
    const auto to_full = fdt::write_file(dir / "full", bytes_of("new contents"));
    ASSERT_FALSE(to_full);
    EXPECT_EQ(to_full.error().step, fdt::WriteStep::write);
    EXPECT_EQ(to_full.error().message(), "cannot write: No space left on device");
    EXPECT_EQ(snapshot(dir), before);
}

// ---- A file size limit ---------------------------------------------------------------

// Under a file size limit (ulimit -f) below the content, with SIGXFSZ at
// its default action (which ends the process): the write fails with
// EFBIG as a value, the old file is intact and no temporary is left.
TEST_F(CxxWriteFile, AFileSizeLimitIsAWriteErrorAndChangesNothing) {
    write(dir / "board.dtb", "old", 0640);
    const Snapshot before = snapshot(dir);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{8192, 8192};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(100);
        const std::string big(std::size_t{64} << 10, 'x');
        int failures = 0;
        for (const char *name : {"board.dtb", "new.dtb"}) {
            failures <<= 1;
            const auto written = fdt::write_file(dir / name, bytes_of(big));
            if (written || written.error().step != fdt::WriteStep::write ||
                written.error().code != std::errc::file_too_large)
                failures |= 1;
        }
        sigset_t pending;
        sigemptyset(&pending);
        if (::sigpending(&pending) != 0 || sigismember(&pending, SIGXFSZ)) failures |= 4;
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: new.dtb, 2: board.dtb not refused with EFBIG; 4: SIGXFSZ left pending";
    EXPECT_EQ(snapshot(dir), before);
}

}  // namespace

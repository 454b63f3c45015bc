// Temporary directories and child processes for the tests on POSIX: mkdtemp, fork
// and exec.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "tests/support/test_support.h"

namespace test_support {

TempDir::TempDir(Place place) {
    std::error_code ec;
    // Memory is used only when /dev/shm is a directory this process can write. Otherwise, or for
    // Place::temporary, the system temporary directory is used.
    const bool in_memory = place == Place::memory &&
                           std::filesystem::is_directory("/dev/shm", ec) &&
                           access("/dev/shm", W_OK) == 0;
    const std::filesystem::path base =
        in_memory ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    std::string pattern = (base / "bbs-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside pattern's own buffer. Afterwards pattern holds the name
    // of the directory it created.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave read-only files behind; make them removable first.
    for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

namespace {

// Keeps the existing status flags and adds O_NONBLOCK to them.
void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& stdin_bytes, const std::filesystem::path& cwd,
                      const std::map<std::string, std::string>& env) {
    // A program that exits without reading all of its input must not kill the test.
    signal(SIGPIPE, SIG_IGN);
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // In the child, the pipe ends become descriptors 0, 1 and 2, and all six originals are closed.
    // If the child kept the write end of its own input, it would never see end of file.
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        // Exit status 126 means the child could not enter cwd, and 127 means execv failed. Both
        // reach the caller through result.status.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The parent closes the child's ends, so its reads see end of file once the child and its
    // descendants close their output.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // With a non-blocking input pipe, a large stdin_bytes is written only as far as the pipe has
    // room. The child's output is meanwhile still drained, so neither side waits on the other
    // forever.
    set_nonblocking(in_pipe[1]);
    RunResult result;
    std::size_t written = 0;
    if (stdin_bytes.empty()) {
        // With no input the pipe is closed at once, so the child reads end of file. A descriptor
        // of -1 is ignored by poll.
        close(in_pipe[1]);
        in_pipe[1] = -1;
    }
    bool out_open = true, err_open = true;
    char chunk[65536];
    while (out_open || err_open) {
        // An fd of -1 makes poll skip that entry, so closed output streams and finished input drop
        // out of the wait.
        pollfd fds[3] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                         {err_open ? err_pipe[0] : -1, POLLIN, 0},
                         {in_pipe[1], POLLOUT, 0}};
        // An interrupted poll simply loops again; any other poll error stops the collecting.
        if (poll(fds, 3, -1) < 0 && errno != EINTR) break;
        if (in_pipe[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n =
                write(in_pipe[1], stdin_bytes.data() + written, stdin_bytes.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            // A write error other than EAGAIN, such as EPIPE when the child stops reading, counts
            // the input as finished so that the pipe gets closed.
            if (n < 0 && errno != EAGAIN) written = stdin_bytes.size();
            if (written == stdin_bytes.size()) {
                close(in_pipe[1]);
                in_pipe[1] = -1;
            }
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR also lead to a read, so that the read of 0 bytes that marks end
            // of file is seen and the stream is marked closed.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                (i == 0 ? result.output : result.errors).append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EAGAIN) {
                (i == 0 ? out_open : err_open) = false;
            }
        }
    }
    if (in_pipe[1] >= 0) close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int wstatus = 0;
    // waitpid is retried when a signal interrupts it, so the child is always reaped.
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // A child killed by signal 9 gives 128 + 9 = 137. A normal exit gives its exit code.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}

std::string program_path(const std::string& name) {
    // BBS_PROGRAM_DIR must be defined when this file is built; the program name is appended after
    // a "/".
    return std::string(BBS_PROGRAM_DIR) + "/" + name;
}

}  // namespace test_support

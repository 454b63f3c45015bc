// Version-8 indexes, expected files and started programs for the mailconv tests.
#include "tests/mailconv/v8_fixture.h"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <random>
#include <stdexcept>

namespace v8_fixture {

namespace {

// Fill byte for version-8 records: every byte that no field sets keeps this value instead of 0.
constexpr char junk = '\xEE';

/// text padded with NUL bytes to width (a longer text is kept whole).
std::string padded(const std::string& text, std::size_t width) {
    // Pads but never cuts: padded("W1AW", 6) gives "W1AW" and two NUL bytes, while a 7-byte text
    // comes back whole and put then writes its last byte over the following field.
    std::string field = text;
    if (field.size() < width) field.resize(width, '\0');
    return field;
}

}  // namespace

std::string record(char fill) { return std::string(256, fill); }

// Overwrites exactly text.size() bytes in place; the resize then cuts whatever ran past byte 255,
// e.g. 10 bytes put at offset 250 leave only 6. An offset past the end makes replace throw
// std::out_of_range.
void put(std::string& rec, std::size_t offset, const std::string& text) {
    rec.replace(offset, text.size(), text);
    rec.resize(256);
}

// Only the low 16 bits are kept: 70000 is stored as 4464 (70000 - 65536), bytes 0x70 then 0x11.
// offset + 1 must lie inside rec, as operator[] is unchecked.
void put16(std::string& rec, std::size_t offset, unsigned value) {
    rec[offset] = static_cast<char>(value & 0xFF);
    rec[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
}

// Bytes 2-3 and 6-7 are never set and keep the junk fill, as do the bytes after the title's NUL.
std::string v8_message(const V8Message& m) {
    std::string rec = record(junk);
    put16(rec, 0, m.next);
    put16(rec, 4, m.dest_record);
    put16(rec, 8, m.last_number);
    put16(rec, 10, m.msg_number);
    put16(rec, 12, m.second_number);
    rec[14] = m.msg_type;
    rec[15] = static_cast<char>(m.status_bits);
    put(rec, 16, padded(m.field_a, 6));
    put(rec, 22, padded(m.field_b, 6));
    put(rec, 28, padded(m.field_c, 6));
    put(rec, 34, padded(m.field_d, 6));
    put(rec, 40, padded(m.field_e, 4));
    put(rec, 44, padded(m.field_f, 12));
    // From offset 56 there are 200 bytes, so a title of up to 199 bytes keeps its NUL and a longer
    // one loses it to put's resize.
    put(rec, 56, m.title + std::string(1, '\0'));
    return rec;
}

// The version is one byte at 14 and message_count sits at the odd offset 17; bytes 0-1, 4-9, 15-16
// and from 29 on stay junk.
std::string v8_header(unsigned first, unsigned next_msg_number, unsigned aux_msg_number,
                      unsigned message_count, const std::string& text6, const std::string& text4,
                      unsigned version) {
    std::string rec = record(junk);
    put16(rec, 2, first);
    put16(rec, 10, next_msg_number);
    put16(rec, 12, aux_msg_number);
    rec[14] = static_cast<char>(version);
    put16(rec, 17, message_count);
    put(rec, 19, padded(text6, 6));
    put(rec, 25, padded(text4, 4));
    return rec;
}

std::string v8_destination(const std::vector<std::string>& entries,
                           const std::vector<std::uint8_t>& states, unsigned count) {
    std::string rec = record(junk);
    // Entry i starts at 2 + 6 * i, so a 36th entry would reach offset 212, where state i is one
    // byte at 212 + i.
    for (std::size_t i = 0; i < entries.size(); ++i) put(rec, 2 + 6 * i, padded(entries[i], 6));
    for (std::size_t i = 0; i < states.size(); ++i) rec[212 + i] = static_cast<char>(states[i]);
    rec[247] = static_cast<char>(count);
    return rec;
}

// Text fields are written raw with no padding, so the record carries exactly the given bytes;
// destination i lies at 131 + 6 * i, and a sixteenth ends at 227 where the status bytes begin.
std::string v9_message(const V9Message& m) {
    std::string rec = record();
    rec[0] = static_cast<char>(m.list_kind);
    put16(rec, 1, m.record_number);
    put16(rec, 3, m.last_number);
    put16(rec, 5, m.msg_number);
    put16(rec, 7, m.second_number);
    rec[9] = m.msg_type;
    rec[10] = static_cast<char>(m.status_bits);
    put(rec, 11, m.field_a);
    put(rec, 17, m.field_b);
    put(rec, 23, m.field_c);
    put(rec, 29, m.field_d);
    put(rec, 35, m.field_e);
    put(rec, 39, m.field_f);
    put(rec, 51, m.title);
    for (std::size_t i = 0; i < m.destinations.size(); ++i)
        put(rec, 131 + 6 * i, m.destinations[i]);
    for (std::size_t i = 0; i < m.dest_status.size(); ++i)
        rec[227 + i] = static_cast<char>(m.dest_status[i]);
    rec[243] = static_cast<char>(m.dest_count);
    return rec;
}

std::string v9_header(unsigned count, unsigned next_msg_number, unsigned aux_msg_number,
                      const std::string& text6, const std::string& text4) {
    std::string rec = record();
    // Word 0 holds count + 1 and word 13 count again, e.g. 3 and 2 for two messages.
    put16(rec, 0, count + 1);
    put16(rec, 2, 1);
    put16(rec, 4, count);
    put16(rec, 6, next_msg_number);
    put16(rec, 8, aux_msg_number);
    rec[10] = 9;
    put16(rec, 13, count);
    put(rec, 15, text6);
    put(rec, 21, text4);
    return rec;
}

std::string message_header(const std::string& line1, const std::string& line2,
                           const std::string& line3) {
    std::string header = line1 + "\r\n" + line2 + "\r\n" + line3 + "\r\n";
    if (header.size() > 253) throw std::logic_error("message header too long");
    header.resize(253, '\0');
    // The length 3 is needed because the literal starts with NUL, where the const char*
    // constructor would stop; these bytes fill offsets 253-255.
    return header + std::string("\0\r\n", 3);
}

std::string body_bytes(std::size_t size, unsigned seed) {
    // A fixed seed gives the same body on every run, as std::mt19937's sequence is fixed by the
    // standard.
    std::mt19937 random(seed);
    std::string body;
    body.reserve(size);
    while (body.size() < size) {
        // Of eight draws on average, one adds CR LF, one any byte value and six a lowercase
        // letter.
        switch (random() % 8) {
            case 0:
                body += "\r\n";
                break;
            case 1:
                body += static_cast<char>(random() % 256);
                break;
            default:
                body += static_cast<char>('a' + random() % 26);
        }
    }
    // A CR LF can overshoot size by one; the resize trims it, so a body may end with a lone CR.
    body.resize(size);
    return body;
}

std::set<std::string> names_in(const std::filesystem::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

#ifndef _WIN32
pid_t start(const std::string& program, const std::vector<std::string>& args,
            const std::filesystem::path& cwd, const std::filesystem::path& output_file,
            std::optional<std::uint64_t> fsize_limit, bool as_nobody) {
    // Only the child runs the setup below; the parent returns the pid for finish to wait on.
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid > 0) return pid;
    int in = open("/dev/null", O_RDONLY);
    int out = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // Setup failures exit with 126 and a failed execv with 127, apart from the program's own
    // statuses; _exit skips atexit handlers and the stdio buffers fork copied.
    if (in < 0 || out < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    if (fsize_limit) {
        rlimit limit{static_cast<rlim_t>(*fsize_limit), static_cast<rlim_t>(*fsize_limit)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (as_nobody) {
        constexpr uid_t nobody = 65534;
        // Groups go before the user: once the uid is no longer root, setgroups and setgid would be
        // refused.
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(126);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

int finish(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A killed program reports 128 + its signal, e.g. 137 for SIGKILL.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

}  // namespace v8_fixture

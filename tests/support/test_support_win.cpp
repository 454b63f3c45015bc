// Temporary directories and child processes for the tests on Windows: a fresh
// directory under the temporary folder, and CreateProcessW with piped standard
// streams.
#include <windows.h>

#include <cwctype>
#include <random>
#include <stdexcept>
#include <thread>

#include "tests/support/test_support.h"

namespace test_support {

TempDir::TempDir(Place) {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = base / ("bbs-test-" + std::to_string(random()));
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave read-only files behind; make them removable first.
    for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

namespace {

/// A handle closed when it goes.
struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset() {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = nullptr;
    }
};

/// A pipe whose child end is inherited and whose parent end is not.
void make_pipe(Handle& parent_end, Handle& child_end, bool child_reads) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) throw std::runtime_error("pipe failed");
    parent_end.h = child_reads ? write_end : read_end;
    child_end.h = child_reads ? read_end : write_end;
    SetHandleInformation(parent_end.h, HANDLE_FLAG_INHERIT, 0);
}

/// One argument quoted so that the C runtime's parser gives it back unchanged.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text.push_back(c);
    }
    text.append(backslashes * 2, L'\\');
    text.push_back(L'"');
    return text;
}

std::wstring wide(const std::string& text) { return std::filesystem::path(text).wstring(); }

bool same_variable(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towupper(a[i]) != std::towupper(b[i])) return false;
    }
    return true;
}

/// This process's environment with the given variables set, as CreateProcessW takes it.
std::wstring environment_with(const std::map<std::string, std::string>& env) {
    std::vector<std::wstring> entries;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1)
            entries.emplace_back(p);
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : env) {
        const std::wstring wide_name = wide(name);
        std::erase_if(entries, [&](const std::wstring& entry) {
            // Entries such as "=C:=C:\..." name drives; their names start after the "=".
            const std::size_t equals = entry.find(L'=', 1);
            return equals != std::wstring::npos &&
                   same_variable(entry.substr(0, equals), wide_name);
        });
        entries.push_back(wide_name + L"=" + wide(value));
    }
    std::wstring block;
    for (const auto& entry : entries) {
        block += entry;
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

void read_all(HANDLE from, std::string& into) {
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(from, chunk, sizeof chunk, &got, nullptr) && got > 0) into.append(chunk, got);
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& stdin_bytes, const std::filesystem::path& cwd,
                      const std::map<std::string, std::string>& env) {
    Handle in_parent, in_child, out_parent, out_child, err_parent, err_child;
    make_pipe(in_parent, in_child, true);
    make_pipe(out_parent, out_child, false);
    make_pipe(err_parent, err_child, false);

    std::wstring command_line = quoted(wide(program));
    for (const auto& a : args) command_line += L" " + quoted(wide(a));
    std::wstring environment = environment_with(env);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_child.h;
    startup.hStdOutput = out_child.h;
    startup.hStdError = err_child.h;
    PROCESS_INFORMATION process{};
    const std::wstring application = wide(program);
    if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT, environment.data(), cwd.c_str(), &startup,
                        &process))
        throw std::runtime_error("cannot start " + program);
    CloseHandle(process.hThread);
    Handle child;
    child.h = process.hProcess;
    // Only the child holds its ends now: its exit ends the reads.
    in_child.reset();
    out_child.reset();
    err_child.reset();

    RunResult result;
    std::thread writer([&] {
        DWORD put = 0;
        std::size_t written = 0;
        // A program that exits without reading all of its input breaks the pipe.
        while (written < stdin_bytes.size() &&
               WriteFile(in_parent.h, stdin_bytes.data() + written,
                         static_cast<DWORD>(stdin_bytes.size() - written), &put, nullptr))
            written += put;
        in_parent.reset();
    });
    std::thread errors([&] { read_all(err_parent.h, result.errors); });
    read_all(out_parent.h, result.output);
    writer.join();
    errors.join();

    WaitForSingleObject(child.h, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child.h, &code);
    result.status = static_cast<int>(code);
    return result;
}

std::string program_path(const std::string& name) {
    // The programs stand at a fixed place beside the test programs in the build, so
    // the path holds wherever the build tree is seen from (a drive letter under wine).
    std::wstring module(MAX_PATH, L'\0');
    DWORD length;
    while ((length = GetModuleFileNameW(nullptr, module.data(),
                                        static_cast<DWORD>(module.size()))) == module.size())
        module.resize(module.size() * 2);
    module.resize(length);
    const std::filesystem::path tests_dir = std::filesystem::path(module).parent_path();
    return (tests_dir / BBS_PROGRAM_DIR_FROM_TESTS / (name + ".exe")).lexically_normal().string();
}

}  // namespace test_support

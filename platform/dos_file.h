// Files by handle, as the DOS file services offer them: open, read at an offset or
// from the file position, write at an offset, close, delete and rename.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <streambuf>
#include <system_error>

namespace platform {

/// How DosFile::open opens a file. Every mode is binary: bytes move unchanged.
enum class FileMode {
    read_only,          ///< reading; the file must exist
    /// reading a file that a listing of its directory named (as a regular file, or as
    /// one whose kind it could not learn): it is not looked at again, so a directory is
    /// opened, and fails at its first read ("Is a directory"); where the host can, its
    /// time of last access stays as it was (on Linux, for a file this user may act as
    /// the owner of)
    read_only_listed,
    read_write,         ///< reading and writing; the file must exist, it is never created
    read_write_create,  ///< reading and writing; created if missing, never truncated
    create_new,         ///< reading and writing; always a new file, never through a link:
                        ///< fails where any entry of that name exists
};

/// The permissions of a file as its opening saw them, where the host looked (on POSIX,
/// a file opened for reading only).
struct FilePermissions {
    bool known = false;       ///< false: the host did not look, the other fields are 0
    std::uint32_t mode = 0;   ///< the permission bits
    std::uint32_t owner = 0;  ///< user and group
    std::uint32_t group = 0;
};

/// One open file, closed when the handle goes (or by close(), which reports failure).
class DosFile {
public:
    DosFile() = default;
    ~DosFile();
    DosFile(DosFile&& other) noexcept;
    DosFile& operator=(DosFile&& other) noexcept;
    DosFile(const DosFile&) = delete;
    DosFile& operator=(const DosFile&) = delete;

    /// Opens path in mode, closing any file held before. read_write_create creates a
    /// file with read and write permission (less the umask), create_new one that only
    /// its owner may read and write. Returns false, the reason in error(), when the
    /// file cannot be opened; a directory is never opened as a file.
    [[nodiscard]] bool open(const std::filesystem::path& path, FileMode mode);

    /// True while a file is open.
    bool is_open() const { return fd_ >= 0; }

    /// Reads up to buffer.size() bytes from byte offset in one call, leaving the file
    /// position alone. Returns the number read (0 at the end of the file), or -1 on
    /// failure (a negative offset included), the reason in error().
    [[nodiscard]] std::ptrdiff_t read_at(std::int64_t offset, std::span<std::uint8_t> buffer);

    /// Reads up to buffer.size() bytes from the file position in one call. Returns the
    /// number read (0 at the end of the file), or -1 on failure, the reason in error().
    [[nodiscard]] std::ptrdiff_t read(std::span<std::uint8_t> buffer);

    /// Writes all of bytes from byte offset, extending the file when it is shorter and
    /// leaving the file position alone. Returns false when not all of them could be
    /// written (a full disk, a file-size limit), the reason in error().
    [[nodiscard]] bool write_all_at(std::int64_t offset, std::span<const std::uint8_t> bytes);

    /// True when the open file is a file on disk, not a pipe, a device or a terminal.
    bool is_regular_file() const;

    /// Makes what was written durable on the disk. Returns false on failure.
    [[nodiscard]] bool sync();

    /// Gives this file the permissions of original, the file it is to replace: its
    /// mode, and its owner and group where this process may set them (as root); an
    /// owner that may not be given leaves the file to the running user, which is no
    /// failure. On Windows the read-only attribute stands for the permissions and
    /// passes over in rename_replacing instead. What the open of original saw serves
    /// where it is known. Returns false on failure.
    [[nodiscard]] bool take_permissions_of(const DosFile& original);

    /// Closes the file. Returns false when the close reports a failure (such as data
    /// that could not be written); the handle is closed either way.
    [[nodiscard]] bool close();

    /// The reason of the last failure.
    std::error_code error() const { return error_; }

private:
    bool fail(std::error_code reason);
    int fd_ = -1;
    FilePermissions permissions_;
    std::error_code error_;
};

/// The bytes of an open DosFile from its file position, as a stream buffer for reading
/// (a DOS text file through platform::DosTextReader, say). A read error ends the data.
class DosFileStreamBuf : public std::streambuf {
public:
    explicit DosFileStreamBuf(DosFile& file) : file_(file) {}

protected:
    int_type underflow() override;

private:
    DosFile& file_;
    std::array<char, 4096> buffer_{};
};

/// Whether this process could open path for reading and writing, asked of the system
/// as a test of access, never by opening it: empty when it could, else the reason an
/// open would meet (permission denied, a read-only file system or file). A file busy as
/// a running program may still refuse the open itself.
[[nodiscard]] std::error_code test_write_access(const std::filesystem::path& path);

/// Deletes the file. Returns false, the reason in ec, when it cannot.
[[nodiscard]] bool remove_file(const std::filesystem::path& path, std::error_code& ec);

/// Renames from to to as DOS does: never replaces an existing file (ec is then
/// "File exists"). Returns false when the rename was not made.
[[nodiscard]] bool rename_no_replace(const std::filesystem::path& from,
                                     const std::filesystem::path& to, std::error_code& ec);

/// Renames from to to, replacing to in one step when it exists. On Windows a read-only
/// to is replaced too, and the file that takes its place is made read-only. Returns
/// false when the rename was not made.
[[nodiscard]] bool rename_replacing(const std::filesystem::path& from,
                                    const std::filesystem::path& to, std::error_code& ec);

}  // namespace platform

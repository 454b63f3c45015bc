// The journal that fault_shim.c writes of a run (FAULT_JOURNAL), and a model of one
// directory that plays it back and tells what a power cut after any operation may
// leave on the disk.
//
// The model is the strict one of crash-testing file systems. At a power cut:
// - the bytes written to a file since its last fsync or fdatasync, or since the last
//   syncfs, may be lost: the file is then as it was at its last sync (a file created
//   since: empty);
// - the changes to the directory (a name created, renamed or removed) since its last
//   fsync, or the last syncfs, may be undone, from the last one backward.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace powercut {

/// One operation of the journal, as fault_shim.c describes its records.
struct Operation {
    long seq = 0;          ///< its number among the run's operations, from 1
    std::string call;      ///< "open", "pwrite", "renameat2", ...
    int fd = -1;           ///< the descriptor it works on, -1 for a call by name
    long result = 0;       ///< what it returned (an open: the new descriptor)
    int error = 0;         ///< its errno, 0 when it succeeded
    long long offset = -1; ///< where a write put its bytes
    long long arg = 0;     ///< open flags, ftruncate's length, renameat2's flags
    std::string path;      ///< the name it was given
    std::string second;    ///< the new name of a rename or link
    std::string bytes;     ///< what a write put in the file
};

/// The operations of a journal file, in order. Throws std::runtime_error when the file
/// cannot be read or a record is cut short.
std::vector<Operation> read_journal(const std::filesystem::path& file);

/// A file's bytes by name.
using Files = std::map<std::string, std::string>;

/// The regular files of dir (not its subdirectories), by name.
Files files_in(const std::filesystem::path& dir);

/// Writes files into dir, which must be empty.
void lay_out(const std::filesystem::path& dir, const Files& files);

/// Whether the bytes written since a file's last sync are kept or lost.
enum class Bytes { lost, kept };

/// One directory as the operations of a run leave it, in memory and on the disk.
class Model {
public:
    /// Starts from files, all of them on the disk, in dir: the directory that the run
    /// works in, and that the journal's relative names are relative to.
    Model(const std::filesystem::path& dir, const Files& files);

    /// Plays one operation back. Throws std::runtime_error for one the model cannot
    /// follow: a change to a file outside the directory, a file opened that the model
    /// does not know, a write through a stdio stream.
    void apply(const Operation& op);

    /// The directory changes made since the last sync of the directory.
    std::size_t unsynced_changes() const { return pending_.size(); }

    /// What a power cut now may leave: the directory with its first changes_kept
    /// unsynced changes made and the later ones undone, each file with its bytes as
    /// bytes says. state(Bytes::kept, unsynced_changes()) is the directory as the
    /// running program sees it.
    Files state(Bytes bytes, std::size_t changes_kept) const;

private:
    struct Inode {
        std::string data;     ///< as the program sees it
        std::string durable;  ///< as it stands on the disk
    };
    /// One directory change: the names it sets, each to an inode or to none.
    using Change = std::vector<std::pair<std::string, std::optional<std::size_t>>>;
    /// An open descriptor: a file's inode, the directory, or a file elsewhere (read only).
    struct Handle {
        enum Kind { file, directory, elsewhere } kind = file;
        std::size_t inode = 0;
        bool writes_unseen = false;  ///< a stdio stream that writes
    };

    /// The name in the directory that path leads to; nullopt for a path elsewhere, ""
    /// for the directory itself.
    std::optional<std::string> name_of(const std::string& path) const;
    std::string name_in_directory(const Operation& op, const std::string& path) const;
    void change(Change c);
    Inode& written_inode(const Operation& op);
    void sync_names();

    std::filesystem::path dir_;
    std::vector<Inode> inodes_;
    std::map<std::string, std::size_t> names_;    ///< as the program sees them
    std::map<std::string, std::size_t> durable_;  ///< as they stand on the disk
    std::vector<Change> pending_;                 ///< made since, in order
    std::map<int, Handle> handles_;
};

}  // namespace powercut

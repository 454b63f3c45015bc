// Reading fault_shim.c's journal, and playing it back on a model of one directory.
#include "tests/fault/journal.h"

#include <fcntl.h>

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace powercut {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void cannot_follow(const Operation& op, const std::string& why) {
    throw std::runtime_error("operation " + std::to_string(op.seq) + " (" + op.call + " " +
                             op.path + (op.second.empty() ? "" : " " + op.second) +
                             "): " + why);
}

bool is_one_of(const std::string& call, std::initializer_list<const char*> calls) {
    for (const char* c : calls)
        if (call == c) return true;
    return false;
}

std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

// Each record is one text line and then a raw payload. The line holds whitespace-separated fields
// up to the first tab, then the path, a tab, and the second name. The payload is `size` bytes
// taken by count rather than by searching for a newline, so written bytes may hold newlines or
// tabs.
std::vector<Operation> read_journal(const fs::path& file) {
    const std::string text = read_bytes(file);
    std::vector<Operation> ops;
    std::size_t at = 0;
    // The loop ends only when `at` lands exactly on the end of the text, so a last line without
    // its newline throws.
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) throw std::runtime_error("journal record cut short");
        const std::string line = text.substr(at, end - at);
        const std::size_t tab = line.find('\t');
        // The second tab is looked for only after a first one was found. A line with fewer than
        // two tabs throws.
        const std::size_t tab2 = tab == std::string::npos ? tab : line.find('\t', tab + 1);
        if (tab2 == std::string::npos) throw std::runtime_error("journal line without names: " + line);
        Operation op;
        std::size_t size = 0;
        std::istringstream fields(line.substr(0, tab));
        // The eight fields must come in this order and all must parse; `call` is read as one
        // whitespace-free word.
        if (!(fields >> op.seq >> op.call >> op.fd >> op.result >> op.error >> op.offset >>
              op.arg >> size))
            throw std::runtime_error("journal line unreadable: " + line);
        op.path = line.substr(tab + 1, tab2 - tab - 1);
        // `second` is everything after the second tab, and is empty for calls that take only one
        // name.
        op.second = line.substr(tab2 + 1);
        at = end + 1;
        // `at` never passes text.size() here, because `end` is below it, so the subtraction cannot
        // wrap. With size 8 and 5 bytes left, this throws.
        if (text.size() - at < size) throw std::runtime_error("journal bytes cut short: " + line);
        op.bytes = text.substr(at, size);
        at += size;
        ops.push_back(std::move(op));
    }
    return ops;
}

// Keys are bare file names, so the map holds one level of the directory only.
Files files_in(const fs::path& dir) {
    Files files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file()) files[entry.path().filename().string()] = read_bytes(entry.path());
    return files;
}

// Existing files of the same name are truncated by ofstream. A failed flush throws and leaves the
// files written so far.
void lay_out(const fs::path& dir, const Files& files) {
    for (const auto& [name, bytes] : files) {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) throw std::runtime_error("cannot write " + (dir / name).string());
    }
}

// Each file gets the inode index of its place in `inodes_`, with both its seen and durable bytes
// equal to the given bytes. Copying `names_` into `durable_` starts the model with no pending
// change.
Model::Model(const fs::path& dir, const Files& files)
    : dir_(fs::absolute(dir).lexically_normal()) {
    for (const auto& [name, bytes] : files) {
        names_[name] = inodes_.size();
        inodes_.push_back({bytes, bytes});
    }
    durable_ = names_;
}

// lexically_normal folds "." and ".." without touching the disk, and an absolute path replaces
// `dir_`. With `dir_` "/bbs": "7" gives "7"; "." and "/bbs/" give ""; "sub/7" or "../x" give
// nullopt.
std::optional<std::string> Model::name_of(const std::string& path) const {
    const fs::path full = (dir_ / path).lexically_normal();
    if (full == dir_ || full == dir_ / "") return std::string();
    if (full.parent_path() != dir_) return std::nullopt;
    return full.filename().string();
}

std::string Model::name_in_directory(const Operation& op, const std::string& path) const {
    const auto name = name_of(path);
    if (!name || name->empty()) cannot_follow(op, path + " is not a file of the directory");
    return *name;
}

// The change shows at once in `names_`, and it is queued whole so that state() can replay any
// prefix of the queue in order.
void Model::change(Change c) {
    for (const auto& [name, inode] : c) {
        if (inode)
            names_[name] = *inode;
        else
            names_.erase(name);
    }
    pending_.push_back(std::move(c));
}

// A handle to the directory, or to a file elsewhere, throws just as an unknown descriptor does.
Model::Inode& Model::written_inode(const Operation& op) {
    const auto h = handles_.find(op.fd);
    if (h == handles_.end() || h->second.kind != Handle::file)
        cannot_follow(op, "a write to a descriptor that is not a file of the directory");
    return inodes_[h->second.inode];
}

// Only names become durable here; the bytes of inodes are left as they were.
void Model::sync_names() {
    durable_ = names_;
    pending_.clear();
}

void Model::apply(const Operation& op) {
    if (op.result < 0) return;  // a failed call changes nothing
    const std::string& call = op.call;
    if (is_one_of(call, {"open", "open64", "openat", "openat64", "creat", "creat64", "fopen",
                         "fopen64", "opendir"})) {
        const int flags = static_cast<int>(op.arg);
        const bool writes = (flags & O_ACCMODE) != O_RDONLY;
        const auto name = name_of(op.path);
        Handle handle;
        if (!name) {
            if (writes) cannot_follow(op, "a file outside the directory opened for writing");
            handle.kind = Handle::elsewhere;
        } else if (name->empty()) {
            handle.kind = Handle::directory;
        } else if (const auto found = names_.find(*name); found != names_.end()) {
            handle.inode = found->second;
            if ((flags & O_TRUNC) && writes) inodes_[handle.inode].data.clear();
        } else {
            if (!(flags & O_CREAT)) cannot_follow(op, "opened a file that the model does not know");
            handle.inode = inodes_.size();
            inodes_.push_back({});
            change({{*name, handle.inode}});
        }
        // The stdio writes of such a stream are not in the journal. The model lets it be opened
        // and throws only at its close.
        handle.writes_unseen = writes && call.starts_with("fopen");
        // The returned descriptor is the key, so a descriptor number used again replaces the older
        // handle.
        handles_[static_cast<int>(op.result)] = handle;
    } else if (is_one_of(call, {"write", "pwrite", "pwrite64", "writev"})) {
        Inode& inode = written_inode(op);
        if (op.offset < 0) cannot_follow(op, "a write without its offset");
        const std::size_t offset = static_cast<std::size_t>(op.offset);
        // Gaps fill with zeros: writing 3 bytes at offset 10 into a 4-byte file makes it 13 bytes
        // long, with bytes 4 to 9 zero.
        if (inode.data.size() < offset + op.bytes.size())
            inode.data.resize(offset + op.bytes.size(), '\0');
        inode.data.replace(offset, op.bytes.size(), op.bytes);
    } else if (call == "ftruncate") {
        written_inode(op).data.resize(static_cast<std::size_t>(op.arg), '\0');
    } else if (is_one_of(call, {"close", "fclose", "closedir"})) {
        // Closing a descriptor the model does not hold is ignored.
        const auto h = handles_.find(op.fd);
        if (h != handles_.end() && h->second.writes_unseen)
            cannot_follow(op, "a stdio stream wrote through calls that no shim sees");
        if (h != handles_.end()) handles_.erase(h);
    } else if (is_one_of(call, {"fsync", "fdatasync"})) {
        const auto h = handles_.find(op.fd);
        if (h == handles_.end()) cannot_follow(op, "a sync of a descriptor the model does not know");
        // A directory handle makes the names durable, a file handle makes that inode's bytes
        // durable, and an elsewhere handle changes nothing.
        if (h->second.kind == Handle::directory) sync_names();
        if (h->second.kind == Handle::file) inodes_[h->second.inode].durable = inodes_[h->second.inode].data;
    } else if (call == "syncfs") {
        // Every inode is synced, including ones that no name leads to any more.
        for (Inode& inode : inodes_) inode.durable = inode.data;
        sync_names();
    } else if (is_one_of(call, {"rename", "renameat", "renameat2", "link", "linkat"})) {
        const std::string from = name_in_directory(op, op.path);
        const std::string to = name_in_directory(op, op.second);
        const auto found = names_.find(from);
        if (found == names_.end()) cannot_follow(op, "the model has no file " + from);
        if (from == to) return;
        // Both names go into one Change, so a cut keeps or undoes a rename whole. A rename of
        // 7.tmp to 7 queues {("7", i), ("7.tmp", none)}, while a link only adds the new name to
        // the same inode.
        Change c{{to, found->second}};
        if (call.starts_with("rename")) c.emplace_back(from, std::nullopt);
        change(std::move(c));
    } else if (is_one_of(call, {"unlink", "unlinkat", "remove"})) {
        const std::string name = name_in_directory(op, op.path);
        // The inode stays in `inodes_`, so a state that undoes this unlink can still give its
        // bytes.
        if (names_.count(name) == 0) cannot_follow(op, "the model has no file " + name);
        change({{name, std::nullopt}});
    }
    // Reads, looks at files and changes of mode or owner leave the bytes and names alone.
}

// The state starts from the durable names and replays the first `changes_kept` pending changes.
// After an unsynced rename of a freshly written copy, Bytes::lost with every change kept maps the
// name to the new inode's empty durable bytes.
Files Model::state(Bytes bytes, std::size_t changes_kept) const {
    std::map<std::string, std::size_t> names = durable_;
    for (std::size_t i = 0; i < changes_kept && i < pending_.size(); ++i) {
        for (const auto& [name, inode] : pending_[i]) {
            if (inode)
                names[name] = *inode;
            else
                names.erase(name);
        }
    }
    Files files;
    for (const auto& [name, inode] : names)
        files[name] = bytes == Bytes::kept ? inodes_[inode].data : inodes_[inode].durable;
    return files;
}

}  // namespace powercut

// The version-8 index read without changing anything: records read whole, the walk
// along the chain, the format of record 0, and what the current format cannot hold.
#include "mailconv/v8_chain.h"

#include <algorithm>

#include "mailconv/v8_index.h"

namespace mailconv {

namespace {

namespace mr = mail::message_record;
namespace hr = mail::header_record;
namespace v8h = v8_header_record;
namespace v8m = v8_message_record;
namespace v8d = v8_destination_record;

using mail::get_u16;

/// Copies record n from block into buffer when the block holds it whole.
bool copy_from_block(const IndexBlock& block, unsigned n, mail::Record& buffer) {
    if (block.size == 0 || n < block.first) return false;
    // The record's byte offset inside the block: with 32 records a block, a block starting at
    // record 64 holds record 70 at 6 record sizes in.
    const std::size_t offset = std::size_t{n - block.first} * mail::record_size;
    // A block read short at the end of the file may hold only part of a record; such a record
    // counts as not held, never as read.
    if (offset + mail::record_size > block.size) return false;
    std::copy_n(block.bytes.begin() + static_cast<std::ptrdiff_t>(offset), mail::record_size,
                buffer.begin());
    return true;
}

// Record 0 is named apart so that a fault met at the very start of the chain reads naturally.
std::string record_name(unsigned r) {
    return r == 0 ? std::string("the header record") : "record " + std::to_string(r);
}

/// Ends the walk at damage.
bool stop_at(ChainWalk& walk, std::string fault) {
    walk.fault = std::move(fault);
    // With next at 0, any further call to next_on_chain returns false at once, so a damaged walk
    // cannot be resumed by mistake.
    walk.next = 0;
    return false;
}

/// The length of the text at offset of rec up to its first NUL or the end of the record.
std::size_t text_length(const mail::Record& rec, std::size_t offset) {
    const auto begin = rec.begin() + static_cast<std::ptrdiff_t>(offset);
    // When the record holds no NUL, find returns the end, so the length runs to the end of the
    // record.
    return static_cast<std::size_t>(std::find(begin, rec.end(), 0) - begin);
}

}  // namespace

bool read_index_record(V8Index& index, unsigned n, mail::Record& buffer, IndexBlock& block) {
    // Numbers above 32767 are refused before any read, which also keeps later indexing into the
    // seen bitset in range.
    if (n > highest_record_number) return false;
    // Both kept blocks are tried first, so that a destination record never forces the chain's
    // block to be read again, and the reverse.
    if (copy_from_block(index.chain_block, n, buffer) ||
        copy_from_block(index.destination_block, n, buffer))
        return true;
    // The block is aligned to a multiple of 32 records: record 70 is read in the block starting at
    // 64.
    const unsigned first = n - n % index_block_records;
    // The size is zeroed before the read so that, if the read fails, the block's old first no
    // longer claims any records.
    block.size = 0;
    const std::ptrdiff_t got =
        index.file.read_at(static_cast<std::int64_t>(first) * mail::record_size, block.bytes);
    // Zero means the block starts past the end of the file; a negative result is a read error,
    // which why_unread can report.
    if (got <= 0) return false;
    block.first = first;
    block.size = static_cast<std::size_t>(got);
    // The block may have been read short, so record n can still be missing even after a successful
    // read.
    return copy_from_block(block, n, buffer);
}

std::string why_unread(const V8Index& index) {
    if (const std::error_code ec = index.file.error()) return "cannot be read: " + ec.message();
    return "cannot be read whole";
}

void start_chain(ChainWalk& walk, const mail::Record& v8_header) {
    walk.next = get_u16(v8_header, v8h::v8_first);
    walk.current = 0;
    walk.length = 0;
    walk.fault.clear();
    walk.seen.reset();
}

bool next_on_chain(V8Index& index, ChainWalk& walk, mail::Record& message,
                   mail::Record& destination) {
    const unsigned r = walk.next;
    if (r == 0) return false;
    // A record is marked seen only once it has been read, so a link back to it is a loop; numbers
    // above the limit skip this check and are refused by the read instead.
    if (r <= highest_record_number && walk.seen[r]) {
        return stop_at(walk, record_name(walk.current) + " links back to record " +
                                 std::to_string(r) + ", which the chain has passed");
    }
    if (!read_index_record(index, r, message, index.chain_block)) {
        return stop_at(walk, record_name(walk.current) + " links to record " + std::to_string(r) +
                                 ", which " + why_unread(index));
    }
    walk.seen[r] = true;
    const unsigned dest = get_u16(message, v8m::v8_dest_record);
    // A destination is read into its own block, leaving the chain's block in place for the next
    // link.
    if (dest != 0 && !read_index_record(index, dest, destination, index.destination_block)) {
        return stop_at(walk, record_name(r) + " names destination record " + std::to_string(dest) +
                                 ", which " + why_unread(index));
    }
    // current moves on only after both reads succeed, so any fault names the record that held the
    // bad link.
    walk.current = r;
    ++walk.length;
    walk.next = get_u16(message, v8m::v8_next);
    return true;
}

ChainWalk walk_whole_chain(V8Index& index, const mail::Record& v8_header, mail::Record& message,
                           mail::Record& destination) {
    ChainWalk walk;
    start_chain(walk, v8_header);
    // Each step marks a new record as seen, so the loop ends within 32767 steps.
    while (next_on_chain(index, walk, message, destination)) {
    }
    return walk;
}

unsigned counted_messages(const mail::Record& v8_header) {
    return get_u16(v8_header, v8h::v8_message_count);
}

bool chain_falls_short(unsigned chain_length, const mail::Record& v8_header) {
    return chain_length < counted_messages(v8_header);
}

bool holds_current_index(V8Index& index, const mail::Record& header, mail::Record& scratch) {
    const unsigned count = get_u16(header, hr::record_count);
    // The header's counts must agree with one another before the records are looked at.
    if (get_u16(header, hr::next_record) != count + 1 ||
        get_u16(header, hr::message_count) != count || count > highest_record_number)
        return false;
    // The loop stops at the first record that is missing or does not hold its own number.
    for (unsigned r = 1; r <= count; ++r) {
        if (!read_index_record(index, r, scratch, index.chain_block) ||
            get_u16(scratch, mr::record_number) != r)
            return false;
    }
    return true;
}

IndexCheck check_index(V8Index& index, const mail::Record& header, mail::Record& message,
                       mail::Record& destination) {
    IndexCheck check;
    // Offset 10 is both the current version byte and the low byte of the version-8 next message
    // number, so this test alone cannot decide the format.
    const bool current_version = header[hr::version] == mail::index_version;
    if (current_version && header[v8h::v8_version] != v8_index_version) return check;
    if (!current_version && header[v8h::v8_version] < v8_index_version) {
        check.format = IndexFormat::older;
        return check;
    }
    // A header whose byte 10 is 9 and byte 14 is 8 reads both ways: a current index is
    // never converted, so only a sound chain with no current index behind it is version 8.
    if (current_version && holds_current_index(index, header, message)) return check;
    // A faulty chain with byte 10 equal to the current version leaves the format as current, which
    // is the default set by check.
    check.chain = walk_whole_chain(index, header, message, destination);
    if (check.chain.fault.empty())
        check.format = IndexFormat::version8;
    else if (!current_version)
        check.format = IndexFormat::damaged;
    return check;
}

MessageLosses find_losses(const mail::Record& v8_message, const mail::Record& v8_destination) {
    MessageLosses losses;
    if (get_u16(v8_message, v8m::v8_dest_record) != 0) {
        const unsigned count = v8_destination[v8d::v8_dest_count];
        const unsigned listed = std::min<unsigned>(count, v8d::v8_dest_entries);
        // Only entries 16 and on are lost: a count of 20 gives entries 16 to 19.
        for (unsigned i = mr::dest_entries; i < listed; ++i) {
            const std::size_t at = v8d::v8_destinations + mr::dest_entry_size * i;
            std::size_t n = 0;
            while (n < mr::dest_entry_size && v8_destination[at + n] != 0) ++n;
            while (n > 0 && v8_destination[at + n - 1] == ' ') --n;
            if (!losses.dropped_destinations.empty()) losses.dropped_destinations += ' ';
            if (n == 0)
                losses.dropped_destinations += '-';
            else
                losses.dropped_destinations.append(
                    reinterpret_cast<const char*>(v8_destination.data() + at), n);
        }
        // A count of 40 gives " and 5 more claimed", since the record has room for only 35
        // entries.
        if (count > v8d::v8_dest_entries) {
            losses.dropped_destinations +=
                " and " + std::to_string(count - v8d::v8_dest_entries) + " more claimed";
        }
    }
    const std::size_t title_length = text_length(v8_message, v8m::v8_title);
    if (title_length > mr::title_max_length) {
        losses.whole_title.assign(reinterpret_cast<const char*>(v8_message.data() + v8m::v8_title),
                                  title_length);
    }
    return losses;
}

std::string losses_lines(unsigned msg_number, const MessageLosses& losses) {
    std::string lines;
    if (!losses.dropped_destinations.empty())
        lines +=
            numbered(msg_number) + " destinations not kept: " + losses.dropped_destinations + '\n';
    if (!losses.whole_title.empty())
        lines += numbered(msg_number) + " title cut, whole: " + losses.whole_title + '\n';
    return lines;
}

std::string numbered(unsigned msg_number) {
    std::string text = std::to_string(msg_number);
    // The number 42 becomes "00042"; numbers of six or more digits are left as they are.
    if (text.size() < 5) text.insert(0, 5 - text.size(), '0');
    return text;
}

}  // namespace mailconv

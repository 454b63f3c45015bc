// Reading a version-8 mail index without changing anything: its records read whole,
// the walk along its chain, which format record 0 stands for, and what the current
// format cannot hold of a message. mailconv works out from these what it will do
// before it does it; a check of a mail directory asks the same questions.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>

#include "mail/mail_index.h"
#include "platform/dos_file.h"

namespace mailconv {

/// Record numbers are signed 16-bit: a link above this names no record that can be read.
inline constexpr unsigned highest_record_number = 32767;

/// MAIL.DAT is read this many records at a time.
inline constexpr unsigned index_block_records = 32;

/// A block of MAIL.DAT's records, read at once.
struct IndexBlock {
    std::array<std::uint8_t, index_block_records * mail::record_size> bytes{};
    unsigned first = 0;    ///< the number of the block's first record
    std::size_t size = 0;  ///< how much of the block was read (0: none)
};

/// A version-8 index open for reading. The block that the chain was last read from (a
/// chain mostly runs from one record to the next) and the one that the last
/// destination record came from are kept, so that a destination record elsewhere does
/// not make the chain's block be read again.
struct V8Index {
    platform::DosFile file;
    IndexBlock chain_block;
    IndexBlock destination_block;
};

/// Reads record n of the index whole into buffer: from a block read before when one
/// holds it, else from the block of records that holds it, read into block (one of
/// index's two). Returns false for a record that is not in the file whole, or a number
/// no record can have.
[[nodiscard]] bool read_index_record(V8Index& index, unsigned n, mail::Record& buffer,
                                     IndexBlock& block);

/// Why the last record of the index was not read: the system's reason when a read
/// failed, else that the file is too short for it.
std::string why_unread(const V8Index& index);

/// A walk along the chain of version-8 message records, reading only. Every link must
/// lead to a record in the file, no record may be met twice, and every message record
/// and the destination record it names must be read whole; the walk is thus bounded
/// by the number of records there can be.
struct ChainWalk {
    unsigned next = 0;     ///< the message record the walk reads next; 0: the chain ends
    unsigned current = 0;  ///< the message record read last; 0: none yet (the header)
    unsigned length = 0;   ///< the message records read so far
    std::string fault;     ///< the damage that stopped the walk; empty while none was met
    std::bitset<highest_record_number + 1> seen;  ///< the records read so far
};

/// Starts walk at v8_first of the version-8 header record.
void start_chain(ChainWalk& walk, const mail::Record& v8_header);

/// Reads the next message record of the chain into message and, when it names one, its
/// destination record into destination. Returns false at the end of the chain and at
/// damage, which walk.fault then tells (as "record 3 links to record 9, which cannot be
/// read whole"); the walk ends either way.
[[nodiscard]] bool next_on_chain(V8Index& index, ChainWalk& walk, mail::Record& message,
                                 mail::Record& destination);

/// Walks the whole chain of the version-8 header record v8_header, reading only, with
/// message and destination as room for the records. The walk ended: its fault says
/// whether the chain is damaged, its length how many message records it holds.
ChainWalk walk_whole_chain(V8Index& index, const mail::Record& v8_header, mail::Record& message,
                           mail::Record& destination);

/// The number of messages the version-8 header record counts (v8_message_count).
[[nodiscard]] unsigned counted_messages(const mail::Record& v8_header);

/// True when a chain of chain_length message records holds fewer than the header counts:
/// the records off the chain are then in the old index alone, which a conversion keeps.
[[nodiscard]] bool chain_falls_short(unsigned chain_length, const mail::Record& v8_header);

/// What record 0 of an index says it is.
enum class IndexFormat {
    current,   ///< the current format: converted before
    older,     ///< a version below 8
    damaged,   ///< version 8, with a chain that does not walk clean
    version8,  ///< version 8, its chain sound
};

/// The format of an index and, for version 8, the walk of its whole chain.
struct IndexCheck {
    IndexFormat format = IndexFormat::current;
    ChainWalk chain;  ///< walked for a version-8 or damaged index
};

/// True when the index holds a consistent current-format index: next_record is
/// record_count + 1, message_count equals record_count, and records 1 to record_count
/// are in the file, each holding its own number in record_number.
[[nodiscard]] bool holds_current_index(V8Index& index, const mail::Record& header,
                                       mail::Record& scratch);

/// Tells the format of an index from its record 0, read whole into header, reading only.
/// Byte 10 is the version of a current header, and in a version-8 header the low byte of
/// the next message number; byte 14 is the version-8 version. Byte 10 equal to 9 means
/// the current format unless byte 14 is 8 too; then the index is current when
/// holds_current_index says so, else version 8 when its chain walks clean, else it is
/// taken as current. Otherwise byte 14 below 8 is an older version, and a version-8
/// index whose chain does not walk clean is damaged.
IndexCheck check_index(V8Index& index, const mail::Record& header, mail::Record& message,
                       mail::Record& destination);

/// What the current format cannot hold of one version-8 message: the destinations after
/// the 16th, and a title longer than 79 characters.
struct MessageLosses {
    /// Entries 17 on, each up to its first NUL without trailing blanks ("-" for an empty
    /// one), one blank between them, then " and N more claimed" when the count claims
    /// more than the record holds; empty when nothing is dropped.
    std::string dropped_destinations;
    std::string whole_title;  ///< the title up to its NUL when it is cut; else empty
};

/// The losses of the version-8 message record v8_message with its destination record
/// v8_destination (read only when the message names one).
MessageLosses find_losses(const mail::Record& v8_message, const mail::Record& v8_destination);

/// The lines that tell the losses of message msg_number, each ending in "\n"; empty when
/// nothing is lost.
std::string losses_lines(unsigned msg_number, const MessageLosses& losses);

/// A message number as the progress lines show it ("%5.5u"): at least five digits,
/// zero-filled.
std::string numbered(unsigned msg_number);

}  // namespace mailconv

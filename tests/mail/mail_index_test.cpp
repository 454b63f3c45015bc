// The index records: little-endian fields at odd offsets, fill_bytes, and record access
// on files that are short, empty or not a multiple of 256 bytes long.
#include "mail/mail_index.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using mail::Record;
using platform::DosFile;
using platform::FileMode;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// reserved_word sits at offset 11 and message_count at 13, each stored low byte first; reading 16
// bits at offset 12 straddles the two fields and gives 0xCD12, low byte 0x12 from offset 12 and
// high byte 0xCD from 13.
TEST(MailIndex, SixteenBitFieldsAreLittleEndianAtTheirOffsets) {
    Record r{};
    mail::put_u16(r, mail::header_record::reserved_word, 0x1234);
    mail::put_u16(r, mail::header_record::message_count, 0xABCD);
    EXPECT_EQ(r[11], 0x34);
    EXPECT_EQ(r[12], 0x12);
    EXPECT_EQ(r[13], 0xCD);
    EXPECT_EQ(r[14], 0xAB);
    EXPECT_EQ(mail::get_u16(r, 13), 0xABCD);
    EXPECT_EQ(mail::get_u16(r, 12), 0xCD12);
    // The version byte is at offset 10, and index_version is 9.
    mail::put_u8(r, mail::header_record::version, mail::index_version);
    EXPECT_EQ(mail::get_u8(r, 10), 9);
}

TEST(MailIndex, FillBytesStaysWithinTheBuffer) {
    Record r{};
    // A count of 0 writes nothing.
    mail::fill_bytes(r, 0xAA, 0);
    EXPECT_EQ(r[0], 0);
    // The subspan covers only offsets 250 to 255, so a count of 100 fills those six bytes and
    // stops; offset 249 keeps its 0.
    mail::fill_bytes(std::span<std::uint8_t>(r).subspan(250), ' ', 100);
    EXPECT_EQ(r[249], 0);
    EXPECT_EQ(r[250], ' ');
    EXPECT_EQ(r[255], ' ');
    mail::fill_bytes(r, 7, 3);
    EXPECT_EQ(r[2], 7);
    EXPECT_EQ(r[3], 0);
}

TEST(MailIndex, WriteRecordExtendsTheFileAndReadRecordNeedsAll256Bytes) {
    TempDir dir;
    DosFile file;
    ASSERT_TRUE(file.open(dir / "MAIL.DAT", FileMode::read_write_create));
    Record r{};
    mail::fill_bytes(r, 0x5A, r.size());
    // Record 2 of an empty file starts at 512, so the write makes the file 768 bytes long and
    // records 0 and 1 read back as zeros.
    EXPECT_TRUE(mail::write_record(file, 2, r));
    Record back{};
    EXPECT_TRUE(mail::read_record(file, 2, back));
    EXPECT_EQ(back, r);
    EXPECT_TRUE(mail::read_record(file, 0, back));
    EXPECT_EQ(back, Record{});
    // Record 3 would start at 768, the file's end.
    EXPECT_FALSE(mail::read_record(file, 3, back));
    // Record numbers are signed 16-bit: 32768 is -32768, before the file's start.
    EXPECT_FALSE(mail::read_record(file, 32768, back));
    EXPECT_FALSE(mail::write_record(file, 32768, r));
    ASSERT_TRUE(file.close());
    // 0x5A is 'Z', so the file is two zero records followed by one of 'Z'.
    EXPECT_EQ(read_file(dir / "MAIL.DAT"), std::string(512, '\0') + std::string(256, 'Z'));
}

TEST(MailIndex, ShortReadLeavesTheBytesReadOverTheOldContents) {
    TempDir dir;
    write_file(dir / "f", std::string(256, 'a') + std::string(44, 'b'));
    DosFile file;
    ASSERT_TRUE(file.open(dir / "f", FileMode::read_only));
    Record r{};
    mail::fill_bytes(r, 'x', r.size());
    // Record 1 starts at 256 and only 44 of its bytes exist: the read fails, yet those 44 are
    // copied to the buffer's start and the last 212 keep the 'x' fill.
    EXPECT_FALSE(mail::read_record(file, 1, r));
    EXPECT_EQ(std::string(r.begin(), r.end()), std::string(44, 'b') + std::string(212, 'x'));
    DosFile closed;
    // A file that was never opened fails the read too.
    EXPECT_FALSE(mail::read_record(closed, 0, r));
}

TEST(MailIndex, DecimalValues) {
    struct Case {
        std::string text;
        std::uint16_t value;
    };
    // Blanks and tabs before the number are skipped, one sign is taken, digits run to the first
    // other byte, and the value wraps at 16 bits, so 70000 gives 70000 − 65536 = 4464 and -1 gives
    // 65535; a blank between sign and digits gives 0.
    const Case cases[] = {
        {"  1234 P", 1234},
        {"\t 42", 42},
        {"-1", 65535},
        {"+7x", 7},
        {"65536", 0},
        {"70000", 4464},
        {"abc", 0},
        {"", 0},
        {" - 5", 0},
        {"00012", 12},
        {"99999999999999999999", static_cast<std::uint16_t>(0xFFFF)},
    };
    for (const auto& c : cases) {
        std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.text.data()),
                                            c.text.size());
        EXPECT_EQ(mail::decimal_value(bytes), c.value) << c.text;
    }
}

TEST(MailIndex, SeparatorBytes) {
    for (int b = 0; b < 256; ++b) {
        // Separators are the control bytes, the blank, and every byte from 128 up.
        bool expected = b <= 32 || b >= 128;
        EXPECT_EQ(mail::is_separator(static_cast<std::uint8_t>(b)), expected) << b;
    }
}

}  // namespace

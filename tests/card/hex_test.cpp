// Tables of cases for the hexadecimal conversions and the status-word texts.
#include "hex.h"

#include <gtest/gtest.h>

using namespace kalvo;

// Each byte keeps its leading zero, so 0x0A becomes "0A" and the text is exactly twice as long as
// the input; no bytes give an empty text.
TEST(Hex, BytesToHexWritesTwoUpperCaseDigitsPerByte) {
    EXPECT_EQ(BytesToHex({}), "");
    EXPECT_EQ(BytesToHex({0x00, 0xA4, 0x0C}), "00A40C");
    EXPECT_EQ(BytesToHex({0x3B, 0x7F, 0x96}), "3B7F96");
    EXPECT_EQ(BytesToHex({0xFF, 0x0A}), "FF0A");
}

// Pairs an input text with the bytes it must give; an empty list means that no digit was found.
struct HexToBytesCase {
    const char* text;
    TBytes bytes;
};

class HexToBytesTable : public testing::TestWithParam<HexToBytesCase> {};

// Other characters are skipped first and the remaining digits are then paired from the right. An
// odd count thus gets a leading zero: "ABC" gives 0A BC, and "0x1F" loses its x, leaves 01F and
// gives 00 1F.
TEST_P(HexToBytesTable, KeepsOnlyDigits) {
    EXPECT_EQ(HexToBytes(GetParam().text), GetParam().bytes);
}

// Skipped characters don't separate digits: "G1H2" joins 1 and 2 into 0x12. The last row starts
// with two bytes above 0x7F, which must be skipped like other non-digits. Its literal is split in
// two because a \x escape takes in all the hexadecimal digits after it, so an unbroken "\x8D0F"
// would be read as one oversized character.
INSTANTIATE_TEST_SUITE_P(Cases, HexToBytesTable,
                         testing::Values(HexToBytesCase{"", {}}, HexToBytesCase{"xyz -", {}},
                                         HexToBytesCase{"ABC", {0x0A, 0xBC}},
                                         HexToBytesCase{"0x1F", {0x00, 0x1F}},
                                         HexToBytesCase{"00 a4 04 0c", {0x00, 0xA4, 0x04, 0x0C}},
                                         HexToBytesCase{"de:AD-bE.eF", {0xDE, 0xAD, 0xBE, 0xEF}},
                                         HexToBytesCase{"G1H2", {0x12}},
                                         HexToBytesCase{"\xC4\x8D"
                                                        "0F",
                                                        {0x0F}}));

// Works out the expected value from the three digit ranges and compares it for all 256 character
// values. The counter is an int because an 8-bit one would wrap around before reaching 256 and the
// loop would not end.
TEST(Hex, HexDigitValueOfEveryCharacter) {
    for (int c = 0; c < 256; ++c) {
        // Where char is signed, counters from 128 up become negative here, so the function is also
        // tried with negative characters.
        const char ch = static_cast<char>(c);
        // The answer for anything that isn't a digit. It can't be mistaken for a digit, whose
        // values run from 0 to 15.
        std::uint8_t expected = 255;
        if (ch >= '0' && ch <= '9')
            expected = static_cast<std::uint8_t>(ch - '0');
        else if (ch >= 'A' && ch <= 'F')
            expected = static_cast<std::uint8_t>(ch - 'A' + 10);
        else if (ch >= 'a' && ch <= 'f')
            expected = static_cast<std::uint8_t>(ch - 'a' + 10);
        EXPECT_EQ(HexDigitValue(ch), expected) << "character " << c;
    }
}

// Each pair of digits becomes a decimal number without padding or separator, and the numbers are
// joined: "0102" gives "1" and "2", hence "12". The text can't be turned back into bytes, since
// "0C" gives "12" too.
TEST(Hex, HexToDecStrConcatenatesDecimalValues) {
    EXPECT_EQ(HexToDecStr("03"), "3");
    EXPECT_EQ(HexToDecStr("0A"), "10");
    EXPECT_EQ(HexToDecStr("0a"), "10");
    EXPECT_EQ(HexToDecStr("FF"), "255");
    EXPECT_EQ(HexToDecStr("00"), "0");
    EXPECT_EQ(HexToDecStr("0102"), "12");
    EXPECT_EQ(HexToDecStr(""), "");
    EXPECT_EQ(HexToDecStr("0"), ""); // an unpaired digit is ignored
}

// The first digit counts sixteen times and the second once: '1' and 'A' give 1 * 16 + 10 = 26.
// Small letters count like capitals, so 'f' is 15 and the pair 'f', 'f' gives 15 * 16 + 15 = 255.
TEST(Hex, HexPairToByteFollowsItsArithmetic) {
    EXPECT_EQ(HexPairToByte('0', '0'), 0);
    EXPECT_EQ(HexPairToByte('f', 'f'), 255);
    EXPECT_EQ(HexPairToByte('1', 'A'), 26);
    // A non-hexadecimal letter still counts as its code minus 55: 'G' is 16, so "1G" is 32.
    EXPECT_EQ(HexPairToByte('1', 'G'), 32);
}

// The status word holds SW1 in its high byte and SW2 in its low byte, so 0x6A82 is SW1 6A with SW2
// 82.
struct SwCase {
    std::uint16_t sw;
    // Compared in full, punctuation and spaces included; the text for 0x6900 ends in a space and
    // must keep it.
    const char* text;
};

// One fixture serves both tables below: status words with a fixed text of their own, and those
// whose text follows from SW1 with a number taken from SW2.
class SwTable : public testing::TestWithParam<SwCase> {};

TEST_P(SwTable, Text) {
    EXPECT_EQ(SW12ToText(GetParam().sw), GetParam().text);
}

// An exact row has to win over the general rule for its SW1: 0x6381 names the filled file, while
// its neighbour 0x6382 in the next table gets just the general text for 63. Several words may
// share a text, as 0x6A00, 0x6A86 and 0x6B00 do.
INSTANTIATE_TEST_SUITE_P(
    ExactRows, SwTable,
    testing::Values(
        SwCase{0x6200, "State of non-volatile memory unchanged"},
        SwCase{0x6281, "State of non-volatile memory unchanged. Part of returned data may be corrupted."},
        SwCase{0x6282,
               "State of non-volatile memory unchanged. End of file/record reached before reading Le bytes."},
        SwCase{0x6283, "State of non-volatile memory unchanged. Selected file invalidated."},
        SwCase{0x6284, "State of non-volatile memory unchanged. FCI not formatted."},
        SwCase{0x6300, "State of non-volatile memory changed."},
        SwCase{0x6381, "State of non-volatile memory changed. File filled up by the last write."},
        SwCase{0x6400, "State of non-volatile memory unchanged."},
        SwCase{0x6500, "State of non-volatile memory changed."},
        SwCase{0x6581, "State of non-volatile memory changed. Memory Failure."},
        SwCase{0x6700, "Wrong length."}, SwCase{0x6800, "Functions in CLA not supported."},
        SwCase{0x6881, "Functions in CLA not supported. Logical channel not supported."},
        SwCase{0x6882, "Functions in CLA not supported. Secure messaging not supported."},
        SwCase{0x6900, "Command not allowed. "},
        SwCase{0x6981, "Command not allowed. Command incompatible with file structure."},
        SwCase{0x6982, "Command not allowed. Security status not satisfied."},
        SwCase{0x6983, "Command not allowed. Authentication method blocked."},
        SwCase{0x6984, "Command not allowed. Referenced data invalidated."},
        SwCase{0x6985, "Command not allowed. Conditions of use not satisfied."},
        SwCase{0x6986, "Command not allowed. Command not allowed (no current EF)."},
        SwCase{0x6987, "Command not allowed. Expected SM data objects missing."},
        SwCase{0x6988, "Command not allowed. SM data objects incorrect."},
        SwCase{0x6A00, "Wrong parameters P1 or P2."},
        SwCase{0x6A80, "Wrong parameter. Incorrect parameters in the data field."},
        SwCase{0x6A81, "Wrong parameter. Function not supported."},
        SwCase{0x6A82, "Wrong parameter. File not found."},
        SwCase{0x6A83, "Wrong parameter. Record not found."},
        SwCase{0x6A84, "Wrong parameter. Not enough memory space in the file."},
        SwCase{0x6A85, "Wrong parameter. Lc inconsistent with TLV structure."},
        SwCase{0x6A86, "Wrong parameters P1 or P2."},
        SwCase{0x6A87, "Wrong parameter. Lc inconsistent with P1-P2."},
        SwCase{0x6A88, "Wrong parameter. Referenced data not found."},
        SwCase{0x6B00, "Wrong parameters P1 or P2."},
        SwCase{0x6D00, "Instruction code not supported or invalid."},
        SwCase{0x6E00, "Class byte not supported."}, SwCase{0x6F00, "Unknown error."}, SwCase{0x9000, "OK"},
        SwCase{0x9100, "OK"}));

// Numbers from SW2 are printed in decimal: 0x6110 gives 16, 0x6C10 gives 16 and 0x9FFF gives 255.
// For 63 the counter is the low half of SW2 and applies when the high half is C, so 0x63CF gives
// 15 but 0x6382 has no counter. SW1 64 keeps its general text for other SW2 values, whereas 65,
// 67, 6B, 6D, 6E and 6F fall through to "Unknown error code."
INSTANTIATE_TEST_SUITE_P(
    Sw1Rules, SwTable,
    testing::Values(SwCase{0x6110, "16 response bytes are still available."},
                    SwCase{0x6100, "0 response bytes are still available."},
                    SwCase{0x63C2, "State of non-volatile memory changed. Counter = 2"},
                    SwCase{0x63C0, "State of non-volatile memory changed. Counter = 0"},
                    SwCase{0x63CF, "State of non-volatile memory changed. Counter = 15"},
                    SwCase{0x6382, "State of non-volatile memory changed."},
                    SwCase{0x6401, "State of non-volatile memory unchanged."},
                    SwCase{0x6C10, "Wrong length Le: 16 expected."},
                    SwCase{0x9001, "OK. 1 response byte(s) available"},
                    SwCase{0x9FFF, "OK. 255 response byte(s) available"},
                    SwCase{0x9105, "DESFire specific error code: "}, SwCase{0x6F01, "Unknown error code."},
                    SwCase{0x6701, "Unknown error code."}, SwCase{0x6B01, "Unknown error code."},
                    SwCase{0x6D01, "Unknown error code."}, SwCase{0x6E01, "Unknown error code."},
                    SwCase{0x6582, "Unknown error code."}, SwCase{0x0000, "Unknown error code."},
                    SwCase{0xFFFF, "Unknown error code."}));

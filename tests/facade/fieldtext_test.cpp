// The fixed-field text copy: always terminated and zero-filled, cut only between UTF-8
// characters.
#include "KXSFieldText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A field of 32 bytes holds at most 31 text bytes plus the zero. So 30 'a' followed by é (2 bytes,
// 32 in all) drops the whole é and reports false, while 29 'a' followed by é (31 bytes) fits
// whole.
TEST(FieldText, CopyIsTerminatedZeroFilledAndCutBetweenCharacters) {
    struct Case {
        std::string text;
        size_t size;
        std::string stored;
        bool whole;
    };
    const std::string e = "\xC3\xA9";            // é, 2 bytes
    const std::string zhong = "\xE4\xB8\xAD";    // 中, 3 bytes
    const std::string face = "\xF0\x9F\x98\x80"; // 4 bytes
    // A size of 1 leaves room only for the zero, so "x" is stored as "". A zero inside the text
    // ends what is stored ("ab") and counts as not whole.
    const std::vector<Case> cases = {
        {"", 8, "", true},
        {"admin", 32, "admin", true},
        {std::string(31, 'a'), 32, std::string(31, 'a'), true},
        {std::string(32, 'a'), 32, std::string(31, 'a'), false},
        {std::string(29, 'a') + e, 32, std::string(29, 'a') + e, true},
        {std::string(30, 'a') + e, 32, std::string(30, 'a'), false},
        {std::string(31, 'a') + e, 32, std::string(31, 'a'), false},
        {std::string(30, 'a') + zhong, 32, std::string(30, 'a'), false},
        {std::string(29, 'a') + zhong, 32, std::string(29, 'a'), false},
        {std::string(28, 'a') + zhong, 32, std::string(28, 'a') + zhong, true},
        {std::string(28, 'a') + face, 32, std::string(28, 'a'), false},
        {zhong + zhong, 4, zhong, false},
        {zhong, 3, "", false},
        {"x", 1, "", false},
        {std::string("ab\0cd", 5), 8, "ab", false},
    };
    for (const Case& c : cases) {
        // Four 0x7f guard bytes after the field show any write past c.size.
        std::vector<char> field(c.size + 4, '\x7f'); // guard bytes after the field
        const bool whole = KXSCopyFieldText(field.data(), c.size, c.text);
        EXPECT_EQ(whole, c.whole) << c.text;
        EXPECT_EQ(std::string(field.data()), c.stored) << c.text;
        // Every byte from the end of the stored text to the end of the field must be zero, not
        // just the terminator.
        for (size_t i = c.stored.size(); i < c.size; ++i) {
            EXPECT_EQ(field[i], 0) << c.text << " byte " << i;
        }
        for (size_t i = c.size; i < field.size(); ++i) {
            EXPECT_EQ(field[i], '\x7f') << "written past the field: " << c.text;
        }
    }
}

// KXSFieldText stops at the first zero, or at the field's end when there is no zero.
TEST(FieldText, ReadStopsAtTheZeroOrTheFieldEnd) {
    char field[8] = {'a', 'b', 0, 'c', 'd', 'e', 'f', 'g'};
    EXPECT_EQ(KXSFieldText(field), "ab");
    struct {
        char full[4];
        char next[4];
    } two = {{'w', 'x', 'y', 'z'}, {'n', 'o', 0, 0}};
    // two.full has no zero, so the read must stop after its 4 bytes and not run on into next.
    EXPECT_EQ(KXSFieldText(two.full), "wxyz");
}

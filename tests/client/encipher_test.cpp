// Password encipherment against the simulated platform server's own RC4 and Base64
// (peers/platform_server.py, python3 standard library): what we write it reads, what it
// writes we read, under the key the server uses.
#include "TBX_MPI_MON_PwdEnc.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Writes each byte as two lowercase hex digits, high nibble first, so "a" (0x61) becomes "61";
// this keeps CR LF and non-ASCII bytes intact on the peer's line-based input and output.
std::string Hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string Python() {
    // Prefers the system interpreter when it is executable and otherwise leaves the lookup to
    // PATH.
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Runs the peer's cipher tool over the lines; one answer line per input line.
std::vector<std::string> PeerCipher(const std::vector<std::string>& lines) {
    // The lines go through a temporary file that feeds the script's "cipher" mode on stdin; the
    // output is split on '\n', so a last piece without a newline is dropped, and callers compare
    // the answer count with the line count.
    tbxtest::TempDir dir;
    std::string input;
    for (const auto& l : lines) {
        input += l + "\n";
    }
    const std::string path = dir.file("cipher.txt");
    EXPECT_TRUE(tbxtest::WriteFile(path, std::vector<uint8_t>(input.begin(), input.end())));
    std::string out;
    EXPECT_EQ(tbxtest::RunCommand(
                  Python() + " " + tbxtest::SourceDir() + "/peers/platform_server.py cipher < " + path, &out),
              0);
    std::vector<std::string> answers;
    size_t start = 0;
    for (size_t at; (at = out.find('\n', start)) != std::string::npos; start = at + 1) {
        answers.push_back(out.substr(start, at - start));
    }
    return answers;
}

std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

const std::vector<std::string>& Texts() {
    static const std::vector<std::string> texts = {
        "",
        "a",
        "abc",
        "Secret#2024",
        "pass word with spaces and \"quotes\" \\ slashes",
        "\xe5\xaf\x86\xe7\xa0\x81", // UTF-8 text
        "13800138000",
        "line\r\nbreaks\r\n",
        Repeat('x', 189), // longest that fits a 256-byte field
    };
    return texts;
}

class Encipher : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tbxtest::HaveProgram("python3")) {
            GTEST_SKIP() << "python3 is the independent reader";
        }
        // A null key selects the server's own key, and TearDown resets it again so a key set by
        // one test cannot leak into the next.
        TBX_F_MPI_MON_PWDENC_SetEncKey(nullptr);
    }
    void TearDown() override { TBX_F_MPI_MON_PWDENC_SetEncKey(nullptr); }
};

TEST_F(Encipher, ServerReadsWhatWeWrite) {
    std::vector<std::string> lines;
    std::vector<std::string> ours;
    for (const auto& text : Texts()) {
        char field[TBX_D_MPI_MON_PWDENC_FIELD_SIZE];
        ASSERT_EQ(TBX_F_MPI_MON_PWDENC_PwdEncrypt(text.c_str(), field, sizeof(field)), 1) << text;
        // Padded Base64 length: "Secret#2024" has 11 bytes, giving 4*((11+2)/3) = 16 characters,
        // while the empty text gives 0.
        EXPECT_EQ(std::strlen(field), 4 * ((text.size() + 2) / 3)) << text;
        ours.push_back(field);
        lines.push_back("dec " + std::string(field));
    }
    // The pair form, also with a further CR LF in the second text.
    char pair[TBX_D_MPI_MON_PWDENC_FIELD_SIZE * 2];
    // Encrypt joins the two texts with CR LF before enciphering, and the peer's answer shows
    // "7f3a9c01\r\npw\r\nmore" arriving whole.
    ASSERT_EQ(TBX_F_MPI_MON_PWDENC_Encrypt("7f3a9c01", "pw\r\nmore", pair, sizeof(pair)), 1);
    lines.push_back("dec " + std::string(pair));

    std::vector<std::string> answers = PeerCipher(lines);
    ASSERT_EQ(answers.size(), lines.size());
    // Only the first Texts().size() answers belong to single texts; the last answer is the pair's.
    for (size_t i = 0; i < Texts().size(); ++i) {
        EXPECT_EQ(answers[i], Hex(Texts()[i])) << Texts()[i];
    }
    EXPECT_EQ(answers.back(), Hex("7f3a9c01\r\npw\r\nmore"));
    EXPECT_EQ(ours[0], "") << "the empty text enciphers to the empty text";
}

TEST_F(Encipher, WeReadWhatTheServerWrites) {
    std::vector<std::string> lines;
    for (const auto& text : Texts()) {
        lines.push_back("enc " + Hex(text));
    }
    // This answer sits at index Texts().size(), and the one after it has no CR LF, so the pair
    // form must refuse it.
    lines.push_back("enc " + Hex("user01\r\npw\r\nmore"));
    lines.push_back("enc " + Hex("no line break"));
    std::vector<std::string> answers = PeerCipher(lines);
    ASSERT_EQ(answers.size(), lines.size());
    for (size_t i = 0; i < Texts().size(); ++i) {
        char plain[TBX_D_MPI_MON_PWDENC_FIELD_SIZE];
        ASSERT_EQ(TBX_F_MPI_MON_PWDENC_PwdDecryption(answers[i].c_str(), plain, sizeof(plain)), 1)
            << Texts()[i];
        EXPECT_EQ(std::string(plain), Texts()[i]);
        // Enciphering is deterministic: ours equals the server's.
        char again[TBX_D_MPI_MON_PWDENC_FIELD_SIZE];
        ASSERT_EQ(TBX_F_MPI_MON_PWDENC_PwdEncrypt(Texts()[i].c_str(), again, sizeof(again)), 1);
        EXPECT_EQ(std::string(again), answers[i]);
    }
    char first[64];
    char second[64];
    ASSERT_EQ(TBX_F_MPI_MON_PWDENC_Decryption(answers[Texts().size()].c_str(), first, sizeof(first), second,
                                              sizeof(second)),
              1);
    EXPECT_STREQ(first, "user01");
    EXPECT_STREQ(second, "pw\r\nmore") << "only the first CR LF splits";
    EXPECT_EQ(
        TBX_F_MPI_MON_PWDENC_Decryption(answers.back().c_str(), first, sizeof(first), second, sizeof(second)),
        0);
}

TEST_F(Encipher, TheKeySettingIsUsed) {
    const std::string key = "another key shared with a test server";
    ASSERT_EQ(TBX_F_MPI_MON_PWDENC_SetEncKey(key.c_str()), 1);
    char field[TBX_D_MPI_MON_PWDENC_FIELD_SIZE];
    ASSERT_EQ(TBX_F_MPI_MON_PWDENC_PwdEncrypt("abc", field, sizeof(field)), 1);
    // The "key" line switches the peer to the same key, given in hex, before it reads the text on
    // the next line.
    std::vector<std::string> answers = PeerCipher({"key " + Hex(key), "dec " + std::string(field)});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1], Hex("abc"));

    // Keys are accepted from 1 to 256 bytes: the empty key and 257 bytes are refused.
    EXPECT_EQ(TBX_F_MPI_MON_PWDENC_SetEncKey(""), 0);
    EXPECT_EQ(TBX_F_MPI_MON_PWDENC_SetEncKey(Repeat('k', 257).c_str()), 0);
    EXPECT_EQ(TBX_F_MPI_MON_PWDENC_SetEncKey(Repeat('k', 256).c_str()), 1);
    ASSERT_EQ(TBX_F_MPI_MON_PWDENC_SetEncKey(nullptr), 1);
    char back[TBX_D_MPI_MON_PWDENC_FIELD_SIZE];
    ASSERT_EQ(TBX_F_MPI_MON_PWDENC_PwdEncrypt("abc", back, sizeof(back)), 1);
    EXPECT_EQ(PeerCipher({"dec " + std::string(back)}), std::vector<std::string>{Hex("abc")})
        << "null restores the server's key";
}

TEST_F(Encipher, OverLongTextsAreRefusedNotCut) {
    char field[TBX_D_MPI_MON_PWDENC_FIELD_SIZE];
    char big[1024];
    // Single texts against the 256-byte field.
    EXPECT_EQ(TBX_F_MPI_MON_PWDENC_PwdEncrypt(Repeat('p', 189).c_str(), field, sizeof(field)), 1);
    // "stale" in the buffer shows that a refusal clears the output instead of leaving old or
    // truncated text.
    std::strcpy(field, "stale");
    EXPECT_EQ(TBX_F_MPI_MON_PWDENC_PwdEncrypt(Repeat('p', 190).c_str(), field, sizeof(field)), 0);
    EXPECT_STREQ(field, "");
    // Pairs against the 256-byte working area: 255 characters with the CR LF fit.
    EXPECT_EQ(
        TBX_F_MPI_MON_PWDENC_Encrypt(Repeat('u', 100).c_str(), Repeat('p', 153).c_str(), big, sizeof(big)),
        1);
    // 100 + 2 for CR LF + 153 gives 255 bytes, and 4*((255+2)/3) = 340; one more byte fails even
    // though big holds 1024, because the 256-byte working area is the limit.
    EXPECT_EQ(std::strlen(big), 340u);
    EXPECT_EQ(
        TBX_F_MPI_MON_PWDENC_Encrypt(Repeat('u', 100).c_str(), Repeat('p', 154).c_str(), big, sizeof(big)),
        0);
    EXPECT_STREQ(big, "");
    // "u\r\np" is 4 bytes, which needs 8 Base64 characters plus a terminator, so a 4-byte output
    // is refused.
    EXPECT_EQ(TBX_F_MPI_MON_PWDENC_Encrypt("u", "p", big, 4), 0) << "the result does not fit";

    // Deciphering into buffers too small for the plain text.
    ASSERT_EQ(TBX_F_MPI_MON_PWDENC_Encrypt("user", "password", big, sizeof(big)), 1);
    char small[5];
    char wide[64];
    // small[5] holds "user" plus its terminator, but not "password" in the swapped call below,
    // which then clears both outputs.
    EXPECT_EQ(TBX_F_MPI_MON_PWDENC_Decryption(big, small, sizeof(small), wide, sizeof(wide)), 1);
    EXPECT_STREQ(small, "user");
    EXPECT_EQ(TBX_F_MPI_MON_PWDENC_Decryption(big, wide, sizeof(wide), small, sizeof(small)), 0);
    EXPECT_STREQ(wide, "");
    EXPECT_STREQ(small, "");
    ASSERT_EQ(TBX_F_MPI_MON_PWDENC_PwdEncrypt("12345", field, sizeof(field)), 1);
    // "12345" needs 6 bytes with its terminator, so 5 is refused and exactly 6 succeeds.
    EXPECT_EQ(TBX_F_MPI_MON_PWDENC_PwdDecryption(field, small, sizeof(small)), 0);
    EXPECT_EQ(TBX_F_MPI_MON_PWDENC_PwdDecryption(field, wide, 6), 1);
    EXPECT_STREQ(wide, "12345");
}

// Both sides read an enciphered text up to its first character outside the Base64
// alphabet ("=" included) and never refuse what follows it.
TEST_F(Encipher, DecipheringReadsTheLeadingRunLikeTheServer) {
    char field[TBX_D_MPI_MON_PWDENC_FIELD_SIZE];
    ASSERT_EQ(TBX_F_MPI_MON_PWDENC_PwdEncrypt("Secret#2024", field, sizeof(field)), 1);
    const std::string coded = field;
    // These texts test the leading run: a stray "=" or "!" ends it, and "Y" or "!!!!" leaves too
    // little to form any byte.
    std::vector<std::string> texts = {"YQ=", "YWJj=", "YWJj!", "Y", "!!!!", "=YWJj", "YWJjZ", "YW-Jj"};
    for (const char* tail : {"!", "=", "==", "=junk", "#x"}) {
        texts.push_back(coded + tail);
    }
    std::vector<std::string> lines;
    for (const auto& t : texts) {
        lines.push_back("dec " + t);
    }
    std::vector<std::string> answers = PeerCipher(lines);
    ASSERT_EQ(answers.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        char plain[64];
        ASSERT_EQ(TBX_F_MPI_MON_PWDENC_PwdDecryption(texts[i].c_str(), plain, sizeof(plain)), 1);
        EXPECT_EQ(Hex(plain), answers[i]) << "the server reads the same bytes";
        // The last five texts are the real cipher text followed by a tail, so ignoring the tail
        // must give back the original password.
        if (i >= texts.size() - 5) {
            EXPECT_STREQ(plain, "Secret#2024");
        }
    }
    EXPECT_EQ(answers[3], "") << "a lone character gives nothing";
    EXPECT_EQ(answers[4], "");

    // The pair form: the tail is not read either, and a text without CR LF is refused.
    char pair[TBX_D_MPI_MON_PWDENC_FIELD_SIZE];
    ASSERT_EQ(TBX_F_MPI_MON_PWDENC_Encrypt("7f3a9c01", "pw", pair, sizeof(pair)), 1);
    char first[64];
    char second[64];
    EXPECT_EQ(TBX_F_MPI_MON_PWDENC_Decryption((std::string(pair) + "=!").c_str(), first, sizeof(first),
                                              second, sizeof(second)),
              1);
    EXPECT_STREQ(first, "7f3a9c01");
    EXPECT_STREQ(second, "pw");
    // None of these decipher to text that contains a CR LF, including the empty and lone-character
    // runs, so each is refused.
    for (const char* noPair : {"", "YQ=", "Y", "!!!!"}) {
        EXPECT_EQ(TBX_F_MPI_MON_PWDENC_Decryption(noPair, first, sizeof(first), second, sizeof(second)), 0)
            << noPair;
    }

    char plain[64];
    // Each null text or null output buffer returns 0 rather than being dereferenced.
    EXPECT_EQ(TBX_F_MPI_MON_PWDENC_PwdDecryption(nullptr, plain, sizeof(plain)), 0);
    EXPECT_EQ(TBX_F_MPI_MON_PWDENC_PwdEncrypt(nullptr, plain, sizeof(plain)), 0);
    EXPECT_EQ(TBX_F_MPI_MON_PWDENC_PwdEncrypt("a", nullptr, 10), 0);
    EXPECT_EQ(TBX_F_MPI_MON_PWDENC_Encrypt(nullptr, "b", plain, sizeof(plain)), 0);
    EXPECT_EQ(TBX_F_MPI_MON_PWDENC_Decryption("YQ==", nullptr, 1, second, sizeof(second)), 0);
}

} // namespace

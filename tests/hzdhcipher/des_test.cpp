// The login cipher: its core switched to standard DES against published vectors and openssl,
// the devices' variant against the simulated device's own python3 reading, and the
// blocking, padding, key and failure rules of the cipher itself.
#include "CDes.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Reads two digits at a time; an odd trailing digit is dropped because the loop needs i + 1 <
// size, so "ABC" gives the one byte 0xAB. Base 16 accepts both cases.
Bytes Hex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Always lower case, two digits per byte, so expected strings must be lower case. Hex followed by
// ToHex normalises the upper-case table entries.
std::string ToHex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) {
        s += digits[x >> 4];
        s += digits[x & 15];
    }
    return s;
}

// Rounds up to the 8-byte block: 0 gives 0, 5 gives 8, 8 gives 8, 9 gives 16.
size_t Rounded(size_t n) {
    return (n + 7) / 8 * 8;
}

// Enciphers (or deciphers) with the input in a heap block of exactly its size, so a read past
// it is caught by the address sanitizer.
Bytes Cipher(unsigned flags, bool decipher, const Bytes& key, const Bytes& data) {
    auto in = std::make_unique<unsigned char[]>(data.size());
    std::memcpy(in.get(), data.data(), data.size());
    // The output is sized to whole blocks because the cipher writes a full last block even for a
    // short input.
    Bytes out(Rounded(data.size()));
    CDes des(flags);
    // Starts at -1 so that an Encryption that never writes the length fails the check below.
    long outLen = -1;
    // Decryption takes no length-out argument, so only the encipher path checks the reported
    // length.
    int ok = decipher ? des.Decryption(out.data(), in.get(), static_cast<long>(data.size()), key.data(),
                                       static_cast<int>(key.size()))
                      : des.Encryption(out.data(), in.get(), static_cast<long>(data.size()), key.data(),
                                       static_cast<int>(key.size()), &outLen);
    // 1 is success; FailuresTouchNothing shows 0 for refused input.
    EXPECT_EQ(ok, 1);
    if (!decipher) {
        EXPECT_EQ(outLen, static_cast<long>(out.size()));
    }
    return out;
}

// Equals what deciphering a short input returns, since enciphering pads with zeros and deciphering
// keeps the padding.
Bytes Padded(Bytes b) {
    b.resize(Rounded(b.size()), 0);
    return b;
}

TEST(CDes, StandardSwitchesReproducePublishedVectors) {
    // FIPS 46-3 worked example, the FIPS 81 sample text, NIST SP 800-20 known-answer entries.
    struct Case {
        const char *key, *plain, *cipher;
    } cases[] = {
        {"133457799BBCDFF1", "0123456789ABCDEF", "85e813540f0ab405"},
        {"0123456789ABCDEF", "4E6F77206973207468652074696D6520666F7220616C6C20",
         "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
        {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
        {"0101010101010101", "4000000000000000", "dd7f121ca5015619"},
        {"0101010101010101", "0000000000000001", "166b40b44aba4bd6"},
        {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
        {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        Bytes key = Hex(c.key);
        EXPECT_EQ(ToHex(Cipher(TBX_D_DES_STANDARD, false, key, Hex(c.plain))), c.cipher);
        // The plain texts are upper case in the table; Hex followed by ToHex lowers them to
        // compare with the cipher's output.
        EXPECT_EQ(ToHex(Cipher(TBX_D_DES_STANDARD, true, key, Hex(c.cipher))), ToHex(Hex(c.plain)));
        // Two-key triple DES with equal halves is single DES.
        Bytes twice = key;
        twice.insert(twice.end(), key.begin(), key.end());
        // A 16-byte key of equal halves runs E, D, E with one key; the middle decipher undoes the
        // first encipher.
        EXPECT_EQ(ToHex(Cipher(TBX_D_DES_STANDARD, false, twice, Hex(c.plain))), c.cipher);
    }
}

TEST(CDes, StandardSwitchesMatchOpensslSingleAndTripleDes) {
    if (!tbxtest::HaveProgram("openssl")) {
        GTEST_SKIP() << "openssl is not installed";
    }
    tbxtest::TempDir tmp;
    // 1024 is a multiple of 8, so openssl's -nopad succeeds and both sides produce exactly 1024
    // bytes.
    const Bytes data = tbxtest::PseudoRandomBytes(1024, 7);
    tbxtest::WriteFile(tmp.file("plain.bin"), data);
    struct Case {
        const char* cipher;
        size_t keyLen;
    } cases[] = {{"des-ecb", 8}, {"des-ede-ecb", 16}};
    for (const auto& c : cases) {
        for (uint64_t seed = 1; seed <= 4; ++seed) {
            // A distinct seed per key length and round, for example round 2 with a 16-byte key
            // gives 216.
            Bytes key = tbxtest::PseudoRandomBytes(c.keyLen, 100 * seed + c.keyLen);
            std::string out;
            // On OpenSSL 3, DES sits in the legacy provider. od prints the ciphertext as spaced
            // hex bytes with no address column.
            int rc = tbxtest::RunCommand(
                std::string("openssl enc -") + c.cipher + " -provider legacy -provider default -nopad -K " +
                    ToHex(key) + " -in '" + tmp.file("plain.bin") + "' 2>/dev/null | od -An -v -tx1",
                &out);
            // Keeping only hex digits drops the spaces and line breaks od adds.
            std::string hex;
            for (char ch : out) {
                if (std::isxdigit(static_cast<unsigned char>(ch))) {
                    hex += ch;
                }
            }
            // The shell status is od's, so a failing openssl shows up as short output, hence the
            // length check. GTEST_SKIP returns from the test, so the remaining keys are skipped
            // too.
            if (rc != 0 || hex.size() != 2 * data.size()) {
                GTEST_SKIP() << tbxtest::Missing(std::string("openssl ") + c.cipher +
                                                 " with the legacy provider");
            }
            SCOPED_TRACE(std::string(c.cipher) + " key " + ToHex(key));
            EXPECT_EQ(ToHex(Cipher(TBX_D_DES_STANDARD, false, key, data)), hex);
            // The returned hex is turned back into bytes to check that deciphering the reference
            // output restores the data.
            EXPECT_EQ(Cipher(TBX_D_DES_STANDARD, true, key, Hex(hex)), data);
        }
    }
}

TEST(CDes, DeviceVariantMatchesTheIndependentReading) {
    if (!tbxtest::HaveProgram("python3")) {
        GTEST_SKIP() << "python3 is not installed";
    }
    // Every switch combination, key lengths 1 to 20 (single, triple, cut at 16), lengths 1 to 40.
    struct Case {
        unsigned flags;
        bool decipher;
        Bytes key, data;
    };
    std::vector<Case> cases;
    // Runs each flag value from 0 up to and including the standard switch.
    for (unsigned flags = 0; flags <= TBX_D_DES_STANDARD; ++flags) {
        for (size_t keyLen = 1; keyLen <= 20; ++keyLen) {
            // For example flags 1 with key length 4 gives seed 104 and a data length of 1 + 728 %
            // 40 = 9.
            uint64_t seed = flags * 100 + keyLen;
            size_t len = 1 + (seed * 7) % 40;
            // Key lengths 3, 6, 9 and so on up to 18 take the decipher path, also with unaligned
            // data.
            cases.push_back({flags, keyLen % 3 == 0, tbxtest::PseudoRandomBytes(keyLen, seed),
                             tbxtest::PseudoRandomBytes(len, seed + 5000)});
        }
    }
    tbxtest::TempDir tmp;
    std::string lines;
    for (const auto& c : cases) {
        // One line per case: flags, e or d, key hex, data hex. The script answers with one hex
        // line per case in the same order.
        lines += std::to_string(c.flags) + (c.decipher ? " d " : " e ") + ToHex(c.key) + " " + ToHex(c.data) +
                 "\n";
    }
    tbxtest::WriteFile(tmp.file("cases.txt"), Bytes(lines.begin(), lines.end()));
    std::string out;
    ASSERT_EQ(tbxtest::RunCommand("python3 '" + tbxtest::SourceDir() + "/peers/hzdh_device.py' des < '" +
                                      tmp.file("cases.txt") + "'",
                                  &out),
              0);
    std::istringstream want(out);
    for (const auto& c : cases) {
        std::string expected;
        // Asserting stops the loop if the script printed fewer lines than there are cases.
        ASSERT_TRUE(std::getline(want, expected));
        EXPECT_EQ(ToHex(Cipher(c.flags, c.decipher, c.key, c.data)), expected)
            << "flags " << c.flags << " key " << ToHex(c.key) << " data " << ToHex(c.data);
    }
}

TEST(CDes, DecipherInvertsEncipherForEveryLength) {
    for (unsigned flags : {0u, unsigned{TBX_D_DES_STANDARD}}) {
        // Key lengths either side of the 8 and 16 boundaries, plus 24, past the 16 bytes that
        // count.
        for (size_t keyLen : {1, 7, 8, 9, 12, 16, 17, 24}) {
            const Bytes key = tbxtest::PseudoRandomBytes(keyLen, keyLen);
            for (size_t len = 1; len <= 64; ++len) {
                const Bytes data = tbxtest::PseudoRandomBytes(len, 1000 + len);
                Bytes enc = Cipher(flags, false, key, data);
                // The round trip returns the zero-padded data, not the original length.
                ASSERT_EQ(Cipher(flags, true, key, enc), Padded(data))
                    << "flags " << flags << " key length " << keyLen << " length " << len;
                // In place gives the same.
                Bytes inPlace = Padded(data);
                CDes des(flags);
                // The buffer must hold whole blocks because output is written over it; only len
                // bytes are given as input.
                ASSERT_EQ(des.Encryption(inPlace.data(), inPlace.data(), static_cast<long>(len), key.data(),
                                         static_cast<int>(keyLen)),
                          1);
                // Matching the separate-buffer result shows that writing output over the input
                // does not change what is read.
                ASSERT_EQ(inPlace, enc);
            }
        }
    }
}

TEST(CDes, BlockingPaddingAndKeyRules) {
    const Bytes key12 = {'k', 'e', 'y', '-', 't', 'w', 'e', 'l', 'v', 'e', '-', '2'};
    // A length of 5 enciphers one block, padded with zeros (only the 5 bytes are read).
    const Bytes five = {1, 2, 3, 4, 5};
    // The padded input is the same bytes with zeros added, so equal output shows the tail is taken
    // as zeros.
    EXPECT_EQ(Cipher(0, false, key12, five), Cipher(0, false, key12, Padded(five)));
    // No chaining: equal blocks give equal output.
    Bytes two = {9, 8, 7, 6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    Bytes enc = Cipher(0, false, key12, two);
    // ECB: each 8-byte block is enciphered on its own.
    EXPECT_TRUE(std::equal(enc.begin(), enc.begin() + 8, enc.begin() + 8));
    // Only the first 16 key bytes count.
    Bytes key16 = tbxtest::PseudoRandomBytes(16, 3);
    Bytes key20 = key16;
    key20.insert(key20.end(), {1, 2, 3, 4});
    EXPECT_EQ(Cipher(0, false, key16, two), Cipher(0, false, key20, two));
    // A 12-byte key runs encipher-decipher-encipher with the first 8 bytes and the last 4
    // followed by 4 zero bytes.
    Bytes k1(key12.begin(), key12.begin() + 8);
    // The key's second part is bytes 8 to 11 followed by four zeros.
    Bytes k2 = {key12[8], key12[9], key12[10], key12[11], 0, 0, 0, 0};
    Bytes composed = Cipher(0, false, k1, Cipher(0, true, k2, Cipher(0, false, k1, two)));
    // Traced as E with k1, then D with k2, then E with k1, applied from the inside out.
    EXPECT_EQ(Cipher(0, false, key12, two), composed);
    // Keys of 1 to 8 bytes are single DES: a short key is zero-padded to 8.
    Bytes key3 = {0x11, 0x22, 0x33};
    // Three bytes behave like the same three followed by five zeros.
    EXPECT_EQ(Cipher(0, false, key3, two), Cipher(0, false, Bytes{0x11, 0x22, 0x33, 0, 0, 0, 0, 0}, two));
    // The devices' output differs from standard DES for the same key and block.
    EXPECT_NE(Cipher(0, false, k1, two), Cipher(TBX_D_DES_STANDARD, false, k1, two));
}

TEST(CDes, FailuresTouchNothing) {
    const Bytes key = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes in(16, 0x42);
    // Each case makes one argument invalid: a null pointer, a length of 0 or below, or LONG_MAX,
    // which cannot be rounded up to a block.
    struct Case {
        const char* name;
        bool nullOut, nullIn, nullKey;
        long len;
    } cases[] = {{"null out", true, false, false, 8},   {"null in", false, true, false, 8},
                 {"null key", false, false, true, 8},   {"length 0", false, false, false, 0},
                 {"negative", false, false, false, -8}, {"overflow", false, false, false, LONG_MAX}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The 0xAA fill and the 12345 length are sentinels; the checks below prove that a refused
        // call writes neither.
        Bytes out(16, 0xAA);
        long outLen = 12345;
        CDes des;
        EXPECT_EQ(des.Encryption(c.nullOut ? nullptr : out.data(), c.nullIn ? nullptr : in.data(), c.len,
                                 c.nullKey ? nullptr : key.data(), 8, &outLen),
                  0);
        EXPECT_EQ(des.Decryption(c.nullOut ? nullptr : out.data(), c.nullIn ? nullptr : in.data(), c.len,
                                 c.nullKey ? nullptr : key.data(), 8),
                  0);
        EXPECT_EQ(out, Bytes(16, 0xAA));
        EXPECT_EQ(outLen, 12345);
    }
}

TEST(DesEncrypt, UsesTheLoginKeySetting) {
    const Bytes user = {'a', 'd', 'm', 'i', 'n'};
    const std::string deviceKey = "QwzTrplBxnGu"; // the value the devices require
    // The expected default is plain single-key Cipher output under the devices' key.
    const Bytes defaultOut = Cipher(0, false, Bytes(deviceKey.begin(), deviceKey.end()), user);
    // Filled with 0xEE so that a block left unwritten would show.
    auto encrypt = [&](const Bytes& data) {
        Bytes out(Rounded(data.size()), 0xEE);
        long outLen = 0;
        EXPECT_EQ(DesEncrypt(out.data(), data.data(), static_cast<long>(data.size()), &outLen), 1);
        EXPECT_EQ(outLen, static_cast<long>(out.size()));
        return out;
    };
    EXPECT_EQ(encrypt(user), defaultOut);
    // A null output is refused with 0.
    EXPECT_EQ(DesEncrypt(nullptr, user.data(), 5, nullptr), 0);

    const Bytes other = {'o', 't', 'h', 'e', 'r'};
    // The login key is process-wide state, so this test restores the default at the end for later
    // tests.
    ASSERT_EQ(TBX_F_PVM_DP_HZDH_SetLoginKey(other.data(), static_cast<int>(other.size())), 1);
    EXPECT_EQ(encrypt(user), Cipher(0, false, other, user));
    // A zero length is refused and leaves the previously set key in force, as the next check
    // shows.
    EXPECT_EQ(TBX_F_PVM_DP_HZDH_SetLoginKey(other.data(), 0), 0); // refused: unchanged
    EXPECT_EQ(encrypt(user), Cipher(0, false, other, user));
    // A null key with length 0 is accepted and restores the default key.
    ASSERT_EQ(TBX_F_PVM_DP_HZDH_SetLoginKey(nullptr, 0), 1); // back to the default
    EXPECT_EQ(encrypt(user), defaultOut);
}

} // namespace

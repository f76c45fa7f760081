// MD5, Base64, RC4 and their combination, against published vectors (RFC 1321, RFC 4648,
// RFC 6229) and python3's standard library.
#include "TBX_BST_Base64.h"
#include "TBX_BST_RC4.h"
#include "TBX_ENC_Rc4Base64.h"
#include "TBX_TOOLS_Md5.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Writes each byte as two lowercase hex digits, so a 16-byte digest gives the 32-character form
// the expected values use; b holds the two digits plus the zero snprintf adds.
std::string ToHex(const unsigned char* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof(b), "%02x", p[i]);
        s += b;
    }
    return s;
}

// Reads the text two digits at a time as base-16 numbers, so "0102" gives {1, 2}. The i + 1 bound
// drops a lone trailing digit, an empty text gives an empty vector, and std::stoi throws on a pair
// that is not hex.
std::vector<unsigned char> FromHex(const std::string& hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Splits on '\n' with std::getline, so output ending in a newline yields no empty last element and
// the count equals the number of lines the python scripts print.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        out.push_back(line);
    }
    return out;
}

// Runs a python3 snippet over a data file and returns its output lines.
std::vector<std::string> PythonOverFile(const std::string& script, const std::vector<uint8_t>& data) {
    // The script is run with the data file as its only argument, sys.argv[1]; both files are
    // placed under the temporary directory.
    tbxtest::TempDir dir;
    const std::string dataPath = dir.file("data.bin");
    const std::string scriptPath = dir.file("oracle.py");
    // EXPECT rather than ASSERT because gtest's ASSERT cannot return from a function that returns
    // a value. A failed write or a nonzero exit is still recorded, and callers then ASSERT on the
    // number of lines before indexing into them.
    EXPECT_TRUE(tbxtest::WriteFile(dataPath, data));
    EXPECT_TRUE(tbxtest::WriteFile(scriptPath, std::vector<uint8_t>(script.begin(), script.end())));
    std::string out;
    EXPECT_EQ(tbxtest::RunCommand("python3 " + scriptPath + " " + dataPath, &out), 0);
    return Lines(out);
}

// ---- MD5 ----

TEST(Md5, Rfc1321TestSuite) {
    // Each pair is an input text and its digest in lowercase hex; every entry point below must
    // reproduce the same 32 characters.
    const std::pair<const char*, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, hex] : cases) {
        SCOPED_TRACE(text);
        char out[33];
        // Filling with 'X' first means EXPECT_STREQ only passes if the call wrote its own
        // terminating zero at out[32].
        memset(out, 'X', sizeof(out));
        TBX_TOOLS_MD5_EncodeString(out, text);
        EXPECT_STREQ(out, hex);
        memset(out, 'X', sizeof(out));
        // Checked against the same expected text as TBX_TOOLS_MD5_EncodeString, so both give the
        // hex digest of a zero-terminated input.
        md5_packages_string(out, text);
        EXPECT_STREQ(out, hex);
        unsigned char digest[16];
        // MDString takes an explicit length, which lets the next test hash arbitrary bytes
        // including zeros; here strlen gives it the same input as the string forms.
        MDString(text, strlen(text), digest);
        EXPECT_EQ(ToHex(digest, 16), hex);
        // CvtHex turns the raw 16-byte digest back into hex in out, overwriting the previous
        // result, so the binary path is also checked in text form.
        CvtHex(digest, out);
        EXPECT_STREQ(out, hex);
    }
}

// Every length across the padding boundaries (55/56, 63/64, 119/120 bytes), fed whole and
// in uneven pieces, against python's hashlib.
TEST(Md5, MatchesHashlibAcrossBlockBoundariesAndPieces) {
    // Lengths 0 to 300 cross several 64-byte blocks and both padding cases: up to 55 bytes the
    // length field fits in the last block, and from 56 it needs another block.
    const size_t kMax = 300;
    const std::vector<uint8_t> data = tbxtest::PseudoRandomBytes(kMax, 1321);
    // The script prints one hexdigest per prefix length, so expect[n] is the digest of the first n
    // bytes and there are kMax + 1 lines.
    const std::vector<std::string> expect = PythonOverFile("import hashlib, sys\n"
                                                           "d = open(sys.argv[1], 'rb').read()\n"
                                                           "for n in range(len(d) + 1):\n"
                                                           "    print(hashlib.md5(d[:n]).hexdigest())\n",
                                                           data);
    // Stops the test before expect[n] could be read past its end when python failed or printed too
    // little.
    ASSERT_EQ(expect.size(), kMax + 1);
    for (size_t n = 0; n <= kMax; ++n) {
        unsigned char whole[16];
        MDString(reinterpret_cast<const char*>(data.data()), n, whole);
        ASSERT_EQ(ToHex(whole, 16), expect[n]) << "length " << n;
        // Piece sizes 1 and 7 split blocks unevenly, and 63, 64 and 65 sit around the 64-byte
        // block, so MD5Update must carry partial blocks between calls; for n = 130 and piece 63
        // the calls get 63, 63 and 4 bytes.
        for (size_t piece : {1u, 7u, 63u, 64u, 65u}) {
            MD5_CTX ctx;
            MD5Init(&ctx);
            for (size_t pos = 0; pos < n; pos += piece) {
                // std::min shortens the last piece: with n = 10 and piece 7 the calls receive 7
                // then 3 bytes.
                MD5Update(&ctx, data.data() + pos, std::min(piece, n - pos));
            }
            unsigned char digest[16];
            // MD5Final completes the digest from the context built by MD5Init and the MD5Update
            // calls, the streaming counterpart of the single MDString call.
            MD5Final(digest, &ctx);
            ASSERT_EQ(ToHex(digest, 16), expect[n]) << "length " << n << " piece " << piece;
        }
    }
}

TEST(Md5, FoldOfAbcAndOthersAgainstHashlib) {
    // Zeroed first because, as checked below, the fold writes no terminating zero, so EXPECT_STREQ
    // relies on fold[8] already being zero.
    char fold[12];
    memset(fold, 0, sizeof(fold));
    TBX_TOOLS_MD5_MD5Encrypt(fold, "abc");
    // Traced through the python rule below on the digest of "abc", 90 01 50 98 ...: (0x90 + 0x01)
    // % 62 = 145 % 62 = 21, 'L'; (0x50 + 0x98) % 62 = 232 % 62 = 46, 'k'.
    EXPECT_STREQ(fold, "LkM7s2Ht");

    // The fold writes exactly 8 characters and no terminating zero.
    const std::vector<std::string> texts = {"", "admin", "123456", "pass word\xc3\xa9",
                                            std::string(100, 'z')};
    // The texts travel to python in one file separated by '\n'. None contains a newline, and the
    // script's [:-1] drops the empty piece after the last separator, so expect[i] lines up with
    // texts[i].
    std::string joined;
    for (const auto& t : texts) {
        joined += t + '\n';
    }
    // The script folds the 16 digest bytes in pairs: character i is the alphabet entry at (d[2i] +
    // d[2i+1]) % 62, giving 8 characters from an alphabet of digits, capitals and small letters.
    const std::vector<std::string> expect =
        PythonOverFile("import hashlib, sys\n"
                       "a = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz'\n"
                       "for t in open(sys.argv[1], 'rb').read().split(b'\\n')[:-1]:\n"
                       "    d = hashlib.md5(t).digest()\n"
                       "    print(''.join(a[(d[2 * i] + d[2 * i + 1]) % 62] for i in range(8)))\n",
                       std::vector<uint8_t>(joined.begin(), joined.end()));
    ASSERT_EQ(expect.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        // Filling with '#' lets fold[8] show that nothing past the eighth character is written.
        memset(fold, '#', sizeof(fold));
        TBX_TOOLS_MD5_MD5Encrypt(fold, texts[i].c_str());
        // std::string(fold, 8) takes a fixed length because the output is not terminated.
        EXPECT_EQ(std::string(fold, 8), expect[i]) << "text " << i;
        EXPECT_EQ(fold[8], '#');
    }
}

TEST(Md5, DigestResponseAgainstHashlib) {
    // a1, a2 and nonce match the literals inside the python script, which reads no file; the empty
    // vector just gives it an empty data file.
    const std::string a1 = "user:realm:secret";
    const std::string a2 = "GET:/index";
    const std::string nonce = "0123456789abcdef0123456789abcdef";
    // The expected response is the hex MD5 of hex(MD5(a1)) + ":" + nonce + ":" + hex(MD5(a2)), all
    // in lowercase hex.
    const std::vector<std::string> expect =
        PythonOverFile("import hashlib\n"
                       "h = lambda b: hashlib.md5(b).hexdigest()\n"
                       "print(h((h(b'user:realm:secret') + ':0123456789abcdef0123456789abcdef:' + "
                       "h(b'GET:/index')).encode()))\n",
                       {});
    ASSERT_EQ(expect.size(), 1u);
    char out[33];
    // A return of 32 is the length of the hex response written into out. std::string(out) below
    // also needs out to be terminated, and the 33-byte buffer leaves room for that.
    EXPECT_EQ(MD5_DigestResponse(reinterpret_cast<const unsigned char*>(a1.data()), a1.size(),
                                 reinterpret_cast<const unsigned char*>(a2.data()), a2.size(), nonce.c_str(),
                                 out),
              32);
    EXPECT_EQ(std::string(out), expect[0]);
    // A nonce of any other length would be read past its end or cut: refused.
    for (const std::string& bad : {nonce.substr(0, 31), nonce + "0", std::string()}) {
        EXPECT_EQ(MD5_DigestResponse(reinterpret_cast<const unsigned char*>(a1.data()), a1.size(),
                                     reinterpret_cast<const unsigned char*>(a2.data()), a2.size(),
                                     bad.c_str(), out),
                  0);
    }
}

TEST(Md5, EncDependsOnIdAndData) {
    const unsigned char data[] = {1, 2, 3};
    unsigned char a[16], b[16], c[16], again[16];
    // Each call returns 16, the digest size. A repeated call with the same id and data gives the
    // same bytes, while changing the id from 1 to 2 or the length from 3 to 2 changes them.
    EXPECT_EQ(MD5_enc(1, data, 3, a), 16);
    EXPECT_EQ(MD5_enc(2, data, 3, b), 16);
    EXPECT_EQ(MD5_enc(1, data, 2, c), 16);
    EXPECT_EQ(MD5_enc(1, data, 3, again), 16);
    EXPECT_EQ(memcmp(a, again, 16), 0);
    EXPECT_NE(memcmp(a, b, 16), 0);
    EXPECT_NE(memcmp(a, c, 16), 0);
    // int2hex maps 0x3c to 'c', the lowercase digit of its low four bits.
    EXPECT_EQ(int2hex(0x3c), 'c');
}

// ---- Base64 ----

TEST(Base64, Rfc4648Vectors) {
    // Each pair is an input and its Base64 form; lengths 0 to 6 cover "==" after one leftover
    // byte, "=" after two, and no padding.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, coded] : cases) {
        SCOPED_TRACE(plain);
        const int n = static_cast<int>(strlen(plain));
        // Sized by Base64encode_len and filled with 'X', so EXPECT_STREQ needs the encoder's own
        // terminator within the promised length.
        std::vector<char> out(static_cast<size_t>(Base64encode_len(n)), 'X');
        // The encoded length counts the terminating zero: "foob" is 4 bytes, two groups of 4
        // characters, so 8 + 1 = 9.
        EXPECT_EQ(Base64encode_len(n), static_cast<int>(strlen(coded)) + 1);
        EXPECT_EQ(Base64encode(out.data(), plain, n), static_cast<int>(strlen(coded)) + 1);
        EXPECT_STREQ(out.data(), coded);

        std::vector<char> back(static_cast<size_t>(Base64decode_len(coded)), 'X');
        // Base64decode_len is only checked as an upper bound of at least n + 1, room for the bytes
        // and a zero, not as an exact size.
        EXPECT_GE(Base64decode_len(coded), n + 1);
        // Base64decode returns the byte count without the zero, yet EXPECT_STREQ shows that it
        // terminates the output.
        EXPECT_EQ(Base64decode(back.data(), coded), n);
        EXPECT_STREQ(back.data(), plain);
    }
}

TEST(Base64, SmallCases) {
    char out[16];
    // 3 bytes make one group of 4 characters, and the return of 5 counts the zero.
    EXPECT_EQ(Base64encode(out, "abc", 3), 5);
    EXPECT_STREQ(out, "YWJj");
    // 0xff is 11111111: its first six bits are 63, '/'. The last two bits, padded with zeros to
    // 110000 = 48, give 'w', and "==" fills the group.
    EXPECT_EQ(Base64encode(out, "\xff", 1), 5);
    EXPECT_STREQ(out, "/w==");
    EXPECT_EQ(Base64decode(out, "/w=="), 1);
    EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xff);
}

// The leading run of Base64 characters is decoded up to the first other character, "="
// included, whatever follows it; a last character alone in its group gives no byte.
TEST(Base64, DecodeTakesTheLeadingRunAndStopsAtAnyOtherCharacter) {
    // result is both the decoded byte count and the value of TBX_F_BST_Base64DecodedLen; plain is
    // the text expected in the output.
    struct Case {
        const char* text;
        int result;
        const char* plain;
    };
    // Each Base64 character carries 6 bits and only whole bytes count. "YWI" is 18 bits, so 2
    // bytes; "YQ" is 12 bits, 1 byte; "Y" is 6 bits, none. "YWJjZ" gives 3 bytes with Z left
    // alone, "YW-Jj" stops at '-' after 2 characters for 1 byte, and "=YWJj" stops at once.
    const Case cases[] = {
        {"YWJj!", 3, "abc"},
        {"YWJj\r\nZZZZ", 3, "abc"},
        {"YQ==!", 1, "a"},
        {"YQ", 1, "a"},
        {"YWI", 2, "ab"},
        {"YWI=", 2, "ab"},
        {"YQ=", 1, "a"},
        {"YQ===", 1, "a"},
        {"YWJj=", 3, "abc"},
        {"YWI==", 2, "ab"},
        {"YWJj=ZZZZ", 3, "abc"},
        {"YWJjZ", 3, "abc"},
        {"YWJjZ==", 3, "abc"},
        {"Y", 0, ""},
        {"", 0, ""},
        {"=", 0, ""},
        {"!!!", 0, ""},
        {"=YWJj", 0, ""},
        {"YW-Jj", 1, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TBX_F_BST_Base64DecodedLen(c.text), c.result);
        EXPECT_GE(Base64decode_len(c.text), c.result + 1);
        // Four spare bytes beyond Base64decode_len plus the 'X' fill make std::string(out.data())
        // depend on the decoder writing its own terminator.
        std::vector<char> out(static_cast<size_t>(Base64decode_len(c.text)) + 4, 'X');
        EXPECT_EQ(Base64decode(out.data(), c.text), c.result);
        EXPECT_EQ(std::string(out.data()), c.plain);
    }
    // A null text is accepted and counts as 0 bytes.
    EXPECT_EQ(TBX_F_BST_Base64DecodedLen(nullptr), 0);
}

TEST(Base64, DecodeNeverWritesPastCapacity) {
    const char* text = "Zm9vYmFy"; // "foobar": 6 bytes and the zero
    // Capacities 1 to 8 cover everything below, at and above the 7 bytes "foobar" needs with its
    // zero.
    for (int cap = 1; cap <= 8; ++cap) {
        SCOPED_TRACE(cap);
        std::vector<char> buf(16, '#');
        const int n = TBX_F_BST_Base64DecodeEx(buf.data(), cap, text);
        // From 7 up the whole text fits. Below that, the call returns 0 and writes only the empty
        // string at buf[0] rather than a cut result.
        if (cap >= 7) {
            EXPECT_EQ(n, 6);
            EXPECT_STREQ(buf.data(), "foobar");
        } else {
            EXPECT_EQ(n, 0);
            EXPECT_EQ(buf[0], '\0');
        }
        // Every byte from index cap onward must still be '#', so the decoder writes nothing past
        // the capacity it was given.
        for (size_t i = static_cast<size_t>(cap); i < buf.size(); ++i) {
            ASSERT_EQ(buf[i], '#') << "byte " << i << " written";
        }
    }
    char one = '#';
    // With capacity 0, even the terminating zero is not written.
    EXPECT_EQ(TBX_F_BST_Base64DecodeEx(&one, 0, text), 0);
    EXPECT_EQ(one, '#');
}

// Compares the encoder with python's base64.b64encode for every prefix length 0 to 100, then
// decodes each result back to the original bytes.
TEST(Base64, RoundTripAgainstPythonBase64) {
    const size_t kMax = 100;
    const std::vector<uint8_t> data = tbxtest::PseudoRandomBytes(kMax, 4648);
    const std::vector<std::string> expect = PythonOverFile("import base64, sys\n"
                                                           "d = open(sys.argv[1], 'rb').read()\n"
                                                           "for n in range(len(d) + 1):\n"
                                                           "    print(base64.b64encode(d[:n]).decode())\n",
                                                           data);
    ASSERT_EQ(expect.size(), kMax + 1);
    for (size_t n = 0; n <= kMax; ++n) {
        const int len = static_cast<int>(n);
        // Sized exactly by Base64encode_len, so an encoder writing more than the promised length
        // would run past the vector.
        std::vector<char> text(static_cast<size_t>(Base64encode_len(len)));
        Base64encode(text.data(), reinterpret_cast<const char*>(data.data()), len);
        ASSERT_EQ(std::string(text.data()), expect[n]) << "length " << n;
        std::vector<char> back(static_cast<size_t>(Base64decode_len(text.data())));
        ASSERT_EQ(Base64decode(back.data(), text.data()), len);
        // With n = 0, memcmp compares nothing, so the empty prefix passes on the return value
        // alone.
        ASSERT_EQ(memcmp(back.data(), data.data(), n), 0);
    }
}

// ---- RC4 ----

struct Rc4Vectors {
    // Key as hex text, turned into bytes by FromHex.
    const char* key;
    // The offsets are those of the RFC 6229 tables, each paired with the 16 keystream bytes that
    // start there.
    std::vector<std::pair<int, const char*>> at; // offset, 16 keystream bytes
};

// RFC 6229 section 2: keystream of keys of 40 to 256 bits at offsets 0 to 4096.
const Rc4Vectors kRfc6229[] = {
    {"0102030405",
     {{0, "b2396305f03dc027ccc3524a0a1118a8"},
      {16, "6982944f18fc82d589c403a47a0d0919"},
      {240, "28cb1132c96ce286421dcaadb8b69eae"},
      {256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
      {496, "42b7d0cdd918a8a33dd51781c81f4041"},
      {512, "6459844432a7da923cfb3eb4980661f6"},
      {752, "ec10327bde2beefd18f9277680457e22"},
      {768, "eb62638d4f0ba1fe9fca20e05bf8ff2b"},
      {1008, "45129048e6a0ed0b56b490338f078da5"},
      {1024, "30abbcc7c20b01609f23ee2d5f6bb7df"},
      {1520, "3294f744d8f9790507e70f62e5bbceea"},
      {1536, "d8729db41882259bee4f825325f5a130"},
      {2032, "1eb14a0c13b3bf47fa2a0ba93ad45b8b"},
      {2048, "cc582f8ba9f265e2b1be9112e975d2d7"},
      {3056, "f2e30f9bd102ecbf75aaade9bc35c43c"},
      {3072, "ec0e11c479dc329dc8da7968fe965681"},
      {4080, "068326a2118416d21f9d04b2cd1ca050"},
      {4096, "ff25b58995996707e51fbdf08b34d875"}}},
    {"833222772a",
     {{0, "80ad97bdc973df8a2e879e92a497efda"},
      {16, "20f060c2f2e5126501d3d4fea10d5fc0"},
      {240, "faa148e99046181fec6b2085f3b20ed9"},
      {256, "f0daf5bab3d596839857846f73fbfe5a"},
      {496, "1c7e2fc4639232fe297584b296996bc8"},
      {512, "3db9b249406cc8edffac55ccd322ba12"},
      {752, "e4f9f7e0066154bbd125b745569bc897"},
      {768, "75d5ef262b44c41a9cf63ae14568e1b9"},
      {1008, "6da453dbf81e82334a3d8866cb50a1e3"},
      {1024, "7828d074119cab5c22b294d7a9bfa0bb"},
      {1520, "adb89cea9a15fbe617295bd04b8ca05c"},
      {1536, "6251d87fd4aaae9a7e4ad5c217d3f300"},
      {2032, "e7119bd6dd9b22afe8f89585432881e2"},
      {2048, "785b60fd7ec4e9fcb6545f350d660fab"},
      {3056, "afecc037fdb7b0838eb3d70bcd268382"},
      {3072, "dbc1a7b49d57358cc9fa6d61d73b7cf0"},
      {4080, "6349d126a37afcba89794f9804914fdc"},
      {4096, "bf42c3018c2f7c66bfde524975768115"}}},
    {"01020304050607",
     {{0, "293f02d47f37c9b633f2af5285feb46b"},
      {16, "e620f1390d19bd84e2e0fd752031afc1"},
      {240, "914f02531c9218810df60f67e338154c"},
      {256, "d0fdb583073ce85ab83917740ec011d5"},
      {496, "75f81411e871cffa70b90c74c592e454"},
      {512, "0bb87202938dad609e87a5a1b079e5e4"},
      {752, "c2911246b612e7e7b903dfeda1dad866"},
      {768, "32828f91502b6291368de8081de36fc2"},
      {1008, "f3b9a7e3b297bf9ad804512f9063eff1"},
      {1024, "8ecb67a9ba1f55a5a067e2b026a3676f"},
      {1520, "d2aa902bd42d0d7cfd340cd45810529f"},
      {1536, "78b272c96e42eab4c60bd914e39d06e3"},
      {2032, "f4332fd31a079396ee3cee3f2a4ff049"},
      {2048, "05459781d41fda7f30c1be7e1246c623"},
      {3056, "adfd3868b8e51485d5e610017e3dd609"},
      {3072, "ad26581c0c5be45f4cea01db2f3805d5"},
      {4080, "f3172ceffc3b3d997c85ccd5af1a950c"},
      {4096, "e74b0b9731227fd37c0ec08a47ddd8b8"}}},
    {"1910833222772a",
     {{0, "bc9222dbd3274d8fc66d14ccbda6690b"},
      {16, "7ae627410c9a2be693df5bb7485a63e3"},
      {240, "3f0931aa03defb300f060103826f2a64"},
      {256, "beaa9ec8d59bb68129f3027c96361181"},
      {496, "74e04db46d28648d7dee8a0064b06cfe"},
      {512, "9b5e81c62fe023c55be42f87bbf932b8"},
      {752, "ce178fc1826efecbc182f57999a46140"},
      {768, "8bdf55cd55061c06dba6be11de4a578a"},
      {1008, "626f5f4dce652501f3087d39c92cc349"},
      {1024, "42daac6a8f9ab9a7fd137c6037825682"},
      {1520, "cc03fdb79192a207312f53f5d4dc33d9"},
      {1536, "f70f14122a1c98a3155d28b8a0a8a41d"},
      {2032, "2a3a307ab2708a9c00fe0b42f9c2d6a1"},
      {2048, "862617627d2261eab0b1246597ca0ae9"},
      {3056, "55f877ce4f2e1ddbbf8e13e2cde0fdc8"},
      {3072, "1b1556cb935f173337705fbb5d501fc1"},
      {4080, "ecd0e96602be7f8d5092816cccf2c2e9"},
      {4096, "027881fab4993a1c262024a94fff3f61"}}},
    {"0102030405060708",
     {{0, "97ab8a1bf0afb96132f2f67258da15a8"},
      {16, "8263efdb45c4a18684ef87e6b19e5b09"},
      {240, "9636ebc9841926f4f7d1f362bddf6e18"},
      {256, "d0a990ff2c05fef5b90373c9ff4b870a"},
      {496, "73239f1db7f41d80b643c0c52518ec63"},
      {512, "163b319923a6bdb4527c626126703c0f"},
      {752, "49d6c8af0f97144a87df21d91472f966"},
      {768, "44173a103b6616c5d5ad1cee40c863d0"},
      {1008, "273c9c4b27f322e4e716ef53a47de7a4"},
      {1024, "c6d0e7b226259fa9023490b26167ad1d"},
      {1520, "1fe8986713f07c3d9ae1c163ff8cf9d3"},
      {1536, "8369e1a965610be887fbd0c79162aafb"},
      {2032, "0a0127abb44484b9fbef5abcae1b579f"},
      {2048, "c2cdadc6402e8ee866e1f37bdb47e42c"},
      {3056, "26b51ea37df8e1d6f76fc3b66a7429b3"},
      {3072, "bc7683205d4f443dc1f29dda3315c87b"},
      {4080, "d5fa5a3469d29aaaf83d23589db8c85b"},
      {4096, "3fb46e2c8f0f068edce8cdcd7dfc5862"}}},
    {"641910833222772a",
     {{0, "bbf609de9413172d07660cb680716926"},
      {16, "46101a6dab43115d6c522b4fe93604a9"},
      {240, "cbe1fff21c96f3eef61e8fe0542cbdf0"},
      {256, "347938bffa4009c512cfb4034b0dd1a7"},
      {496, "7867a786d00a7147904d76ddf1e520e3"},
      {512, "8d3e9e1caefcccb3fbf8d18f64120b32"},
      {752, "942337f8fd76f0fae8c52d7954810672"},
      {768, "b8548c10f51667f6e60e182fa19b30f7"},
      {1008, "0211c7c6190c9efd1237c34c8f2e06c4"},
      {1024, "bda64f65276d2aacb8f90212203a808e"},
      {1520, "bd3820f732ffb53ec193e79d33e27c73"},
      {1536, "d0168616861907d482e36cdac8cf5749"},
      {2032, "97b0f0f224b2d2317114808fb03af7a0"},
      {2048, "e59616e469787939a063ceea9af956d1"},
      {3056, "c47e0dc1660919c11101208f9e69aa1f"},
      {3072, "5ae4f12896b8379a2aad89b5b553d6b0"},
      {4080, "6b6b098d0c293bc2993d80bf0518b6d9"},
      {4096, "8170cc3ccd92a698621b939dd38fe7b9"}}},
    {"0102030405060708090a",
     {{0, "ede3b04643e586cc907dc21851709902"},
      {16, "03516ba78f413beb223aa5d4d2df6711"},
      {240, "3cfd6cb58ee0fdde640176ad0000044d"},
      {256, "48532b21fb6079c9114c0ffd9c04a1ad"},
      {496, "3e8cea98017109979084b1ef92f99d86"},
      {512, "e20fb49bdb337ee48b8d8dc0f4afeffe"},
      {752, "5c2521eacd7966f15e056544bea0d315"},
      {768, "e067a7031931a246a6c3875d2f678acb"},
      {1008, "a64f70af88ae56b6f87581c0e23e6b08"},
      {1024, "f449031de312814ec6f319291f4a0516"},
      {1520, "bdae85924b3cb1d0a2e33a30c6d79599"},
      {1536, "8a0feddbac865a09bcd127fb562ed60a"},
      {2032, "b55a0a5b51a12a8be34899c3e047511a"},
      {2048, "d9a09cea3ce75fe39698070317a71339"},
      {3056, "552225ed1177f44584ac8cfa6c4eb5fc"},
      {3072, "7e82cbabfc95381b080998442129c2f8"},
      {4080, "1f135ed14ce60a91369d2322bef25e3c"},
      {4096, "08b6be45124a43e2eb77953f84dc8553"}}},
    {"8b37641910833222772a",
     {{0, "ab65c26eddb287600db2fda10d1e605c"},
      {16, "bb759010c29658f2c72d93a2d16d2930"},
      {240, "b901e8036ed1c383cd3c4c4dd0a6ab05"},
      {256, "3d25ce4922924c55f064943353d78a6c"},
      {496, "12c1aa44bbf87e75e611f69b2c38f49b"},
      {512, "28f2b3434b65c09877470044c6ea170d"},
      {752, "bd9ef822de5288196134cf8af7839304"},
      {768, "67559c23f052158470a296f725735a32"},
      {1008, "8bab26fbc2c12b0f13e2ab185eabf241"},
      {1024, "31185a6d696f0cfa9b42808b38e132a2"},
      {1520, "564d3dae183c5234c8af1e51061c44b5"},
      {1536, "3c0778a7b5f72d3c23a3135c7d67b9f4"},
      {2032, "f34369890fcf16fb517dcaae4463b2dd"},
      {2048, "02f31c81e8200731b899b028e791bfa7"},
      {3056, "72da646283228c14300853701795616f"},
      {3072, "4e0a8c6f7934a788e2265e81d6d0c8f4"},
      {4080, "438dd5eafea0111b6f36b4b938da2a68"},
      {4096, "5f6bfc73815874d97100f086979357d8"}}},
    {"0102030405060708090a0b0c0d0e0f10",
     {{0, "9ac7cc9a609d1ef7b2932899cde41b97"},
      {16, "5248c4959014126a6e8a84f11d1a9e1c"},
      {240, "065902e4b620f6cc36c8589f66432f2b"},
      {256, "d39d566bc6bce3010768151549f3873f"},
      {496, "b6d1e6c4a5e4771cad79538df295fb11"},
      {512, "c68c1d5c559a974123df1dbc52a43b89"},
      {752, "c5ecf88de897fd57fed301701b82a259"},
      {768, "eccbe13de1fcc91c11a0b26c0bc8fa4d"},
      {1008, "e7a72574f8782ae26aabcf9ebcd66065"},
      {1024, "bdf0324e6083dcc6d3cedd3ca8c53c16"},
      {1520, "b40110c4190b5622a96116b0017ed297"},
      {1536, "ffa0b514647ec04f6306b892ae661181"},
      {2032, "d03d1bc03cd33d70dff9fa5d71963ebd"},
      {2048, "8a44126411eaa78bd51e8d87a8879bf5"},
      {3056, "fabeb76028ade2d0e48722e46c4615a3"},
      {3072, "c05d88abd50357f935a63c59ee537623"},
      {4080, "ff38265c1642c1abe8d3c2fe5e572bf8"},
      {4096, "a36a4c301ae8ac13610ccbc12256cacc"}}},
    {"ebb46227c6cc8b37641910833222772a",
     {{0, "720c94b63edf44e131d950ca211a5a30"},
      {16, "c366fdeacf9ca80436be7c358424d20b"},
      {240, "b3394a40aabf75cba42282ef25a0059f"},
      {256, "4847d81da4942dbc249defc48c922b9f"},
      {496, "08128c469f275342adda202b2b58da95"},
      {512, "970dacef40ad98723bac5d6955b81761"},
      {752, "3cb89993b07b0ced93de13d2a11013ac"},
      {768, "ef2d676f1545c2c13dc680a02f4adbfe"},
      {1008, "b60595514f24bc9fe522a6cad7393644"},
      {1024, "b515a8c5011754f59003058bdb81514e"},
      {1520, "3c70047e8cbc038e3b9820db601da495"},
      {1536, "1175da6ee756de46a53e2b075660b770"},
      {2032, "00a542bba02111cc2c65b38ebdba587e"},
      {2048, "5865fdbb5b48064104e830b380f2aede"},
      {3056, "34b21ad2ad44e999db2d7f0863f0d9b6"},
      {3072, "84a9218fc36e8a5f2ccfbeae53a27d25"},
      {4080, "a2221a11b833ccb498a59540f0545f4a"},
      {4096, "5bbeb4787d59e5373fdbea6c6f75c29b"}}},
    {"0102030405060708090a0b0c0d0e0f101112131415161718",
     {{0, "0595e57fe5f0bb3c706edac8a4b2db11"},
      {16, "dfde31344a1af769c74f070aee9e2326"},
      {240, "b06b9b1e195d13d8f4a7995c4553ac05"},
      {256, "6bd2378ec341c9a42f37ba79f88a32ff"},
      {496, "e70bce1df7645adb5d2c4130215c3522"},
      {512, "9a5730c7fcb4c9af51ffda89c7f1ad22"},
      {752, "0485055fd4f6f0d963ef5ab9a5476982"},
      {768, "591fc66bcda10e452b03d4551f6b62ac"},
      {1008, "2753cc83988afa3e1688a1d3b42c9a02"},
      {1024, "93610d523d1d3f0062b3c2a3bbc7c7f0"},
      {1520, "96c248610aadedfeaf8978c03de8205a"},
      {1536, "0e317b3d1c73b9e9a4688f296d133a19"},
      {2032, "bdf0e6c3cca5b5b9d533b69c56ada120"},
      {2048, "88a218b6e2ece1e6246d44c759d19b10"},
      {3056, "6866397e95c140534f94263421006e40"},
      {3072, "32cb0a1e9542c6b3b8b398abc3b0f1d5"},
      {4080, "29a0b8aed54a132324c62e423f54b4c8"},
      {4096, "3cb0f3b5020a98b82af9fe154484a168"}}},
    {"c109163908ebe51debb46227c6cc8b37641910833222772a",
     {{0, "54b64e6b5a20b5e2ec84593dc7989da7"},
      {16, "c135eee237a85465ff97dc03924f45ce"},
      {240, "cfcc922fb4a14ab45d6175aabbf2d201"},
      {256, "837b87e2a446ad0ef798acd02b94124f"},
      {496, "17a6dbd664926a0636b3f4c37a4f4694"},
      {512, "4a5f9f26aeeed4d4a25f632d305233d9"},
      {752, "80a3d01ef00c8e9a4209c17f4eeb358c"},
      {768, "d15e7d5ffaaabc0207bf200a117793a2"},
      {1008, "349682bf588eaa52d0aa1560346aeafa"},
      {1024, "f5854cdb76c889e3ad63354e5f7275e3"},
      {1520, "532c7ceccb39df3236318405a4b1279c"},
      {1536, "baefe6d9ceb651842260e0d1e05e3b90"},
      {2032, "e82d8c6db54e3c633f581c952ba04207"},
      {2048, "4b16e50abd381bd70900a9cd9a62cb23"},
      {3056, "3682ee33bd148bd9f58656cd8f30d9fb"},
      {3072, "1e5a0b8475045d9b20b2628624edfd9e"},
      {4080, "63edd684fb826282fe528f9c0e9237bc"},
      {4096, "e4dd2e98d6960fae0b43545456743391"}}},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20",
     {{0, "eaa6bd25880bf93d3f5d1e4ca2611d91"},
      {16, "cfa45c9f7e714b54bdfa80027cb14380"},
      {240, "114ae344ded71b35f2e60febad727fd8"},
      {256, "02e1e7056b0f623900496422943e97b6"},
      {496, "91cb93c787964e10d9527d999c6f936b"},
      {512, "49b18b42f8e8367cbeb5ef104ba1c7cd"},
      {752, "87084b3ba700bade955610672745b374"},
      {768, "e7a7b9e9ec540d5ff43bdb12792d1b35"},
      {1008, "c799b596738f6b018c76c74b1759bd90"},
      {1024, "7fec5bfd9f9b89ce6548309092d7e958"},
      {1520, "40f250b26d1f096a4afd4c340a588815"},
      {1536, "3e34135c79db010200767651cf263073"},
      {2032, "f656abccf88dd827027b2ce917d464ec"},
      {2048, "18b62503bfbc077fbabb98f20d98ab34"},
      {3056, "8aed95ee5b0dcbfbef4eb21d3a3f52f9"},
      {3072, "625a1ab00ee39a5327346bddb01a9c18"},
      {4080, "a13a7c79c7e119b5ab0296ab28c300b9"},
      {4096, "f3e4c0a2e02d1d01f7f0a74618af2b48"}}},
    {"1ada31d5cf688221c109163908ebe51debb46227c6cc8b37641910833222772a",
     {{0, "dd5bcb0018e922d494759d7c395d02d3"},
      {16, "c8446f8f77abf737685353eb89a1c9eb"},
      {240, "af3e30f9c095045938151575c3fb9098"},
      {256, "f8cb6274db99b80b1d2012a98ed48f0e"},
      {496, "25c3005a1cb85de076259839ab7198ab"},
      {512, "9dcbc183e8cb994b727b75be3180769c"},
      {752, "a1d3078dfa9169503ed9d4491dee4eb2"},
      {768, "8514a5495858096f596e4bcd66b10665"},
      {1008, "5f40d59ec1b03b33738efa60b2255d31"},
      {1024, "3477c7f764a41baceff90bf14f92b7cc"},
      {1520, "ac4e95368d99b9eb78b8da8f81ffa795"},
      {1536, "8c3c13f8c2388bb73f38576e65b7c446"},
      {2032, "13c4b9c1dfb66579eddd8a280b9f7316"},
      {2048, "ddd27820550126698efaadc64b64f66e"},
      {3056, "f08f2e66d28ed143f3a237cf9de73559"},
      {3072, "9ea36c525531b880ba124334f57b0b70"},
      {4080, "d5a39e3dfcc50280bac4a6b5aa0dca7d"},
      {4096, "370b1c1fe655916d97fd0d47ca1d72b8"}}},
};

// Enciphering zero bytes XORs the keystream with nothing, so stream ends up holding the keystream
// itself.
TEST(Rc4, Rfc6229KeystreamsForEveryKeyLength) {
    for (const Rc4Vectors& v : kRfc6229) {
        SCOPED_TRACE(v.key);
        const std::vector<unsigned char> key = FromHex(v.key);
        unsigned char state[256];
        // rc4_init fills the 256-byte state from the key bytes and their count.
        rc4_init(state, key.data(), static_cast<int>(key.size()));
        // 4112 bytes is 4096 + 16, enough to reach the last vector, which starts at offset 4096.
        std::vector<unsigned char> stream(4112, 0);
        rc4_crypt(state, stream.data(), static_cast<int>(stream.size()));
        for (const auto& [offset, hex] : v.at) {
            EXPECT_EQ(ToHex(stream.data() + offset, 16), hex) << "offset " << offset;
        }
    }
}

// A second rc4_crypt with the same state restores the data, so it used the same keystream as the
// first call; the state rc4_init prepared does not carry progress from one call to the next.
TEST(Rc4, EveryCallStartsTheKeystreamAfresh) {
    const unsigned char key[] = {1, 2, 3, 4, 5};
    unsigned char state[256];
    rc4_init(state, key, 5);
    std::vector<unsigned char> data = tbxtest::PseudoRandomBytes(300, 6229);
    const std::vector<unsigned char> original = data;
    rc4_crypt(state, data.data(), static_cast<int>(data.size()));
    EXPECT_NE(data, original);
    rc4_crypt(state, data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(data, original);
}

// ---- RC4 + Base64 ----

const char kKey[] = "unit-test key of our own";

TEST(Rc4Base64, EncipheredFormIsBase64OfTheRc4Stream) {
    // RFC 6229, 40-bit key: the first 16 keystream bytes enciphering 16 zero bytes,
    // Base64 from python's base64 module.
    const char key40[] = {1, 2, 3, 4, 5};
    const unsigned char zeros[16] = {};
    char out[32];
    // Returns 1 on success. 16 bytes become 24 Base64 characters with "==" padding, and the 32
    // bytes of out leave room for the zero.
    EXPECT_EQ(TBX_F_ENC_ByteEncrypt(key40, 5, zeros, 16, out), 1);
    // The first enciphered byte is 0xb2, 10110010, whose first six bits 101100 = 44 give 's'.
    EXPECT_STREQ(out, "sjljBfA9wCfMw1JKChEYqA==");

    unsigned char back[32];
    int len = -1;
    // Decodes and deciphers into back, bounded by sizeof(back), and reports the byte count through
    // len, set to -1 first so an unwritten len would show.
    EXPECT_EQ(TBX_F_ENC_ByteDecryption(key40, 5, out, back, sizeof(back), &len), 1);
    EXPECT_EQ(len, 16);
    EXPECT_EQ(memcmp(back, zeros, 16), 0);
}

TEST(Rc4Base64, TextsRoundTripAndRepeat) {
    // The texts are empty, one character, text with an embedded CR LF, and 189 characters, a
    // multiple of 3 that needs no padding.
    for (const std::string& text :
         {std::string(""), std::string("p"), std::string("secret pass\r\nword"), std::string(189, 'w')}) {
        SCOPED_TRACE(text);
        // Sized by Base64encode_len of the plain length; RC4 keeps the length, so the Base64 of
        // the enciphered bytes fits too.
        std::vector<char> coded(static_cast<size_t>(Base64encode_len(static_cast<int>(text.size()))));
        ASSERT_EQ(TBX_F_ENC_Encrypt(kKey, sizeof(kKey) - 1, text.c_str(), coded.data()), 1);
        // 4 characters per started group of 3: "p" gives (1 + 2) / 3 * 4 = 4, and 189 characters
        // give 191 / 3 * 4 = 252.
        EXPECT_EQ(strlen(coded.data()), (text.size() + 2) / 3 * 4);
        std::vector<char> again(coded.size());
        // Enciphering the same text with the same key gives the same output again, so the result
        // carries no per-call randomness.
        TBX_F_ENC_Encrypt(kKey, sizeof(kKey) - 1, text.c_str(), again.data());
        EXPECT_STREQ(again.data(), coded.data());

        char plain[256];
        memset(plain, 'X', sizeof(plain));
        // plain holds 256 bytes, enough for 189 characters and the zero.
        ASSERT_EQ(TBX_F_ENC_Decryption(kKey, sizeof(kKey) - 1, coded.data(), plain, sizeof(plain)), 1);
        EXPECT_EQ(std::string(plain), text);
    }
}

TEST(Rc4Base64, DecryptionReadsTheLeadingRunAndRefusesSmallBuffers) {
    char coded[64];
    // "twelve chars" is 12 bytes, four whole groups of 3, so coded has 16 characters and no '='
    // padding.
    ASSERT_EQ(TBX_F_ENC_Encrypt(kKey, sizeof(kKey) - 1, "twelve chars", coded), 1);
    char out[64];
    // Text after the leading run is not read; a text without one gives the empty text.
    for (const char* tail : {"!", "=", "==", "\r\n", "=junk"}) {
        SCOPED_TRACE(tail);
        memset(out, 'X', sizeof(out));
        const std::string text = std::string(coded) + tail;
        EXPECT_EQ(TBX_F_ENC_Decryption(kKey, sizeof(kKey) - 1, text.c_str(), out, sizeof(out)), 1);
        EXPECT_STREQ(out, "twelve chars");
    }
    // Inputs whose leading run holds no whole byte still succeed with 1 and leave the empty text.
    for (const char* nothing : {"", "Y", "!!!!", "="}) {
        SCOPED_TRACE(nothing);
        memset(out, 'X', sizeof(out));
        EXPECT_EQ(TBX_F_ENC_Decryption(kKey, sizeof(kKey) - 1, nothing, out, sizeof(out)), 1);
        EXPECT_EQ(out[0], '\0');
    }
    // "YQ=" is the one byte 'a' deciphered.
    unsigned char one[4];
    int len = -1;
    // "YQ=" decodes to the single byte 'a', which is then deciphered. Deciphering that result once
    // more with the same key XORs in the same keystream byte again and restores 'a'.
    EXPECT_EQ(TBX_F_ENC_ByteDecryption(kKey, sizeof(kKey) - 1, "YQ=", one, sizeof(one), &len), 1);
    EXPECT_EQ(len, 1);
    EXPECT_EQ(TBX_F_ENC_RC4_ByteDecryption(kKey, sizeof(kKey) - 1, one, 1), 1);
    EXPECT_EQ(one[0], 'a');

    // 12 bytes need 13 with the zero.
    memset(out, '#', sizeof(out));
    // 12 bytes plus the zero need 13, so a capacity of 12 is refused with 0. out[0] is set to the
    // empty text, and nothing at or beyond index 12 is written.
    EXPECT_EQ(TBX_F_ENC_Decryption(kKey, sizeof(kKey) - 1, coded, out, 12), 0);
    EXPECT_EQ(out[0], '\0');
    for (int i = 12; i < 64; ++i) {
        ASSERT_EQ(out[i], '#');
    }
    EXPECT_EQ(TBX_F_ENC_Decryption(kKey, sizeof(kKey) - 1, coded, out, 13), 1);
    EXPECT_STREQ(out, "twelve chars");
    // A null key is refused, and so is a key length of 0 when enciphering.
    EXPECT_EQ(TBX_F_ENC_Decryption(nullptr, 3, coded, out, 64), 0);
    EXPECT_EQ(TBX_F_ENC_Encrypt(kKey, 0, "x", out), 0);
}

TEST(Rc4Base64, InPlaceRc4UsesTheWholeKey) {
    const char key40[] = {1, 2, 3, 4, 5};
    unsigned char data[16] = {};
    // Enciphering 16 zero bytes in place with the 5-byte key gives the stream that rc4_init builds
    // from all five bytes in the RFC 6229 test above.
    EXPECT_EQ(TBX_F_ENC_RC4_ByteEncrypt(key40, 5, data, 16), 1);
    EXPECT_EQ(ToHex(data, 16), "b2396305f03dc027ccc3524a0a1118a8");
    // Deciphering applies the same keystream again and brings back all zeros.
    EXPECT_EQ(TBX_F_ENC_RC4_ByteDecryption(key40, 5, data, 16), 1);
    EXPECT_EQ(ToHex(data, 16), std::string(32, '0'));
}

} // namespace

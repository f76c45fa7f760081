// The key derivation of the password verifier and the cache key: PBKDF2-HMAC-SHA256 against
// the published vectors (RFC 7914, section 11) and against Python's hashlib for the edges of
// HMAC's key handling (an empty password, one exactly a block long, one longer than a block)
// and for key lengths that end inside a block.
#include "TBX_MPI_MON_PwdVerifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes each byte as two lowercase hex digits, high half first; for example, 0xA5 becomes "a5".
std::string Hex(const std::vector<unsigned char>& b) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

struct Vector {
    const char* name;
    std::string password;
    std::string salt;
    uint32_t rounds;
    size_t keyLen;
    // Expected key in hex, two characters per byte, so its length is 2 * keyLen.
    const char* key;
};

TEST(Pbkdf2Sha256, GivesThePublishedAndReferenceKeys) {
    // SHA-256 yields 32-byte blocks, so key lengths 33 and 65 end one byte into their second and
    // third blocks, and 30 ends inside the first. This checks that only the bytes asked for are
    // taken from the final block.
    const Vector vectors[] = {
        {"RFC 7914, 1 round", "passwd", "salt", 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"RFC 7914, 80000 rounds", "Password", "NaCl", 80000, 64,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
        {"4096 rounds, one block", "password", "salt", 4096, 32,
         "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
        {"password longer than a block", std::string(65, 'p'), "NaCl-long-key", 3, 33,
         "34c86dcc5cc00f22fe144c7c286ecfdb65ecef4cbb20cc7f9b3cf2ad7ccc427ea9"},
        {"empty password and salt", "", "", 2, 30,
         "97398411d6aea43a77acef92226ab8278d4db0668bd1d7a76a725f7680ac"},
        {"password of exactly a block", std::string(64, 'x'), "s", 2, 65,
         "24b46090cb66305a0b7d484dc192496e25a852f3387fce908738e5a5f8cf51c7"
         "608d0a4d0ca39e6ac18edd05edd4eca115e4f15c34394cab83f3f856a6578a8515"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.name);
        // The output is pre-filled with 0xEE so that any byte the function fails to write shows up
        // as "ee" in the hex instead of passing unnoticed as zero.
        std::vector<unsigned char> key(v.keyLen, 0xEE);
        ASSERT_EQ(TBX_F_MPI_MON_PWDV_Pbkdf2Sha256(v.password.data(), v.password.size(),
                                                  reinterpret_cast<const unsigned char*>(v.salt.data()),
                                                  v.salt.size(), v.rounds, key.data(), key.size()),
                  1);
        EXPECT_EQ(Hex(key), v.key);
    }
}

// Each call leaves out just one thing: the password, the salt, the output buffer, or (last) every
// round.
TEST(Pbkdf2Sha256, RefusesMissingArgumentsAndNoRounds) {
    unsigned char key[8];
    const unsigned char salt[] = {1};
    EXPECT_EQ(TBX_F_MPI_MON_PWDV_Pbkdf2Sha256(nullptr, 3, salt, 1, 1, key, sizeof key), 0);
    EXPECT_EQ(TBX_F_MPI_MON_PWDV_Pbkdf2Sha256("pw", 2, nullptr, 1, 1, key, sizeof key), 0);
    EXPECT_EQ(TBX_F_MPI_MON_PWDV_Pbkdf2Sha256("pw", 2, salt, 1, 1, nullptr, sizeof key), 0);
    EXPECT_EQ(TBX_F_MPI_MON_PWDV_Pbkdf2Sha256("pw", 2, salt, 1, 0, key, sizeof key), 0);
}

} // namespace

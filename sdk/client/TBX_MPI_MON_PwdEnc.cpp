/*
 * Enciphers texts for the server as Base64 of their RC4 stream under one process-wide key, and
 * deciphers them back. The key sits in a mutex-guarded string that SetEncKey replaces. Each call
 * takes its own copy through CurrentKey, so a key change never lands halfway through a call. The
 * pair functions join two texts with CR LF before enciphering and split at the first CR LF after
 * deciphering. Plain-text working buffers are zeroed with Wipe before returning, and outputs are
 * emptied first, so a failure leaves empty texts.
 */
#include "TBX_MPI_MON_PwdEnc.h"

#include "TBX_BST_Base64.h"
#include "TBX_ENC_Rc4Base64.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// The key the server deciphers with; the setting below starts from it.
#define TBX_D_MPI_MON_PWDENC_ENCKEY                                                                          \
    "Zq8Lm2Xv!Tn5Rb7$Wk3Hs9&Jd4Pf6*Gc1Vy0^Ne8Qa2%Ux5Mt7#Ko3Bi9@Ly4Dr6(Sw1Ez0)Hg8Fj2+Cp5On7=Iv3Aq9~Yt4Gm6-"   \
    "Rk1Xn0:Pb8Ws2;"                                                                                         \
    "Ue5Jc7,Zf3Lh9"

namespace {

std::mutex g_keyMutex;
// Starts at the built-in default; SetEncKey(nullptr) puts this same value back.
std::string g_sKey = TBX_D_MPI_MON_PWDENC_ENCKEY;

// Returns a copy taken under the lock, so the caller keeps one consistent key even if SetEncKey
// runs meanwhile.
std::string CurrentKey() {
    std::lock_guard<std::mutex> lock(g_keyMutex);
    return g_sKey;
}

// The writes go through a volatile pointer so the compiler keeps the zeroing of a buffer that is
// about to go out of scope.
void Wipe(void* io_pData, size_t in_nLen) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(io_pData);
    while (in_nLen-- > 0) {
        *p++ = 0;
    }
}

void Empty(char* out_sText, int in_iCap) {
    if (out_sText != nullptr && in_iCap > 0) {
        out_sText[0] = '\0';
    }
}

// Copies the text part [in_pBegin, in_pEnd) up to any zero inside it; false when it does
// not fit.
bool CopyPart(const char* in_pBegin, const char* in_pEnd, char* out_sText, int in_iCap) {
    // Bounding strnlen by the part's length makes an embedded zero end the part: "ab\0c" copies
    // "ab". One byte is reserved for the terminator, so a cap of 4 takes a 3-character part and
    // refuses a 4-character one.
    const size_t len = strnlen(in_pBegin, static_cast<size_t>(in_pEnd - in_pBegin));
    if (len + 1 > static_cast<size_t>(in_iCap)) {
        return false;
    }
    std::memcpy(out_sText, in_pBegin, len);
    out_sText[len] = '\0';
    return true;
}

} // namespace

int TBX_F_MPI_MON_PWDENC_SetEncKey(const char* in_sKey) {
    if (in_sKey == nullptr) {
        std::lock_guard<std::mutex> lock(g_keyMutex);
        g_sKey = TBX_D_MPI_MON_PWDENC_ENCKEY;
        return 1;
    }
    // The scan is limited to 257 characters, so an overlong key is caught without reading all of
    // it; 0 or 257 is refused and the old key stays.
    const size_t len = strnlen(in_sKey, TBX_D_MPI_MON_PWDENC_MAX_KEY_LEN + 1);
    if (len == 0 || len > TBX_D_MPI_MON_PWDENC_MAX_KEY_LEN) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(g_keyMutex);
    g_sKey.assign(in_sKey, len);
    return 1;
}

int TBX_F_MPI_MON_PWDENC_PwdEncrypt(const char* in_sText, char* out_sText, int in_iOutCap) {
    if (in_sText == nullptr || out_sText == nullptr || in_iOutCap <= 0) {
        return 0;
    }
    out_sText[0] = '\0';
    const size_t len = std::strlen(in_sText);
    // RC4 keeps the text's length, so the room needed is what Base64encode_len reports for the
    // plain length; a 6-byte text becomes 8 Base64 characters. A length above INT32_MAX makes need
    // 0 and is refused.
    const int need = len > static_cast<size_t>(INT32_MAX) ? 0 : Base64encode_len(static_cast<int>(len));
    if (need == 0 || need > in_iOutCap) {
        return 0;
    }
    const std::string key = CurrentKey();
    return TBX_F_ENC_Encrypt(key.data(), static_cast<int>(key.size()), in_sText, out_sText);
}

int TBX_F_MPI_MON_PWDENC_PwdDecryption(const char* in_sText, char* out_sText, int in_iOutCap) {
    if (in_sText == nullptr || out_sText == nullptr || in_iOutCap <= 0) {
        return 0;
    }
    const std::string key = CurrentKey();
    return TBX_F_ENC_Decryption(key.data(), static_cast<int>(key.size()), in_sText, out_sText, in_iOutCap);
}

int TBX_F_MPI_MON_PWDENC_Encrypt(const char* in_sFirst, const char* in_sSecond, char* out_sText,
                                 int in_iOutCap) {
    if (in_sFirst == nullptr || in_sSecond == nullptr || out_sText == nullptr || in_iOutCap <= 0) {
        return 0;
    }
    out_sText[0] = '\0';
    const size_t first = strnlen(in_sFirst, TBX_D_MPI_MON_PWDENC_PAIR_SIZE);
    const size_t second = strnlen(in_sSecond, TBX_D_MPI_MON_PWDENC_PAIR_SIZE);
    // The two texts plus CR LF must leave room for the terminator in pair: 100 + 2 + 153 = 255
    // passes, while 100 + 2 + 154 = 256 is refused rather than cut.
    if (first + 2 + second > TBX_D_MPI_MON_PWDENC_PAIR_SIZE - 1) {
        return 0; // cutting would send another password than the user's
    }
    char pair[TBX_D_MPI_MON_PWDENC_PAIR_SIZE];
    std::memcpy(pair, in_sFirst, first);
    pair[first] = '\r';
    pair[first + 1] = '\n';
    std::memcpy(pair + first + 2, in_sSecond, second);
    pair[first + 2 + second] = '\0';
    const int rc = TBX_F_MPI_MON_PWDENC_PwdEncrypt(pair, out_sText, in_iOutCap);
    // pair holds both plain texts, so it is zeroed whatever the encipherment returned.
    Wipe(pair, sizeof(pair));
    return rc;
}

int TBX_F_MPI_MON_PWDENC_Decryption(const char* in_sText, char* out_sFirst, int in_iFirstCap,
                                    char* out_sSecond, int in_iSecondCap) {
    if (in_sText == nullptr || out_sFirst == nullptr || out_sSecond == nullptr || in_iFirstCap <= 0 ||
        in_iSecondCap <= 0) {
        return 0;
    }
    out_sFirst[0] = '\0';
    out_sSecond[0] = '\0';
    // Base64decode_len bounds the deciphered byte count; it sizes plain, and 0 or less ends the
    // call.
    const int cap = Base64decode_len(in_sText);
    if (cap <= 0) {
        return 0;
    }
    std::vector<unsigned char> plain(static_cast<size_t>(cap));
    int len = 0;
    const std::string key = CurrentKey();
    // The byte form returns an explicit length, so the plain bytes are handled by len and not by a
    // terminator.
    if (!TBX_F_ENC_ByteDecryption(key.data(), static_cast<int>(key.size()), in_sText, plain.data(), cap,
                                  &len)) {
        Wipe(plain.data(), plain.size());
        return 0;
    }
    const char* text = reinterpret_cast<const char*>(plain.data());
    const char* split = nullptr;
    // Stopping at len - 2 keeps text[i + 1] in range. Only the first CR LF splits, so the second
    // part may itself contain CR LF.
    for (int i = 0; i + 1 < len; ++i) {
        if (text[i] == '\r' && text[i + 1] == '\n') {
            split = text + i;
            break;
        }
    }
    int rc = 0;
    // Both parts must fit, or both outputs are emptied, so a caller never receives just one half.
    if (split != nullptr && CopyPart(text, split, out_sFirst, in_iFirstCap) &&
        CopyPart(split + 2, text + len, out_sSecond, in_iSecondCap)) {
        rc = 1;
    } else {
        Empty(out_sFirst, in_iFirstCap);
        Empty(out_sSecond, in_iSecondCap);
    }
    Wipe(plain.data(), plain.size());
    return rc;
}

/*
 * Enciphers texts and byte blocks with RC4 and Base64-encodes the result, and reverses that for
 * Base64 text from outside. The text and byte calls all go through EncryptBytes or DecryptBytes,
 * which check the arguments, run Rc4 over a private copy or over the output buffer, and cut the
 * key to 256 bytes. The raw RC4 calls pass the key length as given. Each Rc4 call builds its state
 * from the key and wipes it afterwards, so calls share no state.
 */
#include "TBX_ENC_Rc4Base64.h"

#include "TBX_BST_Base64.h"
#include "TBX_BST_RC4.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The Base64 paths use at most the first 256 bytes of a longer key.
constexpr int kMaxKeyLen = 256;

void Rc4(const char* in_pKey, int in_iKeyLen, unsigned char* io_pData, int in_iLen) {
    unsigned char state[256];
    rc4_init(state, reinterpret_cast<const unsigned char*>(in_pKey), in_iKeyLen);
    rc4_crypt(state, io_pData, in_iLen);
    // Cleared so no RC4 state stays on the stack after the call.
    memset(state, 0, sizeof(state));
}

int EncryptBytes(const char* in_pKey, int in_iKeyLen, const unsigned char* in_pData, int in_iLen,
                 char* out_sText) {
    // A zero from Base64encode_len is refused as a length that cannot be encoded.
    if (in_pKey == nullptr || in_iKeyLen <= 0 || (in_pData == nullptr && in_iLen > 0) || in_iLen < 0 ||
        out_sText == nullptr || Base64encode_len(in_iLen) == 0) {
        return 0;
    }
    // RC4 works in place, so the input is copied to leave the caller's data unchanged; the extra
    // byte keeps the allocation nonzero when the length is 0.
    auto* work = static_cast<unsigned char*>(malloc(static_cast<size_t>(in_iLen) + 1));
    if (work == nullptr) {
        return 0;
    }
    if (in_iLen > 0) {
        memcpy(work, in_pData, static_cast<size_t>(in_iLen));
    }
    Rc4(in_pKey, in_iKeyLen > kMaxKeyLen ? kMaxKeyLen : in_iKeyLen, work, in_iLen);
    Base64encode(out_sText, reinterpret_cast<const char*>(work), in_iLen);
    // The enciphered bytes are wiped before the memory is released.
    memset(work, 0, static_cast<size_t>(in_iLen));
    free(work);
    return 1;
}

// Decodes and deciphers; the number of bytes, or -1 for bad arguments or bytes that do
// not fit.
int DecryptBytes(const char* in_pKey, int in_iKeyLen, const char* in_sBase64, unsigned char* out_pData,
                 int in_iOutCap) {
    if (out_pData == nullptr || in_iOutCap <= 0) {
        return -1;
    }
    // Gives an empty output on every later failure.
    out_pData[0] = 0;
    if (in_pKey == nullptr || in_iKeyLen <= 0 || in_sBase64 == nullptr) {
        return -1;
    }
    const int n = TBX_F_BST_Base64DecodedLen(in_sBase64);
    // Leaves room for the decoded bytes and the zero written behind them; when 3 bytes are
    // decoded, the capacity must be at least 4.
    if (n + 1 > in_iOutCap) {
        return -1;
    }
    // A count from the decoder that differs from the predicted length is refused.
    if (TBX_F_BST_Base64DecodeEx(reinterpret_cast<char*>(out_pData), in_iOutCap, in_sBase64) != n) {
        return -1;
    }
    Rc4(in_pKey, in_iKeyLen > kMaxKeyLen ? kMaxKeyLen : in_iKeyLen, out_pData, n);
    // Terminated so the text path can hand the result on as a C string.
    out_pData[n] = 0;
    return n;
}

} // namespace

int TBX_F_ENC_Encrypt(const char* in_pKey, int in_iKeyLen, const char* in_sText, char* out_sText) {
    if (in_sText == nullptr) {
        return 0;
    }
    const size_t len = strlen(in_sText);
    // EncryptBytes takes an int length.
    if (len > static_cast<size_t>(INT_MAX)) {
        return 0;
    }
    return EncryptBytes(in_pKey, in_iKeyLen, reinterpret_cast<const unsigned char*>(in_sText),
                        static_cast<int>(len), out_sText);
}

int TBX_F_ENC_Decryption(const char* in_pKey, int in_iKeyLen, const char* in_sBase64, char* out_sText,
                         int in_iOutCap) {
    // Only success or failure is reported; the byte count is dropped.
    return DecryptBytes(in_pKey, in_iKeyLen, in_sBase64, reinterpret_cast<unsigned char*>(out_sText),
                        in_iOutCap) >= 0
               ? 1
               : 0;
}

int TBX_F_ENC_ByteEncrypt(const char* in_pKey, int in_iKeyLen, const unsigned char* in_pData, int in_iDataLen,
                          char* out_sText) {
    return EncryptBytes(in_pKey, in_iKeyLen, in_pData, in_iDataLen, out_sText);
}

int TBX_F_ENC_ByteDecryption(const char* in_pKey, int in_iKeyLen, const char* in_sBase64,
                             unsigned char* out_pData, int in_iOutCap, int* out_piDataLen) {
    // Zeroed first so a failure reports no bytes.
    if (out_piDataLen != nullptr) {
        *out_piDataLen = 0;
    }
    const int n = DecryptBytes(in_pKey, in_iKeyLen, in_sBase64, out_pData, in_iOutCap);
    if (n < 0) {
        return 0;
    }
    if (out_piDataLen != nullptr) {
        *out_piDataLen = n;
    }
    return 1;
}

int TBX_F_ENC_RC4_ByteEncrypt(const char* in_pKey, int in_iKeyLen, unsigned char* io_pData, int in_iLen) {
    if (in_pKey == nullptr || in_iKeyLen <= 0 || io_pData == nullptr || in_iLen < 0) {
        return 0;
    }
    Rc4(in_pKey, in_iKeyLen, io_pData, in_iLen);
    return 1;
}

int TBX_F_ENC_RC4_ByteDecryption(const char* in_pKey, int in_iKeyLen, unsigned char* io_pData, int in_iLen) {
    // RC4 is symmetric, so deciphering runs the same keystream over the bytes.
    return TBX_F_ENC_RC4_ByteEncrypt(in_pKey, in_iKeyLen, io_pData, in_iLen);
}

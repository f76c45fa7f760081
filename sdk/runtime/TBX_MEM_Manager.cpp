/*
 * Grows, fills, zeroes and trims byte buffers held in three caller variables: pointer, capacity
 * and valid length. When a buffer is too small, it is replaced by a fresh allocation of exactly
 * the needed size. The kept bytes are copied over before the old block is freed, so the caller's
 * pointer changes only once the new block exists, and a failed allocation leaves all three
 * variables as they were. No spare room is reserved, so every call that needs more than the
 * capacity allocates again.
 */
#include "TBX_MEM_Manager.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

int TBX_F_MEM_MG_AddDataToBuf(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen, const void* in_pData,
                              int in_iLen) {
    // A negative stored length is refused along with null pointers and empty input, because it
    // would make the copy offset below invalid.
    if (io_ppBuf == nullptr || io_piCap == nullptr || io_piLen == nullptr || in_pData == nullptr ||
        in_iLen <= 0 || *io_piLen < 0) {
        return 0;
    }
    // The sum is taken in 64 bits so two lengths near INT_MAX cannot wrap. For example, length 100
    // plus 20 gives 120, and a buffer of capacity 100 is then replaced by one of exactly 120
    // bytes.
    int64_t need = static_cast<int64_t>(*io_piLen) + in_iLen;
    if (need > INT_MAX) {
        return 0;
    }
    if (*io_ppBuf == nullptr || *io_piCap < need) {
        unsigned char* fresh = static_cast<unsigned char*>(malloc(static_cast<size_t>(need)));
        if (fresh == nullptr) {
            return 0;
        }
        // Only the valid bytes are carried over, not the whole old capacity.
        if (*io_ppBuf != nullptr && *io_piLen > 0) {
            memcpy(fresh, *io_ppBuf, static_cast<size_t>(*io_piLen));
        }
        free(*io_ppBuf);
        *io_ppBuf = fresh;
        *io_piCap = static_cast<int>(need);
    }
    memcpy(*io_ppBuf + *io_piLen, in_pData, static_cast<size_t>(in_iLen));
    *io_piLen = static_cast<int>(need);
    return 1;
}

int TBX_F_MEM_MG_SetDataToBuf(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen, const void* in_pData,
                              int in_iLen) {
    if (io_ppBuf == nullptr || io_piCap == nullptr || io_piLen == nullptr || in_pData == nullptr ||
        in_iLen <= 0 || in_iLen == INT_MAX) {
        return 0;
    }
    if (*io_ppBuf == nullptr || *io_piCap < in_iLen) {
        // One zero byte more than the contents, so fresh text stays terminated.
        unsigned char* fresh = static_cast<unsigned char*>(calloc(static_cast<size_t>(in_iLen) + 1, 1));
        if (fresh == nullptr) {
            return 0;
        }
        free(*io_ppBuf);
        *io_ppBuf = fresh;
        *io_piCap = in_iLen;
    }
    // memmove rather than memcpy, so the source may lie inside the current buffer.
    memmove(*io_ppBuf, in_pData, static_cast<size_t>(in_iLen));
    *io_piLen = in_iLen;
    return 1;
}

int TBX_F_MEM_MG_AllocDataBuf(unsigned char** io_ppBuf, int* io_piCap, int in_iLen) {
    if (io_ppBuf == nullptr || io_piCap == nullptr || in_iLen < 0) {
        return 0;
    }
    // A zero length still allocates one byte, so a non-null pointer comes back while the capacity
    // is recorded as 0.
    if (*io_ppBuf == nullptr || *io_piCap < in_iLen) {
        unsigned char* fresh =
            static_cast<unsigned char*>(malloc(in_iLen > 0 ? static_cast<size_t>(in_iLen) : 1));
        if (fresh == nullptr) {
            return 0;
        }
        free(*io_ppBuf);
        *io_ppBuf = fresh;
        *io_piCap = in_iLen;
    }
    // The first in_iLen bytes are zeroed even when the existing block is reused; bytes beyond them
    // keep their old contents.
    if (in_iLen > 0) {
        memset(*io_ppBuf, 0, static_cast<size_t>(in_iLen));
    }
    return 1;
}

int TBX_F_MEM_MG_ExpandDataBuf(unsigned char** io_ppBuf, int* io_piCap, int in_iKeepLen, int in_iSize) {
    if (io_ppBuf == nullptr || io_piCap == nullptr || in_iKeepLen < 0 || in_iSize <= 0 ||
        in_iKeepLen > in_iSize) {
        return 0;
    }
    if (*io_ppBuf == nullptr && in_iKeepLen > 0) {
        return 0;
    }
    // Keeping more bytes than the current block holds would read past its end.
    if (*io_ppBuf != nullptr && in_iKeepLen > *io_piCap) {
        return 0;
    }
    if (*io_ppBuf == nullptr || *io_piCap < in_iSize) {
        unsigned char* fresh = static_cast<unsigned char*>(malloc(static_cast<size_t>(in_iSize)));
        if (fresh == nullptr) {
            return 0;
        }
        if (in_iKeepLen > 0) {
            memcpy(fresh, *io_ppBuf, static_cast<size_t>(in_iKeepLen));
        }
        free(*io_ppBuf);
        *io_ppBuf = fresh;
        *io_piCap = in_iSize;
    }
    // Bytes from in_iKeepLen up to in_iSize are zeroed whether or not the block was replaced. For
    // example, keep 10 and size 64 preserves bytes 0-9 and clears bytes 10-63.
    memset(*io_ppBuf + in_iKeepLen, 0, static_cast<size_t>(in_iSize - in_iKeepLen));
    return 1;
}

int TBX_F_MEM_MG_BufInsideCopy(unsigned char* io_pBuf, int* io_piLen, int in_iDropLen) {
    if (io_pBuf == nullptr || io_piLen == nullptr || in_iDropLen <= 0 || *io_piLen <= 0) {
        return 0;
    }
    // Dropping as many bytes as are held, or more, just sets the length to 0; nothing is moved.
    if (in_iDropLen >= *io_piLen) {
        *io_piLen = 0;
        return 1;
    }
    *io_piLen -= in_iDropLen;
    // Shifts the remainder to the front, using memmove because the ranges overlap. For example,
    // length 10 with drop 4 leaves length 6, with old bytes 4-9 now at 0-5.
    memmove(io_pBuf, io_pBuf + in_iDropLen, static_cast<size_t>(*io_piLen));
    return 1;
}

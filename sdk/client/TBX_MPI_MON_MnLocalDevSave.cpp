// Store images: the current 32-byte head and its masked data, the older images read for the
// migration, and the helpers every file of the store shares.
#include "TBX_MPI_MON_MnLocalStore.h"

#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_FuncShare.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using namespace tbxbo;
using namespace tbxmnld;

namespace tbxmnld {

// Every message of the store goes to the log server with the same level argument, 2.
void Log(const std::string& text) {
    TBX_F_LOG_SR_WriteLog(text.c_str(), 2);
}

// XOR with one byte undoes itself: with mask 0x6B, 0x41 becomes 0x2A and 0x2A becomes 0x41 again,
// so the same loop both masks and unmasks.
void MaskBytes(unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        p[i] ^= TBX_D_MPI_MON_MNLD_FILE_MASK;
    }
}

// Copies the data into the caller's growable buffer; length 0 leaves it as it is.
bool HandOut(const unsigned char* data, int len, unsigned char** io_ppData, int* io_piCap, int* out_piLen) {
    *out_piLen = 0;
    // A length of 0 or less succeeds without touching the caller's buffer, leaving *out_piLen at
    // 0.
    if (len <= 0) {
        return true;
    }
    int got = 0;
    // On failure *out_piLen stays 0 and the caller logs the allocation failure.
    if (TBX_F_MEM_MG_SetDataToBuf(io_ppData, io_piCap, &got, data, len) != 1) {
        return false;
    }
    *out_piLen = got;
    return true;
}

} // namespace tbxmnld

namespace {

// Reads a masked image with a head of headSize bytes (32 current, 12 old): the head
// copied out (zero beyond a short image) and the data. False after logging.
bool ReadImage(const char* fn, int kind, const char* name, int headSize, unsigned char* out_head,
               unsigned char** io_ppData, int* io_piCap, int* out_piLen) {
    // One read order round trip: Exchange sends the order and fills the answer, and CheckAnswer
    // must accept it before any of its bytes are used.
    std::vector<unsigned char> answer;
    if (Exchange(fn, TBX_D_MPI_MON_FILE_OP_READ, kind, name, nullptr, 0, &answer) != 1) {
        return false;
    }
    if (!CheckAnswer(fn, TBX_D_MPI_MON_FILE_OP_READ, answer)) {
        return false;
    }
    // The answer starts with the order head, and the stored image follows it.
    unsigned char* image = answer.data() + TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE;
    const size_t imageLen = answer.size() - TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE;
    MaskBytes(image, imageLen);
    // Zeroing first leaves the missing head bytes of a short image at 0; a 6-byte image fills
    // bytes 0 to 5, so the flag is still read from real bytes.
    memset(out_head, 0, static_cast<size_t>(headSize));
    memcpy(out_head, image,
           imageLen < static_cast<size_t>(headSize) ? imageLen : static_cast<size_t>(headSize));
    const uint32_t flag = Get32(out_head);
    if (flag != TBX_D_MPI_MON_MNLD_FILE_FLAG) {
        char line[160];
        snprintf(line, sizeof line, "%s dwFileHeadFlag error, dwFileHeadFlag: %8.8x.", fn, flag);
        Log(line);
        return false;
    }
    // An image no longer than its head has no data, so it succeeds with length 0 and no checksum
    // is checked.
    if (imageLen <= static_cast<size_t>(headSize)) {
        *out_piLen = 0;
        return true;
    }
    const unsigned char* data = image + headSize;
    const int dataLen = static_cast<int>(imageLen - static_cast<size_t>(headSize));
    // The checksum sits at offset 8 in both the 32-byte and the 12-byte head; the data length
    // comes from the image size, not from the length field at offset 4.
    if (TBX_F_SYS_CheckSum(data, dataLen) != Get16(out_head + 8)) {
        Log(std::string(fn) + " usCheckSum error.");
        return false;
    }
    if (!HandOut(data, dataLen, io_ppData, io_piCap, out_piLen)) {
        Log(std::string(fn) + " malloc fail.");
        return false;
    }
    return true;
}

} // namespace

// ---- Store images ----------------------------------------------------------------------

int TBX_F_MPI_MON_MNLD_DM_ReadFileData(const char* in_sFileName, _TBX_S_MPI_MON_MNLD_FILE_HEAD* out_pHead,
                                       unsigned char** io_ppData, int* io_piCap, int* out_piLen) {
    // All four out pointers are required, and the head fields are set only when the image was
    // read.
    if (out_pHead == nullptr || io_ppData == nullptr || io_piCap == nullptr || out_piLen == nullptr) {
        return 0;
    }
    *out_piLen = 0;
    unsigned char head[TBX_D_MPI_MON_MNLD_FILE_HEAD_SIZE];
    if (!ReadImage("TBX_F_MPI_MON_MNLD_DM_ReadFileData", kKindRead, in_sFileName,
                   TBX_D_MPI_MON_MNLD_FILE_HEAD_SIZE, head, io_ppData, io_piCap, out_piLen)) {
        return 0;
    }
    // These offsets match the layout WriteFileData builds: flag 0, length 4, checksum 8, version
    // 10, count 12, reserved 16 to 31.
    out_pHead->dwFlag = Get32(head + 0);
    out_pHead->dwDataLen = Get32(head + 4);
    out_pHead->usCheckSum = Get16(head + 8);
    out_pHead->usVer = Get16(head + 10);
    out_pHead->iCount = Get32s(head + 12);
    memcpy(out_pHead->ucReserved, head + 16, sizeof out_pHead->ucReserved);
    return 1;
}

int TBX_F_MPI_MON_MNLD_DM_WriteFileData(const char* in_sFileName, uint16_t in_usVer, int32_t in_iCount,
                                        const unsigned char* in_pData, int in_iLen) {
    static const char* const kFn = "TBX_F_MPI_MON_MNLD_DM_WriteFileData";
    // No data or a negative length writes a head alone; in_iLen of -5 gives n 0, a length field of
    // 0 and a checksum of 0.
    const int n = in_pData == nullptr || in_iLen < 0 ? 0 : in_iLen;
    // Keeps n plus both heads within int, so the image size cast to int below and the full order
    // cannot overflow.
    if (n > INT_MAX - TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE - TBX_D_MPI_MON_MNLD_FILE_HEAD_SIZE) {
        Log(std::string(kFn) + " malloc fail.");
        return 0;
    }
    std::vector<unsigned char> image;
    try {
        // resize zero-fills the vector, so the 16 reserved bytes stay zero.
        image.resize(static_cast<size_t>(TBX_D_MPI_MON_MNLD_FILE_HEAD_SIZE) + static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        Log(std::string(kFn) + " malloc fail.");
        return 0;
    }
    Put32(image.data() + 0, TBX_D_MPI_MON_MNLD_FILE_FLAG);
    Put32(image.data() + 4, static_cast<uint32_t>(n));
    Put16(image.data() + 8, n > 0 ? TBX_F_SYS_CheckSum(in_pData, n) : 0);
    Put16(image.data() + 10, in_usVer);
    Put32(image.data() + 12, static_cast<uint32_t>(in_iCount));
    if (n > 0) {
        memcpy(image.data() + TBX_D_MPI_MON_MNLD_FILE_HEAD_SIZE, in_pData, static_cast<size_t>(n));
    }
    // The head is masked too, so a reader unmasks the whole image before checking the flag.
    MaskBytes(image.data(), image.size());
    std::vector<unsigned char> answer;
    if (Exchange(kFn, TBX_D_MPI_MON_FILE_OP_SAVE, kKindSave, in_sFileName, image.data(),
                 static_cast<int>(image.size()), &answer) != 1) {
        return 0;
    }
    // A save the host could not make is a failed write.
    return CheckAnswer(kFn, TBX_D_MPI_MON_FILE_OP_SAVE, answer) ? 1 : 0;
}

// The v3 head is only checked for its flag and checksum and is not returned; the data are handed
// out as in the current read.
int TBX_F_MPI_MON_MNLD_DM_ReadOldVer3_FileData(const char* in_sFileName, unsigned char** io_ppData,
                                               int* io_piCap, int* out_piLen) {
    if (io_ppData == nullptr || io_piCap == nullptr || out_piLen == nullptr) {
        return 0;
    }
    *out_piLen = 0;
    unsigned char head[TBX_D_MPI_MON_MNLD_OLD_FILE_HEAD_SIZE];
    return ReadImage("TBX_F_MPI_MON_MNLD_DM_ReadOldVer3_FileData", kKindReadV3, in_sFileName,
                     TBX_D_MPI_MON_MNLD_OLD_FILE_HEAD_SIZE, head, io_ppData, io_piCap, out_piLen)
               ? 1
               : 0;
}

// Unversioned files have no head, mask or checksum, so the answer's bytes after the order head are
// handed out as they are.
int TBX_F_MPI_MON_MNLD_DM_ReadOldVerFileData(const char* in_sFileName, unsigned char** io_ppData,
                                             int* io_piCap, int* out_piLen) {
    static const char* const kFn = "TBX_F_MPI_MON_MNLD_DM_ReadOldVerFileData";
    if (io_ppData == nullptr || io_piCap == nullptr || out_piLen == nullptr) {
        return 0;
    }
    *out_piLen = 0;
    std::vector<unsigned char> answer;
    if (Exchange(kFn, TBX_D_MPI_MON_FILE_OP_READ, kKindReadV1, in_sFileName, nullptr, 0, &answer) != 1 ||
        !CheckAnswer(kFn, TBX_D_MPI_MON_FILE_OP_READ, answer)) {
        return 0;
    }
    // A length of 0 or less is handed out as no data and still returns 1.
    const int len = static_cast<int>(answer.size()) - TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE;
    if (!HandOut(answer.data() + TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE, len, io_ppData, io_piCap,
                 out_piLen)) {
        Log(std::string(kFn) + " malloc fail.");
        return 0;
    }
    return 1;
}

// Masks in place; a null buffer or a length of 0 or less is left alone, and the result is always
// 1.
int TBX_F_MPI_MON_MNLD_DM_SaveFileDataEncrypt(unsigned char* io_pBuf, int in_iLen) {
    if (io_pBuf != nullptr && in_iLen > 0) {
        MaskBytes(io_pBuf, static_cast<size_t>(in_iLen));
    }
    return 1;
}

int TBX_F_MPI_MON_MNLD_DM_SaveFileDataDecryption(unsigned char* io_pBuf, int in_iLen) {
    // Unmasking is the same XOR, so decryption is the same call.
    return TBX_F_MPI_MON_MNLD_DM_SaveFileDataEncrypt(io_pBuf, in_iLen);
}

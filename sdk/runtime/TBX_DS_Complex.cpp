/*
 * Writes and reads a tagged binary record. Each item is a one-byte tag, with the type in the high
 * nibble and 0xF in the low nibble, followed by a fixed-size value or a length-prefixed body;
 * multi-byte numbers are written through the tbxbo helpers and PutU64. Every writer appends
 * through Append to a growable buffer described by a pointer, a capacity and a length. Each reader
 * checks the tag at a cursor and that the item fits, copies the value out, and advances the cursor
 * only on success. ItemSize knows every item's size and backs the ARRAY and COMPLEX readers and
 * CheckComplex.
 */
#include "TBX_DS_Complex.h"

#include "TBX_SYS_ByteCursor.h"
#include "TBX_MEM_Manager.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned char Tag(int type) {
    // The type must fit in four bits; for example, type 3 gives tag 0x3F.
    return static_cast<unsigned char>((type << 4) | 0x0F);
}

// Writes the least significant byte first, the order GetU64 reads back.
void PutU64(unsigned char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

uint64_t GetU64(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// Bytes per element of an ARRAY, 0 for an element type outside 1-8.
int ElementSize(int type) {
    switch (type) {
    case TBX_D_DS_CPX_TYPE_CHAR:
    case TBX_D_DS_CPX_TYPE_BYTE:
    case TBX_D_DS_CPX_TYPE_BOOL:
        return 1;
    case TBX_D_DS_CPX_TYPE_SHORT:
    case TBX_D_DS_CPX_TYPE_USHORT:
        return 2;
    case TBX_D_DS_CPX_TYPE_INT:
    case TBX_D_DS_CPX_TYPE_UINT:
        return 4;
    case TBX_D_DS_CPX_TYPE_FLOAT:
        // FLOAT items hold a double, hence 8 bytes.
        return 8;
    default:
        return 0;
    }
}

// Appends the item head and its payload in one step: the capacity is made sufficient first
// (growing geometrically, so long records are not copied once per item), so a failure leaves
// the caller's buffer exactly as it was.
int Append(unsigned char** pp, int* cap, int* len, const unsigned char* head, int headLen, const void* data,
           int64_t dataLen) {
    if (pp == nullptr || cap == nullptr || len == nullptr || *len < 0 || dataLen < 0) {
        return 0;
    }
    // With a buffer, len must not exceed cap; without one, len must be 0.
    if (*pp != nullptr ? *len > *cap : *len != 0) {
        return 0;
    }
    // Computed in 64 bits so that len + head + data cannot overflow before the INT_MAX check.
    const int64_t need = static_cast<int64_t>(*len) + headLen + dataLen;
    if (need > INT_MAX) {
        return 0;
    }
    if (*pp == nullptr || *cap < need) {
        // A first allocation takes exactly need; later ones double. For example, cap 64, len 60
        // and a 9-byte FLOAT give need 69 and grown 128.
        int64_t grown = *pp == nullptr ? need : static_cast<int64_t>(*cap) * 2;
        if (grown < need) {
            grown = need;
        }
        // Clamping to INT_MAX still covers need, which was already checked to be at most INT_MAX.
        if (grown > INT_MAX) {
            grown = INT_MAX;
        }
        if (TBX_F_MEM_MG_ExpandDataBuf(pp, cap, *len, static_cast<int>(grown)) != 1) {
            return 0;
        }
    }
    memcpy(*pp + *len, head, static_cast<size_t>(headLen));
    if (dataLen > 0) {
        memcpy(*pp + *len + headLen, data, static_cast<size_t>(dataLen));
    }
    *len = static_cast<int>(need);
    return 1;
}

int AddString(unsigned char** pp, int* cap, int* len, const char* text, bool big) {
    // A null text is written as an empty string, one zero byte with n = 1.
    const char* s = text != nullptr ? text : "";
    const uint64_t n = static_cast<uint64_t>(strlen(s)) + 1; // with the terminating zero
    unsigned char head[5];
    int headLen;
    if (big) {
        if (n > UINT32_MAX) {
            return 0;
        }
        head[0] = Tag(TBX_D_DS_CPX_TYPE_STRING_BIG);
        tbxbo::Put32(head + 1, static_cast<uint32_t>(n));
        headLen = 5;
    } else {
        // The count includes the zero, so a small string holds at most 65534 characters.
        if (n > 65535) {
            return 0;
        }
        head[0] = Tag(TBX_D_DS_CPX_TYPE_STRING_SMALL);
        tbxbo::Put16(head + 1, static_cast<uint16_t>(n));
        headLen = 3;
    }
    // Big strings are also limited to INT_MAX because the record length is an int.
    if (n > static_cast<uint64_t>(INT_MAX)) {
        return 0;
    }
    return Append(pp, cap, len, head, headLen, s, static_cast<int64_t>(n));
}

// Common entry checks of the readers: the cursor lies inside the buffer and the tag matches.
// On success p points at the tag and avail holds the bytes from the tag to the end.
bool AtTag(const unsigned char* buf, int bufLen, const int* pos, unsigned char tag, const unsigned char** p,
           int64_t* avail) {
    // Rejects a null buffer or cursor, an empty buffer, and a cursor outside 0..bufLen-1.
    if (buf == nullptr || pos == nullptr || bufLen <= 0 || *pos < 0 || *pos >= bufLen) {
        return false;
    }
    if (buf[*pos] != tag) {
        return false;
    }
    *p = buf + *pos;
    *avail = static_cast<int64_t>(bufLen) - *pos;
    return true;
}

// Fixed-size items: the value bytes behind the tag, or null when the item is cut short.
const unsigned char* FixedItem(const unsigned char* buf, int bufLen, const int* pos, int type,
                               int valueSize) {
    const unsigned char* p = nullptr;
    int64_t avail = 0;
    // For example, an INT tag at position 10 of a 14-byte buffer leaves 4 bytes where 5 are
    // needed, so it fails.
    if (!AtTag(buf, bufLen, pos, Tag(type), &p, &avail) || avail < 1 + valueSize) {
        return nullptr;
    }
    return p + 1;
}

// A string item of either kind: where its bytes start, how many there are, and the size of
// the whole item. False when the tag is not a string tag or the item is cut short.
bool StringItem(const unsigned char* buf, int bufLen, const int* pos, const unsigned char** text, uint32_t* n,
                int64_t* itemSize) {
    const unsigned char* p = nullptr;
    int64_t avail = 0;
    int headLen = 0;
    // Tries the small tag first, then the big one; any other tag fails.
    if (AtTag(buf, bufLen, pos, Tag(TBX_D_DS_CPX_TYPE_STRING_SMALL), &p, &avail)) {
        headLen = 3;
        tbxbo::Reader r(p, static_cast<size_t>(avail));
        r.Skip(1);
        *n = r.U16();
        if (!r.Ok()) {
            return false;
        }
    } else if (AtTag(buf, bufLen, pos, Tag(TBX_D_DS_CPX_TYPE_STRING_BIG), &p, &avail)) {
        headLen = 5;
        tbxbo::Reader r(p, static_cast<size_t>(avail));
        r.Skip(1);
        *n = r.U32();
        if (!r.Ok()) {
            return false;
        }
    } else {
        return false;
    }
    // The declared length must fit in the bytes that follow the head.
    if (static_cast<int64_t>(*n) > avail - headLen) {
        return false;
    }
    *text = p + headLen;
    *itemSize = headLen + static_cast<int64_t>(*n);
    return true;
}

// Length of the text held by a string item: its bytes up to the terminating zero at the end,
// or all of them when the writer left the zero out.
uint32_t TextLength(const unsigned char* text, uint32_t n) {
    // Drops only one trailing zero: bytes "ab\0\0" with n = 4 give length 3.
    return (n > 0 && text[n - 1] == 0) ? n - 1 : n;
}

// Size of the item at p (avail bytes from p to the end), or -1 when it is not a valid item
// or does not fit.
int64_t ItemSize(const unsigned char* p, int64_t avail) {
    // A non-positive avail becomes an empty reader, so the tag read fails and -1 is returned.
    tbxbo::Reader r(p, avail > 0 ? static_cast<size_t>(avail) : 0);
    const uint8_t tag = r.U8();
    if (!r.Ok() || (tag & 0x0F) != 0x0F) {
        return -1;
    }
    const int type = tag >> 4;
    int64_t size;
    switch (type) {
    case TBX_D_DS_CPX_TYPE_NULL:
        size = 1;
        break;
    case TBX_D_DS_CPX_TYPE_CHAR:
    case TBX_D_DS_CPX_TYPE_BYTE:
    case TBX_D_DS_CPX_TYPE_BOOL:
        size = 2;
        break;
    case TBX_D_DS_CPX_TYPE_SHORT:
    case TBX_D_DS_CPX_TYPE_USHORT:
        size = 3;
        break;
    case TBX_D_DS_CPX_TYPE_INT:
    case TBX_D_DS_CPX_TYPE_UINT:
        size = 5;
        break;
    case TBX_D_DS_CPX_TYPE_FLOAT:
        size = 9;
        break;
    case TBX_D_DS_CPX_TYPE_STRING_SMALL: {
        const uint16_t n = r.U16();
        if (!r.Ok()) {
            return -1;
        }
        size = 3 + static_cast<int64_t>(n);
        break;
    }
    case TBX_D_DS_CPX_TYPE_STRING_BIG:
    case TBX_D_DS_CPX_TYPE_COMPLEX: {
        const uint32_t n = r.U32();
        if (!r.Ok()) {
            return -1;
        }
        size = 5 + static_cast<int64_t>(n);
        break;
    }
    case TBX_D_DS_CPX_TYPE_ARRAY: {
        // The element type, three bytes, the count.
        const uint8_t elemType = r.U8();
        r.Skip(3);
        const uint32_t count = r.U32();
        if (!r.Ok()) {
            return -1;
        }
        const int elem = ElementSize(elemType);
        if (elem == 0) {
            return -1;
        }
        // The product is taken in 64 bits; it reaches about 34 billion and would overflow an int.
        size = 9 + static_cast<int64_t>(count) * elem; // at most 9 + 8 x (2^32 - 1)
        break;
    }
    default:
        return -1;
    }
    // Every size is checked against the bytes left, so a length field pointing past the end yields
    // -1.
    return size <= avail ? size : -1;
}

} // namespace

// ---------------------------------------------------------------- writers

int TBX_F_DS_CPX_AddData_NULL(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen) {
    // For fixed-size types the head array is the whole item, so there is no payload.
    const unsigned char head[1] = {Tag(TBX_D_DS_CPX_TYPE_NULL)};
    return Append(io_ppBuf, io_piCap, io_piLen, head, 1, nullptr, 0);
}

int TBX_F_DS_CPX_AddData_CHAR(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen, char in_cValue) {
    const unsigned char head[2] = {Tag(TBX_D_DS_CPX_TYPE_CHAR), static_cast<unsigned char>(in_cValue)};
    return Append(io_ppBuf, io_piCap, io_piLen, head, 2, nullptr, 0);
}

int TBX_F_DS_CPX_AddData_BYTE(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen,
                              unsigned char in_ucValue) {
    const unsigned char head[2] = {Tag(TBX_D_DS_CPX_TYPE_BYTE), in_ucValue};
    return Append(io_ppBuf, io_piCap, io_piLen, head, 2, nullptr, 0);
}

int TBX_F_DS_CPX_AddData_BOOL(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen,
                              unsigned int in_uiValue) {
    const unsigned char head[2] = {Tag(TBX_D_DS_CPX_TYPE_BOOL),
                                   static_cast<unsigned char>(in_uiValue & 0xFF)};
    return Append(io_ppBuf, io_piCap, io_piLen, head, 2, nullptr, 0);
}

int TBX_F_DS_CPX_AddData_SHORT(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen, short in_sValue) {
    unsigned char head[3] = {Tag(TBX_D_DS_CPX_TYPE_SHORT)};
    // A negative short is stored as its 16-bit two's-complement pattern; the SHORT reader casts it
    // back.
    tbxbo::Put16(head + 1, static_cast<uint16_t>(in_sValue));
    return Append(io_ppBuf, io_piCap, io_piLen, head, 3, nullptr, 0);
}

int TBX_F_DS_CPX_AddData_USHORT(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen,
                                unsigned short in_usValue) {
    unsigned char head[3] = {Tag(TBX_D_DS_CPX_TYPE_USHORT)};
    tbxbo::Put16(head + 1, in_usValue);
    return Append(io_ppBuf, io_piCap, io_piLen, head, 3, nullptr, 0);
}

int TBX_F_DS_CPX_AddData_INT(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen, int in_iValue) {
    unsigned char head[5] = {Tag(TBX_D_DS_CPX_TYPE_INT)};
    tbxbo::Put32(head + 1, static_cast<uint32_t>(in_iValue));
    return Append(io_ppBuf, io_piCap, io_piLen, head, 5, nullptr, 0);
}

int TBX_F_DS_CPX_AddData_UINT(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen,
                              unsigned int in_uiValue) {
    unsigned char head[5] = {Tag(TBX_D_DS_CPX_TYPE_UINT)};
    tbxbo::Put32(head + 1, in_uiValue);
    return Append(io_ppBuf, io_piCap, io_piLen, head, 5, nullptr, 0);
}

int TBX_F_DS_CPX_AddData_FLOAT(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen, double in_dValue) {
    unsigned char head[9] = {Tag(TBX_D_DS_CPX_TYPE_FLOAT)};
    uint64_t bits = 0;
    static_assert(sizeof(bits) == sizeof(in_dValue));
    // Copies the double's bit pattern unchanged; the FLOAT reader reverses this with memcpy.
    memcpy(&bits, &in_dValue, sizeof(bits));
    PutU64(head + 1, bits);
    return Append(io_ppBuf, io_piCap, io_piLen, head, 9, nullptr, 0);
}

int TBX_F_DS_CPX_AddData_STRING_SMALL(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen,
                                      const char* in_sText) {
    return AddString(io_ppBuf, io_piCap, io_piLen, in_sText, false);
}

int TBX_F_DS_CPX_AddData_STRING_BIG(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen,
                                    const char* in_sText) {
    return AddString(io_ppBuf, io_piCap, io_piLen, in_sText, true);
}

int TBX_F_DS_CPX_AddData_ARRAY(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen, const void* in_pData,
                               int in_iDataLen, int in_iDataType, int in_iCount) {
    const int elem = ElementSize(in_iDataType);
    if (elem == 0 || in_iCount < 0 || in_iDataLen < 0) {
        return 0;
    }
    // The data length must equal count times element size. For example, 3 INTs need exactly 12
    // bytes and make a 21-byte item.
    if (static_cast<int64_t>(in_iCount) * elem != in_iDataLen) {
        return 0;
    }
    if (in_iDataLen > 0 && in_pData == nullptr) {
        return 0;
    }
    // Layout: tag, element type, three zero bytes, then the 32-bit count at offset 5.
    unsigned char head[9] = {Tag(TBX_D_DS_CPX_TYPE_ARRAY), static_cast<unsigned char>(in_iDataType), 0, 0, 0};
    tbxbo::Put32(head + 5, static_cast<uint32_t>(in_iCount));
    return Append(io_ppBuf, io_piCap, io_piLen, head, 9, in_pData, in_iDataLen);
}

int TBX_F_DS_CPX_AddData_COMPLEX(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen, const void* in_pData,
                                 int in_iDataLen) {
    // A null pointer or a negative length writes an empty COMPLEX whose length field is 0.
    const int n = (in_pData == nullptr || in_iDataLen < 0) ? 0 : in_iDataLen;
    unsigned char head[5] = {Tag(TBX_D_DS_CPX_TYPE_COMPLEX)};
    tbxbo::Put32(head + 1, static_cast<uint32_t>(n));
    return Append(io_ppBuf, io_piCap, io_piLen, head, 5, in_pData, n);
}

// Sets the length field of the COMPLEX head at in_pItem to in_iTotalLen minus its 5 head bytes.
// For example, a head followed by two INT items totals 15 and stores 10.
int TBX_F_DS_CPX_ModifyComplexDataLen(unsigned char* in_pItem, int in_iTotalLen) {
    if (in_pItem == nullptr || in_iTotalLen < 5 || in_pItem[0] != Tag(TBX_D_DS_CPX_TYPE_COMPLEX)) {
        return 0;
    }
    tbxbo::Put32(in_pItem + 1, static_cast<uint32_t>(in_iTotalLen - 5));
    return 1;
}

// ---------------------------------------------------------------- readers

int TBX_F_DS_CPX_GetNextData_NULL(const unsigned char* in_pBuf, int in_iBufLen, int* io_piPos) {
    if (FixedItem(in_pBuf, in_iBufLen, io_piPos, TBX_D_DS_CPX_TYPE_NULL, 0) == nullptr) {
        return 0;
    }
    *io_piPos += 1;
    return 1;
}

int TBX_F_DS_CPX_GetNextData_CHAR(const unsigned char* in_pBuf, int in_iBufLen, int* io_piPos,
                                  char* out_pcValue) {
    const unsigned char* v = FixedItem(in_pBuf, in_iBufLen, io_piPos, TBX_D_DS_CPX_TYPE_CHAR, 1);
    // A null output pointer fails in the same way, without moving the cursor.
    if (v == nullptr || out_pcValue == nullptr) {
        return 0;
    }
    *out_pcValue = static_cast<char>(v[0]);
    *io_piPos += 2;
    return 1;
}

int TBX_F_DS_CPX_GetNextData_BYTE(const unsigned char* in_pBuf, int in_iBufLen, int* io_piPos,
                                  unsigned char* out_pucValue) {
    const unsigned char* v = FixedItem(in_pBuf, in_iBufLen, io_piPos, TBX_D_DS_CPX_TYPE_BYTE, 1);
    if (v == nullptr || out_pucValue == nullptr) {
        return 0;
    }
    *out_pucValue = v[0];
    *io_piPos += 2;
    return 1;
}

int TBX_F_DS_CPX_GetNextData_BOOL(const unsigned char* in_pBuf, int in_iBufLen, int* io_piPos,
                                  unsigned int* out_puiValue) {
    const unsigned char* v = FixedItem(in_pBuf, in_iBufLen, io_piPos, TBX_D_DS_CPX_TYPE_BOOL, 1);
    if (v == nullptr || out_puiValue == nullptr) {
        return 0;
    }
    *out_puiValue = v[0];
    *io_piPos += 2;
    return 1;
}

int TBX_F_DS_CPX_GetNextData_SHORT(const unsigned char* in_pBuf, int in_iBufLen, int* io_piPos,
                                   short* out_psValue) {
    const unsigned char* v = FixedItem(in_pBuf, in_iBufLen, io_piPos, TBX_D_DS_CPX_TYPE_SHORT, 2);
    if (v == nullptr || out_psValue == nullptr) {
        return 0;
    }
    *out_psValue = static_cast<short>(tbxbo::Get16(v));
    *io_piPos += 3;
    return 1;
}

int TBX_F_DS_CPX_GetNextData_USHORT(const unsigned char* in_pBuf, int in_iBufLen, int* io_piPos,
                                    unsigned short* out_pusValue) {
    const unsigned char* v = FixedItem(in_pBuf, in_iBufLen, io_piPos, TBX_D_DS_CPX_TYPE_USHORT, 2);
    if (v == nullptr || out_pusValue == nullptr) {
        return 0;
    }
    *out_pusValue = tbxbo::Get16(v);
    *io_piPos += 3;
    return 1;
}

int TBX_F_DS_CPX_GetNextData_INT(const unsigned char* in_pBuf, int in_iBufLen, int* io_piPos,
                                 int* out_piValue) {
    const unsigned char* v = FixedItem(in_pBuf, in_iBufLen, io_piPos, TBX_D_DS_CPX_TYPE_INT, 4);
    if (v == nullptr || out_piValue == nullptr) {
        return 0;
    }
    *out_piValue = static_cast<int>(tbxbo::Get32(v));
    *io_piPos += 5;
    return 1;
}

int TBX_F_DS_CPX_GetNextData_UINT(const unsigned char* in_pBuf, int in_iBufLen, int* io_piPos,
                                  unsigned int* out_puiValue) {
    const unsigned char* v = FixedItem(in_pBuf, in_iBufLen, io_piPos, TBX_D_DS_CPX_TYPE_UINT, 4);
    if (v == nullptr || out_puiValue == nullptr) {
        return 0;
    }
    *out_puiValue = tbxbo::Get32(v);
    *io_piPos += 5;
    return 1;
}

int TBX_F_DS_CPX_GetNextData_FLOAT(const unsigned char* in_pBuf, int in_iBufLen, int* io_piPos,
                                   double* out_pdValue) {
    const unsigned char* v = FixedItem(in_pBuf, in_iBufLen, io_piPos, TBX_D_DS_CPX_TYPE_FLOAT, 8);
    if (v == nullptr || out_pdValue == nullptr) {
        return 0;
    }
    const uint64_t bits = GetU64(v);
    memcpy(out_pdValue, &bits, sizeof(bits));
    *io_piPos += 9;
    return 1;
}

int TBX_F_DS_CPX_GetNextData_STRING(const unsigned char* in_pBuf, int in_iBufLen, int* io_piPos,
                                    unsigned char** io_ppStrBuf, int* io_piStrBufCap) {
    const unsigned char* text = nullptr;
    uint32_t n = 0;
    int64_t itemSize = 0;
    if (io_ppStrBuf == nullptr || io_piStrBufCap == nullptr ||
        !StringItem(in_pBuf, in_iBufLen, io_piPos, &text, &n, &itemSize)) {
        return 0;
    }
    // For example, a small item holding "ab\0" has n = 3, textLen 2 and need 3, and the cursor
    // advances by 6.
    const uint32_t textLen = TextLength(text, n);
    const int need = static_cast<int>(textLen) + 1; // textLen < bufLen <= INT_MAX
    if (*io_ppStrBuf == nullptr || *io_piStrBufCap < need) {
        // The string buffer is replaced only when it is absent or smaller than need; otherwise it
        // is reused.
        if (TBX_F_MEM_MG_AllocDataBuf(io_ppStrBuf, io_piStrBufCap, need) != 1) {
            return 0;
        }
    }
    memcpy(*io_ppStrBuf, text, textLen);
    (*io_ppStrBuf)[textLen] = 0;
    *io_piPos += static_cast<int>(itemSize);
    return 1;
}

int TBX_F_DS_CPX_GetNextData_PB_STRING(const unsigned char* in_pBuf, int in_iBufLen, int* io_piPos,
                                       char* out_sStrBuf, int in_iStrBufSize) {
    const unsigned char* text = nullptr;
    uint32_t n = 0;
    int64_t itemSize = 0;
    if (out_sStrBuf == nullptr || in_iStrBufSize < 1 ||
        !StringItem(in_pBuf, in_iBufLen, io_piPos, &text, &n, &itemSize)) {
        return 0;
    }
    // Truncates to fit: a 4-byte buffer receives "hel" from "hello", plus the zero.
    uint32_t copy = TextLength(text, n);
    if (copy > static_cast<uint32_t>(in_iStrBufSize - 1)) {
        copy = static_cast<uint32_t>(in_iStrBufSize - 1);
    }
    memcpy(out_sStrBuf, text, copy);
    out_sStrBuf[copy] = 0;
    *io_piPos += static_cast<int>(itemSize);
    return 1;
}

int TBX_F_DS_CPX_GetNextData_ARRAY(const unsigned char* in_pBuf, int in_iBufLen, int* io_piPos,
                                   int* out_piDataType, int* out_piCount, unsigned char** io_ppDataBuf,
                                   int* io_piDataBufCap) {
    const unsigned char* p = nullptr;
    int64_t avail = 0;
    if (out_piDataType == nullptr || out_piCount == nullptr || io_ppDataBuf == nullptr ||
        io_piDataBufCap == nullptr ||
        !AtTag(in_pBuf, in_iBufLen, io_piPos, Tag(TBX_D_DS_CPX_TYPE_ARRAY), &p, &avail)) {
        return 0;
    }
    const int64_t size = ItemSize(p, avail); // checks the element type and that the data fits
    if (size < 0) {
        return 0;
    }
    tbxbo::Reader r(p, static_cast<size_t>(size)); // the whole item, as ItemSize found it
    r.Skip(1);
    const int type = r.U8();
    r.Skip(3);
    const uint32_t count = r.U32();
    const int64_t dataLen = size - 9; // below in_iBufLen, so it fits an int
    // The count is returned as an int, so counts above INT_MAX are rejected.
    if (count > static_cast<uint32_t>(INT_MAX)) {
        return 0;
    }
    // A zero count leaves the data buffer untouched and allocates nothing.
    if (dataLen > 0) {
        if (*io_ppDataBuf == nullptr || *io_piDataBufCap < dataLen) {
            if (TBX_F_MEM_MG_AllocDataBuf(io_ppDataBuf, io_piDataBufCap, static_cast<int>(dataLen)) != 1) {
                return 0;
            }
        }
        memcpy(*io_ppDataBuf, p + 9, static_cast<size_t>(dataLen));
    }
    *out_piDataType = type;
    *out_piCount = static_cast<int>(count);
    *io_piPos += static_cast<int>(size);
    return 1;
}

// Moves only past the 5-byte head, so the next reads land on the first inner item. ItemSize has
// already confirmed that the declared contents lie within the buffer.
int TBX_F_DS_CPX_GetNextData_COMPLEX(const unsigned char* in_pBuf, int in_iBufLen, int* io_piPos) {
    const unsigned char* p = nullptr;
    int64_t avail = 0;
    if (!AtTag(in_pBuf, in_iBufLen, io_piPos, Tag(TBX_D_DS_CPX_TYPE_COMPLEX), &p, &avail)) {
        return 0;
    }
    if (ItemSize(p, avail) < 0) {
        return 0;
    }
    *io_piPos += 5;
    return 1;
}

// Walks the record item by item from offset 0. A COMPLEX is stepped over as a whole, without
// looking at the items inside it. It returns 1 for an empty buffer, and 0 as soon as an item is
// unknown or runs past the end.
int TBX_F_DS_CPX_CheckComplex(const unsigned char* in_pBuf, int in_iBufLen) {
    if (in_pBuf == nullptr || in_iBufLen < 0) {
        return 0;
    }
    int64_t pos = 0;
    while (pos < in_iBufLen) {
        const int64_t size = ItemSize(in_pBuf + pos, in_iBufLen - pos);
        if (size < 0) {
            return 0;
        }
        pos += size;
    }
    return 1;
}

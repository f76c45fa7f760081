/*
 * Converts protocol order bodies and search-result records between their C structures and their
 * byte form. ReadImpl, WriteImpl, WriteReplyImpl and SizeImpl interpret a Layout.
 * TBX_PVM_OB_DEFINE_CODEC gives every listed body type its own Read, Write, WriteReplyFields and
 * GetSize overloads, which reach the layout through LayoutOf by the pointer's type. kCodes ties
 * order codes to the same layouts, so a body can be checked, measured or scanned for reply bytes
 * knowing only its code. Bodies with a data tail are read without copying: the structure's data
 * pointer is set into the caller's buffer, which must outlive it.
 */
#include "TBX_PVM_OrderBody.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <type_traits>

// Every body is described once, field by field: where it lies in the byte form, what kind
// of value it is, where it lies in the structure and whether a module fills it when it
// answers in place. One reader, one writer and one reply writer walk these descriptions,
// so a layout is stated in exactly one place.

namespace {

// Chooses how GetField and PutField convert a field and, through WireSize and MemSize, how far
// each array element steps; kStr and kBytes are copied as one block of count bytes, the other
// kinds loop count times.
enum FieldKind : uint8_t {
    kU32,       // 32-bit word (signed or unsigned)
    kU16,       // 16-bit word
    kStr,       // zero-terminated text in a fixed field of `count` bytes
    kBytes,     // `count` raw bytes
    kTime,      // _TBX_S_TD_DATE_TIME, 12 bytes
    kFrameHead, // _TBX_S_MON_MEDIA_FRAME_HEAD, 60 bytes
    kLevel,     // _TBX_S_MPI_MON_VIDEO_CODEC_LEVEL, 28 bytes
};

// FLD fills mem from offsetof, so it follows the structure's real layout, while wire is written by
// hand and must match the byte form. Only WriteReplyImpl and TBX_F_PVM_OB_IsReplyByte look at
// reply.
struct Field {
    uint16_t wire; // body offset
    FieldKind kind;
    uint16_t count; // bytes for kStr / kBytes, elements otherwise
    uint16_t mem;   // offset inside the structure
    bool reply;     // filled by the module in an in-place answer
};

// With kTailRest any word at `word` is only recorded and the data is whatever follows the fixed
// part; with kTailWord the word decides the length, and a word that is negative or larger than
// what follows rejects the body.
enum TailKind : uint8_t {
    kTailNone,
    kTailRest, // data runs from the end of the layout to the end of the body
    kTailWord, // data of the length the word at `word` gives, which must have arrived
};

// Bytes of the fixed part that no field covers are zeroed on writing and skipped on reading, so
// len may exceed the fields' reach, as in the 136-byte public-address body with its single field.
struct Layout {
    int len; // fixed layout in bytes (the data of a tail not counted)
    const Field* fields;
    int fieldNum;
    TailKind tail;
    int word;      // body offset of the data length word (tails), else -1
    int memStated; // structure offset of the word as read (kTailRest), else -1
    // DataPtr and DataLen are reached only when tail is not kTailNone, so the -1 that fixed
    // layouts carry here is never used as an offset.
    int memData;   // structure offsets of the data pointer and length (tails)
    int memLen;
};

// Bytes one element takes in the byte form. It is kept apart from MemSize, which uses sizeof, so
// an array of records steps by the byte-form size on the wire and by the structure size in memory.
int WireSize(FieldKind k) {
    switch (k) {
    case kU32:
        return 4;
    case kU16:
        return 2;
    case kTime:
        return TBX_D_PVM_DATE_TIME_SIZE;
    case kFrameHead:
        return TBX_D_MON_MEDIA_FRAME_HEAD_SIZE;
    case kLevel:
        return TBX_D_PVM_VIDEO_CODEC_LEVEL_SIZE;
    case kStr:
    case kBytes:
        return 1;
    }
    // Reached only for a value outside the enum.
    return 0;
}

// Step between array elements in the structure. kU32 and kU16 assume 4- and 2-byte members,
// because PutField and GetField copy exactly that many bytes.
size_t MemSize(FieldKind k) {
    switch (k) {
    case kU32:
        return 4;
    case kU16:
        return 2;
    case kTime:
        return sizeof(_TBX_S_TD_DATE_TIME);
    case kFrameHead:
        return sizeof(_TBX_S_MON_MEDIA_FRAME_HEAD);
    case kLevel:
        return sizeof(_TBX_S_MPI_MON_VIDEO_CODEC_LEVEL);
    case kStr:
    case kBytes:
        return 1;
    }
    return 0;
}

// Used only by TBX_F_PVM_OB_IsReplyByte; e.g. the com-open kU32 field of count 6 covers 6 × 4 = 24
// bytes, from 4 to 27, while a kStr of count 32 covers 32.
int FieldWireLen(const Field& f) {
    return (f.kind == kStr || f.kind == kBytes) ? f.count : WireSize(f.kind) * f.count;
}

// The date-time record is reached through structured bindings so that this code does not
// depend on the member names of the runtime's definition.
void PutTime(unsigned char* p, const _TBX_S_TD_DATE_TIME& t) {
    // The binding needs exactly seven members in this order, or it fails to compile. Year and
    // month become 16-bit words at 0 and 2, day to second one byte each at 4 to 7, and the last
    // member a 32-bit word at 8, which makes the 12 bytes.
    const auto& [year, month, day, hour, minute, second, reserved] = t;
    TBX_F_PVM_MSG_SetU16(p, static_cast<uint16_t>(year));
    TBX_F_PVM_MSG_SetU16(p + 2, static_cast<uint16_t>(month));
    p[4] = static_cast<unsigned char>(day);
    p[5] = static_cast<unsigned char>(hour);
    p[6] = static_cast<unsigned char>(minute);
    p[7] = static_cast<unsigned char>(second);
    TBX_F_PVM_MSG_SetU32(p + 8, static_cast<uint32_t>(reserved));
}

// Converts the wire value to whatever type the bound member has, since the bindings hide the
// member types; a narrower member keeps the value the usual integer conversion gives.
template <class M> void Assign(M& member, uint32_t v) {
    member = static_cast<std::remove_reference_t<M>>(v);
}

// Reverse of PutTime over the same 12 bytes and member order.
void GetTime(const unsigned char* p, _TBX_S_TD_DATE_TIME& t) {
    auto& [year, month, day, hour, minute, second, reserved] = t;
    Assign(year, TBX_F_PVM_MSG_GetU16(p));
    Assign(month, TBX_F_PVM_MSG_GetU16(p + 2));
    Assign(day, p[4]);
    Assign(hour, p[5]);
    Assign(minute, p[6]);
    Assign(second, p[7]);
    Assign(reserved, TBX_F_PVM_MSG_GetU32(p + 8));
}

// Copies at most size - 1 characters and zero-fills the rest of the field, so the field always
// ends in a zero and carries no leftover bytes; e.g. "abc" into a 32-byte field gives 3 characters
// and 29 zeros, and a longer text is cut.
void PutText(unsigned char* p, const char* s, int size) {
    size_t n = strnlen(s, static_cast<size_t>(size - 1));
    memcpy(p, s, n);
    memset(p + n, 0, static_cast<size_t>(size) - n);
}

// strnlen stops at size - 1, so a field that arrives with no zero in it still gives a terminated
// text of size - 1 characters, and reading never runs past the field.
void GetText(const unsigned char* p, char* s, int size) {
    size_t n = strnlen(reinterpret_cast<const char*>(p), static_cast<size_t>(size - 1));
    memcpy(s, p, n);
    memset(s + n, 0, static_cast<size_t>(size) - n);
}

// 28 bytes: the name in a 16-byte text field, the signed first parameter as a 32-bit word at 16,
// then four 16-bit words at 20, 22, 24 and 26.
void PutLevel(unsigned char* p, const _TBX_S_MPI_MON_VIDEO_CODEC_LEVEL& l) {
    PutText(p, l.sLevelName, 16);
    TBX_F_PVM_MSG_SetU32(p + 16, static_cast<uint32_t>(l.iParam1));
    TBX_F_PVM_MSG_SetU16(p + 20, l.usParam2);
    TBX_F_PVM_MSG_SetU16(p + 22, l.usParam3);
    TBX_F_PVM_MSG_SetU16(p + 24, l.usParam4);
    TBX_F_PVM_MSG_SetU16(p + 26, l.usParam5);
}

// Reverse of PutLevel; iParam1 is read as a signed word.
void GetLevel(const unsigned char* p, _TBX_S_MPI_MON_VIDEO_CODEC_LEVEL& l) {
    GetText(p, l.sLevelName, 16);
    l.iParam1 = TBX_F_PVM_MSG_GetS32(p + 16);
    l.usParam2 = TBX_F_PVM_MSG_GetU16(p + 20);
    l.usParam3 = TBX_F_PVM_MSG_GetU16(p + 22);
    l.usParam4 = TBX_F_PVM_MSG_GetU16(p + 24);
    l.usParam5 = TBX_F_PVM_MSG_GetU16(p + 26);
}

// Reads from the structure at f.mem and writes into the byte form at f.wire; both offsets are
// relative to the starts passed in.
void PutField(const Field& f, const unsigned char* mem, unsigned char* wire) {
    const unsigned char* m = mem + f.mem;
    unsigned char* w = wire + f.wire;
    if (f.kind == kStr) {
        PutText(w, reinterpret_cast<const char*>(m), f.count);
        return;
    }
    if (f.kind == kBytes) {
        memcpy(w, m, f.count);
        return;
    }
    // Array fields advance by MemSize in the structure and by WireSize in the bytes; for a level
    // array that is sizeof the structure in memory but 28 bytes on the wire.
    for (int i = 0; i < f.count; ++i, m += MemSize(f.kind), w += WireSize(f.kind)) {
        switch (f.kind) {
        case kU32: {
            // Copied through a local so the member needs no particular alignment, and signed and
            // unsigned members are handled alike.
            uint32_t v;
            memcpy(&v, m, 4);
            TBX_F_PVM_MSG_SetU32(w, v);
            break;
        }
        case kU16: {
            uint16_t v;
            memcpy(&v, m, 2);
            TBX_F_PVM_MSG_SetU16(w, v);
            break;
        }
        case kTime:
            PutTime(w, *reinterpret_cast<const _TBX_S_TD_DATE_TIME*>(m));
            break;
        case kFrameHead:
            // The writer's result is not checked; the layout has already reserved
            // TBX_D_MON_MEDIA_FRAME_HEAD_SIZE bytes at this position.
            TBX_F_MON_MEDIA_FRAME_HEAD_Write(reinterpret_cast<const _TBX_S_MON_MEDIA_FRAME_HEAD*>(m), w,
                                             TBX_D_MON_MEDIA_FRAME_HEAD_SIZE);
            break;
        case kLevel:
            PutLevel(w, *reinterpret_cast<const _TBX_S_MPI_MON_VIDEO_CODEC_LEVEL*>(m));
            break;
        default:
            break;
        }
    }
}

// Reverse of PutField. It writes through byte offsets, so only the members that the layout's
// fields name change.
void GetField(const Field& f, const unsigned char* wire, unsigned char* mem) {
    unsigned char* m = mem + f.mem;
    const unsigned char* w = wire + f.wire;
    if (f.kind == kStr) {
        GetText(w, reinterpret_cast<char*>(m), f.count);
        return;
    }
    if (f.kind == kBytes) {
        memcpy(m, w, f.count);
        return;
    }
    for (int i = 0; i < f.count; ++i, m += MemSize(f.kind), w += WireSize(f.kind)) {
        switch (f.kind) {
        case kU32: {
            uint32_t v = TBX_F_PVM_MSG_GetU32(w);
            memcpy(m, &v, 4);
            break;
        }
        case kU16: {
            uint16_t v = TBX_F_PVM_MSG_GetU16(w);
            memcpy(m, &v, 2);
            break;
        }
        case kTime:
            GetTime(w, *reinterpret_cast<_TBX_S_TD_DATE_TIME*>(m));
            break;
        case kFrameHead:
            TBX_F_MON_MEDIA_FRAME_HEAD_Read(w, TBX_D_MON_MEDIA_FRAME_HEAD_SIZE,
                                            reinterpret_cast<_TBX_S_MON_MEDIA_FRAME_HEAD*>(m));
            break;
        case kLevel:
            GetLevel(w, *reinterpret_cast<_TBX_S_MPI_MON_VIDEO_CODEC_LEVEL*>(m));
            break;
        default:
            break;
        }
    }
}

// Reference to the tail's data pointer, located by the pData offset that LAYOUT_TAIL records, so
// one routine serves every tail body.
const unsigned char*& DataPtr(const Layout& l, unsigned char* mem) {
    return *reinterpret_cast<const unsigned char**>(mem + l.memData);
}
// Reference to the tail's data length, located by the recorded iDataLen offset.
int32_t& DataLen(const Layout& l, unsigned char* mem) {
    return *reinterpret_cast<int32_t*>(mem + l.memLen);
}

// Bytes the body needs: the fixed length, plus the data length for tail bodies. Returns 0 for a
// null body, a negative length, a positive length with a null pointer, or a total above
// 0x7FFFFFFF. A zero length with a null pointer is accepted. E.g. a set-config body with iDataLen
// 100 needs 12 + 100 = 112 bytes.
int SizeImpl(const Layout& l, const void* in) {
    if (in == nullptr) {
        return 0;
    }
    if (l.tail == kTailNone) {
        return l.len;
    }
    // DataLen and DataPtr take a writable pointer; nothing is written through it here.
    auto* mem = const_cast<unsigned char*>(static_cast<const unsigned char*>(in));
    int32_t n = DataLen(l, mem);
    if (n < 0 || (n > 0 && DataPtr(l, mem) == nullptr) || n > 0x7FFFFFFF - l.len) {
        return 0;
    }
    return l.len + n;
}

// Returns 1, or 0 with out untouched. It fails when the body is shorter than the fixed part or a
// kTailWord length is out of range; every check comes before the first field is written.
int ReadImpl(const Layout& l, const unsigned char* body, int len, void* out) {
    if (body == nullptr || out == nullptr || len < l.len) {
        return 0;
    }
    auto* mem = static_cast<unsigned char*>(out);
    // The tail is not copied: pData is later set to this point inside body, so body must stay
    // alive and unchanged while the structure is used.
    const unsigned char* data = body + l.len;
    int32_t n = len - l.len;
    if (l.tail == kTailWord) {
        // E.g. a 112-byte set-config body leaves n = 100 after its 12 fixed bytes. A word of 100
        // or less becomes the data length, and any bytes beyond it are ignored; a word of 101
        // rejects the body.
        int32_t stated = TBX_F_PVM_MSG_GetS32(body + l.word);
        if (stated < 0 || stated > n) {
            return 0;
        }
        n = stated;
    }
    for (int i = 0; i < l.fieldNum; ++i) {
        GetField(l.fields[i], body, mem);
    }
    if (l.tail != kTailNone) {
        // For kTailRest bodies with a length word, the word is stored as it arrived and is not
        // checked; the data length stays everything after the fixed part.
        if (l.memStated >= 0) {
            uint32_t stated = TBX_F_PVM_MSG_GetU32(body + l.word);
            memcpy(mem + l.memStated, &stated, 4);
        }
        DataPtr(l, mem) = data;
        DataLen(l, mem) = n;
    }
    return 1;
}

// Returns SizeImpl's byte count. It returns 0 when the body is invalid, out is null or cap is
// smaller than the size; nothing is written then.
int WriteImpl(const Layout& l, const void* in, unsigned char* out, int cap) {
    int size = SizeImpl(l, in);
    if (size <= 0 || out == nullptr || cap < size) {
        return 0;
    }
    const auto* mem = static_cast<const unsigned char*>(in);
    // Zeroing the fixed part first leaves bytes no field covers as zero, e.g. all of the 780-byte
    // snapshot body beyond its first 12 bytes.
    memset(out, 0, static_cast<size_t>(l.len));
    for (int i = 0; i < l.fieldNum; ++i) {
        PutField(l.fields[i], mem, out);
    }
    if (l.tail != kTailNone) {
        auto* m = const_cast<unsigned char*>(mem);
        int32_t n = DataLen(l, m);
        // The word gets the actual data length, not a stated value kept by an earlier read, so a
        // body that is read and written again carries a length word that matches its data.
        if (l.word >= 0) {
            TBX_F_PVM_MSG_SetU32(out + l.word, static_cast<uint32_t>(n));
        }
        if (n > 0) {
            // memmove keeps the copy correct when the data overlaps out, as it does when a body
            // read from a buffer is written back into that same buffer.
            memmove(out + l.len, DataPtr(l, m), static_cast<size_t>(n));
        }
    }
    return size;
}

// Overwrites only the fields marked reply in a body that is already in place, keeping every other
// byte, tail data included; the body needs only the fixed length. E.g. for query-conn-mode only
// bytes 4 to 7 change.
int WriteReplyImpl(const Layout& l, const void* in, unsigned char* body, int len) {
    if (in == nullptr || body == nullptr || len < l.len) {
        return 0;
    }
    const auto* mem = static_cast<const unsigned char*>(in);
    for (int i = 0; i < l.fieldNum; ++i) {
        if (l.fields[i].reply) {
            PutField(l.fields[i], mem, body);
        }
    }
    return 1;
}

// Structure offsets are stored in 16 bits, so a member must lie less than 65536 bytes into its
// structure.
#define FLD(T, wire, kind, count, member, reply)                                                             \
    Field {                                                                                                  \
        wire, kind, count, static_cast<uint16_t>(offsetof(T, member)), reply                                 \
    }
// Every body layout below starts with this: the camera connection id as a 32-bit word at offset 0,
// never a reply field.
#define ID(T) FLD(T, 0, kU32, 1, dwCameraConnId, false)
// std::size counts the fields, so adding a field to an array needs no other change; the four -1
// values mark a layout without a tail.
#define LAYOUT(name, len, fields)                                                                            \
    const Layout name = {len, fields, static_cast<int>(std::size(fields)), kTailNone, -1, -1, -1, -1}
// T must have members pData and iDataLen; stated is the structure offset that receives the length
// word as read, or -1.
#define LAYOUT_TAIL(name, T, len, fields, tail, word, stated)                                                \
    const Layout name = {                                                                                    \
        len,  fields, static_cast<int>(std::size(fields)),  tail,                                            \
        word, stated, static_cast<int>(offsetof(T, pData)), static_cast<int>(offsetof(T, iDataLen))}
// A body's layout, and the overload by which the codec of body type T finds it.
#define BODY_OF(T, name)                                                                                     \
    const Layout& LayoutOf(const T*) {                                                                       \
        return name;                                                                                         \
    }                                                                                                        \
    static_assert(true)
// Defines a layout and its LayoutOf overload together. BODY_OF ends in static_assert(true) so each
// use can end with a semicolon at namespace scope.
#define BODY_LAYOUT(T, name, len, fields)                                                                    \
    LAYOUT(name, len, fields);                                                                               \
    BODY_OF(T, name)
#define BODY_LAYOUT_TAIL(T, name, len, fields, tail, word, stated)                                           \
    LAYOUT_TAIL(name, T, len, fields, tail, word, stated);                                                   \
    BODY_OF(T, name)

using CC = _TBX_S_PVM_OB_CAMERA_CONNECT;
// Offsets follow from the field sizes: 4 + 512 + 32 + 32 + 4 + 4 + 1024 + 4 = 1616, the layout
// length.
const Field kCameraConnect[] = {
    ID(CC),
    FLD(CC, 4, kStr, 512, sConnParam, false),
    FLD(CC, 516, kStr, 32, sVendorClientFlag1, false),
    FLD(CC, 548, kStr, 32, sVendorClientFlag2, false),
    FLD(CC, 580, kU32, 1, iClientFlag, false),
    FLD(CC, 584, kU32, 1, iRealMediaTransMode, false),
    FLD(CC, 588, kStr, 1024, sVendorClientFlag3, false),
    FLD(CC, 1612, kU32, 1, iVendorClientNum, false),
};
BODY_LAYOUT(CC, kLayoutCameraConnect, 1616, kCameraConnect);

using CI = _TBX_S_PVM_OB_CAMERA_ID;
// The id-only layout, shared in kCodes by every order code whose body carries nothing else.
const Field kCameraId[] = {ID(CI)};
BODY_LAYOUT(CI, kLayoutCameraId, 4, kCameraId);

using STM = _TBX_S_PVM_OB_SWITCH_TRANS_MODE;
const Field kSwitchTransMode[] = {ID(STM), FLD(STM, 4, kU32, 1, iTransMode, false)};
BODY_LAYOUT(STM, kLayoutSwitchTransMode, 8, kSwitchTransMode);

using QCM = _TBX_S_PVM_OB_QUERY_CONN_MODE;
// iConnMode is a reply field, so an answer in place writes it back over bytes 4 to 7 of the
// request.
const Field kQueryConnMode[] = {ID(QCM), FLD(QCM, 4, kU32, 1, iConnMode, true)};
BODY_LAYOUT(QCM, kLayoutQueryConnMode, 8, kQueryConnMode);

using OR = _TBX_S_PVM_OB_OPEN_REALPLAY;
const Field kOpenRealplay[] = {ID(OR), FLD(OR, 4, kU32, 1, iStreamNo, false),
                               FLD(OR, 8, kU32, 1, iReserved, false)};
BODY_LAYOUT(OR, kLayoutOpenRealplay, 12, kOpenRealplay);

using PT = _TBX_S_PVM_OB_PTZ;
const Field kPtz[] = {ID(PT), FLD(PT, 4, kU32, 1, iPtzCmd, false), FLD(PT, 8, kU32, 1, dwParam1, false),
                      FLD(PT, 12, kU32, 1, dwParam2, false), FLD(PT, 16, kU32, 1, dwParam3, false)};
BODY_LAYOUT(PT, kLayoutPtz, 20, kPtz);

using SC = _TBX_S_PVM_OB_SWITCH_CHANNEL;
// Two 16-bit words at 4 and 6, both reply fields, fill the 8 bytes.
const Field kSwitchChannel[] = {ID(SC), FLD(SC, 4, kU16, 1, usChannel, true),
                                FLD(SC, 6, kU16, 1, usStreamNo, true)};
BODY_LAYOUT(SC, kLayoutSwitchChannel, 8, kSwitchChannel);

using QCS = _TBX_S_PVM_OB_QUERY_CUR_CHSTREAMNO;
const Field kQueryCurChStreamNo[] = {ID(QCS), FLD(QCS, 4, kU16, 1, usChannel, true),
                                     FLD(QCS, 6, kU16, 1, usStreamNo, true)};
BODY_LAYOUT(QCS, kLayoutQueryCurChStreamNo, 8, kQueryCurChStreamNo);

using GVC = _TBX_S_PVM_OB_GET_VIDEO_QUALITY_CAP;
// 232 bytes: the id and the level count take 8, and the 224 that remain hold the level array at 28
// bytes a level, room for eight.
const Field kGetVideoQualityCap[] = {
    ID(GVC), FLD(GVC, 4, kU32, 1, tLevelList.iLevelNum, true),
    FLD(GVC, 8, kLevel, TBX_D_PVM_VIDEO_CODEC_LEVEL_NUM, tLevelList.tLevel, true)};
BODY_LAYOUT(GVC, kLayoutGetVideoQualityCap, 232, kGetVideoQualityCap);

using GVL = _TBX_S_PVM_OB_GET_VIDEO_QUALITY_LEVEL;
const Field kGetVideoQualityLevel[] = {ID(GVL), FLD(GVL, 4, kU32, 1, iLevel, true)};
BODY_LAYOUT(GVL, kLayoutGetVideoQualityLevel, 8, kGetVideoQualityLevel);

using SVL = _TBX_S_PVM_OB_SET_VIDEO_QUALITY_LEVEL;
const Field kSetVideoQualityLevel[] = {ID(SVL), FLD(SVL, 4, kU32, 1, iLevel, false)};
BODY_LAYOUT(SVL, kLayoutSetVideoQualityLevel, 8, kSetVideoQualityLevel);

using QR = _TBX_S_PVM_OB_QUERY_RECFILE;
// The two 12-byte times occupy 4 to 27. iFileNum, the last word of the 36 bytes, is the only field
// the module fills.
const Field kQueryRecFile[] = {
    ID(QR), FLD(QR, 4, kTime, 1, tStartTime, false), FLD(QR, 16, kTime, 1, tEndTime, false),
    FLD(QR, 28, kU32, 1, dwFileTypeMask, false), FLD(QR, 32, kU32, 1, iFileNum, true)};
BODY_LAYOUT(QR, kLayoutQueryRecFile, 36, kQueryRecFile);

using NQ = _TBX_S_PVM_OB_NSP_QUERY_FILE;
// Also used for ORDER_NSP_QUERY_FILE_RANGE in kCodes. The four query words occupy 4 to 19 and the
// 16 caller bytes 20 to 35; iFileNum at 64 is the only reply field.
const Field kNspQueryFile[] = {ID(NQ),
                               FLD(NQ, 4, kU32, 4, iQueryParam, false),
                               FLD(NQ, 20, kBytes, 16, byCallerData, false),
                               FLD(NQ, 36, kU32, 1, iCallerDataLen, false),
                               FLD(NQ, 40, kTime, 1, tStartTime, false),
                               FLD(NQ, 52, kTime, 1, tEndTime, false),
                               FLD(NQ, 64, kU32, 1, iFileNum, true)};
BODY_LAYOUT(NQ, kLayoutNspQueryFile, 68, kNspQueryFile);

using SPR = _TBX_S_PVM_OB_START_PLAY_RECFILE;
// The 128-byte name ends at 132; the two 12-byte times at 136 and 148 end the body at 160.
const Field kStartPlayRecFile[] = {
    ID(SPR), FLD(SPR, 4, kStr, 128, sFileName, false), FLD(SPR, 132, kU32, 1, dwTimeSectFlag, false),
    FLD(SPR, 136, kTime, 1, tStartTime, false), FLD(SPR, 148, kTime, 1, tEndTime, false)};
BODY_LAYOUT(SPR, kLayoutStartPlayRecFile, 160, kStartPlayRecFile);

using CPR = _TBX_S_PVM_OB_CTRL_PLAY_RECFILE;
const Field kCtrlPlayRecFile[] = {ID(CPR), FLD(CPR, 4, kU32, 1, iCtrlCode, false),
                                  FLD(CPR, 8, kU32, 1, dwValue, false)};
BODY_LAYOUT(CPR, kLayoutCtrlPlayRecFile, 12, kCtrlPlayRecFile);

using PBT = _TBX_S_PVM_OB_PLAYBACK_BY_TIMESECT;
const Field kPlaybackByTimeSect[] = {ID(PBT), FLD(PBT, 4, kTime, 1, tStartTime, false),
                                     FLD(PBT, 16, kTime, 1, tEndTime, false)};
BODY_LAYOUT(PBT, kLayoutPlaybackByTimeSect, 28, kPlaybackByTimeSect);

using STK = _TBX_S_PVM_OB_START_TALK;
const Field kStartTalk[] = {ID(STK),
                            FLD(STK, 4, kU32, 1, iAudioCodecId, false),
                            FLD(STK, 8, kU32, 1, iSampleRate, false),
                            FLD(STK, 12, kU32, 1, iBitsPerSample, false),
                            FLD(STK, 16, kU32, 1, iWord16, false),
                            FLD(STK, 20, kU32, 1, iWord20, false)};
BODY_LAYOUT(STK, kLayoutStartTalk, 24, kStartTalk);

using CMS = _TBX_S_PVM_OB_CTRL_MEDIA_STREAM;
const Field kCtrlMediaStream[] = {ID(CMS), FLD(CMS, 4, kU32, 1, iSwitchOn, false),
                                  FLD(CMS, 8, kU32, 1, iMediaKind, false)};
BODY_LAYOUT(CMS, kLayoutCtrlMediaStream, 12, kCtrlMediaStream);

using OIF = _TBX_S_PVM_OB_ONLY_I_FRAME;
const Field kOnlyIFrame[] = {ID(OIF), FLD(OIF, 4, kU32, 1, iOnlyIFrame, false)};
BODY_LAYOUT(OIF, kLayoutOnlyIFrame, 8, kOnlyIFrame);

using RDS = _TBX_S_PVM_OB_REC_DOWNLOAD_START;
const Field kRecDownloadStart[] = {ID(RDS),
                                   FLD(RDS, 4, kStr, 128, sFileName, false),
                                   FLD(RDS, 132, kU32, 1, dwTimeSectFlag, false),
                                   FLD(RDS, 136, kTime, 1, tStartTime, false),
                                   FLD(RDS, 148, kTime, 1, tEndTime, false),
                                   FLD(RDS, 160, kU32, 1, dwDownloadId, true)};
BODY_LAYOUT(RDS, kLayoutRecDownloadStart, 164, kRecDownloadStart);

using RDP = _TBX_S_PVM_OB_REC_DOWNLOAD_STOP;
const Field kRecDownloadStop[] = {ID(RDP), FLD(RDP, 4, kU32, 1, dwDownloadId, false)};
BODY_LAYOUT(RDP, kLayoutRecDownloadStop, 8, kRecDownloadStop);

using GC = _TBX_S_PVM_OB_GET_CONFIG;
const Field kGetConfig[] = {ID(GC), FLD(GC, 4, kU32, 1, iConfigType, false),
                            FLD(GC, 8, kU32, 1, iReserved, false)};
// A tail with no length word: the data is whatever follows the 12 fixed bytes.
BODY_LAYOUT_TAIL(GC, kLayoutGetConfig, 12, kGetConfig, kTailRest, -1, -1);

using SCF = _TBX_S_PVM_OB_SET_CONFIG;
const Field kSetConfig[] = {ID(SCF), FLD(SCF, 4, kU32, 1, iConfigType, false)};
// The fixed part is 12 bytes though the fields end at 8: bytes 8 to 11 are the length word, which
// the tail code writes and reads, not a field.
BODY_LAYOUT_TAIL(SCF, kLayoutSetConfig, 12, kSetConfig, kTailWord, 8, -1);

using GDC = _TBX_S_PVM_OB_GET_DEF_CONFIG;
const Field kGetDefConfig[] = {ID(GDC), FLD(GDC, 4, kU32, 1, iConfigType, false),
                               FLD(GDC, 8, kU32, 1, iSubType, false),
                               FLD(GDC, 12, kU32, 1, iReserved, false)};
BODY_LAYOUT(GDC, kLayoutGetDefConfig, 16, kGetDefConfig);

using IIC = _TBX_S_PVM_OB_IEC_IMP_CONFIG;
const Field kIecImpConfig[] = {ID(IIC), FLD(IIC, 4, kU32, 1, iReserved, false)};
BODY_LAYOUT_TAIL(IIC, kLayoutIecImpConfig, 8, kIecImpConfig, kTailRest, -1, -1);

using IEC = _TBX_S_PVM_OB_IEC_EXP_CONFIG;
const Field kIecExpConfig[] = {ID(IEC), FLD(IEC, 4, kU32, 1, iReserved, false)};
BODY_LAYOUT(IEC, kLayoutIecExpConfig, 8, kIecExpConfig);

using MDP = _TBX_S_PVM_OB_MODIFY_DEV_PWD;
const Field kModifyDevPwd[] = {ID(MDP), FLD(MDP, 4, kStr, 32, sUserName, false),
                               FLD(MDP, 36, kStr, 32, sOldPwd, false),
                               FLD(MDP, 68, kStr, 32, sNewPwd, false)};
BODY_LAYOUT(MDP, kLayoutModifyDevPwd, 100, kModifyDevPwd);

using CO = _TBX_S_PVM_OB_COM_OPEN;
const Field kComOpen[] = {ID(CO), FLD(CO, 4, kU32, 6, iParam, false)};
BODY_LAYOUT(CO, kLayoutComOpen, 28, kComOpen);

using CCL = _TBX_S_PVM_OB_COM_CLOSE;
const Field kComClose[] = {ID(CCL), FLD(CCL, 4, kU32, 2, iParam, false)};
BODY_LAYOUT(CCL, kLayoutComClose, 12, kComClose);

using CSD = _TBX_S_PVM_OB_COM_SEND_DATA;
const Field kComSendData[] = {ID(CSD), FLD(CSD, 4, kU32, 1, iParam1, false),
                              FLD(CSD, 8, kU32, 1, iParam2, false)};
// Fields end at 12, and the length word fills 12 to 15 of the 16-byte fixed part.
BODY_LAYOUT_TAIL(CSD, kLayoutComSendData, 16, kComSendData, kTailWord, 12, -1);

using UAU = _TBX_S_PVM_OB_UNS_ADD_USER;
// The fixed fields take 76 bytes; 332 leaves 256 bytes, 64 words, for the dwRight array.
const Field kUnsAddUser[] = {ID(UAU),
                             FLD(UAU, 4, kStr, 32, sUserName, false),
                             FLD(UAU, 36, kStr, 32, sUserPwd, false),
                             FLD(UAU, 68, kU32, 1, dwRightWord, false),
                             FLD(UAU, 72, kU32, 1, iRightNum, false),
                             FLD(UAU, 76, kU32, TBX_D_PVM_OB_USER_RIGHT_NUM, dwRight, false)};
BODY_LAYOUT(UAU, kLayoutUnsAddUser, 332, kUnsAddUser);

using UDU = _TBX_S_PVM_OB_UNS_DEL_USER;
const Field kUnsDelUser[] = {ID(UDU), FLD(UDU, 4, kStr, 32, sUserName, false)};
BODY_LAYOUT(UDU, kLayoutUnsDelUser, 36, kUnsDelUser);

using UGP = _TBX_S_PVM_OB_UNS_GET_USER_POP;
// Laid out like add-user without the password, so 44 + 256 = 300; everything after the user name
// is filled by the module.
const Field kUnsGetUserPop[] = {
    ID(UGP), FLD(UGP, 4, kStr, 32, sUserName, false), FLD(UGP, 36, kU32, 1, dwRightWord, true),
    FLD(UGP, 40, kU32, 1, iRightNum, true), FLD(UGP, 44, kU32, TBX_D_PVM_OB_USER_RIGHT_NUM, dwRight, true)};
BODY_LAYOUT(UGP, kLayoutUnsGetUserPop, 300, kUnsGetUserPop);

using USP = _TBX_S_PVM_OB_UNS_SET_USER_POP;
const Field kUnsSetUserPop[] = {
    ID(USP), FLD(USP, 4, kStr, 32, sUserName, false), FLD(USP, 36, kU32, 1, dwRightWord, false),
    FLD(USP, 40, kU32, 1, iRightNum, false), FLD(USP, 44, kU32, TBX_D_PVM_OB_USER_RIGHT_NUM, dwRight, false)};
BODY_LAYOUT(USP, kLayoutUnsSetUserPop, 300, kUnsSetUserPop);

using CU = _TBX_S_PVM_OB_CUSTOM;
const Field kCustom[] = {ID(CU), FLD(CU, 4, kU32, 1, iFuncId, false)};
BODY_LAYOUT_TAIL(CU, kLayoutCustom, 12, kCustom, kTailWord, 8, -1);

using RQA = _TBX_S_PVM_OB_RMY_QUERY_ABILITY;
const Field kRmyQueryAbility[] = {ID(RQA), FLD(RQA, 4, kU32, 1, iAbilityType, false),
                                  FLD(RQA, 8, kU32, 1, iReserved, false)};
BODY_LAYOUT(RQA, kLayoutRmyQueryAbility, 12, kRmyQueryAbility);

using DVI = _TBX_S_PVM_OB_DUP_QUERY_DEV_VER_INFO;
// Four 16-bit words at 4 to 11 and four 32-bit words at 12 to 27, all reply fields.
const Field kDupQueryDevVerInfo[] = {ID(DVI), FLD(DVI, 4, kU16, 4, usVersion, true),
                                     FLD(DVI, 12, kU32, 4, dwInfo, true)};
BODY_LAYOUT(DVI, kLayoutDupQueryDevVerInfo, 28, kDupQueryDevVerInfo);

using DRU = _TBX_S_PVM_OB_DUP_REQU_UPGRADE;
const Field kDupRequUpgrade[] = {ID(DRU), FLD(DRU, 4, kU16, 1, usParam1, false),
                                 FLD(DRU, 6, kU16, 1, usParam2, false), FLD(DRU, 8, kU32, 1, iParam3, false),
                                 FLD(DRU, 12, kU32, 1, dwUpgradeId, true)};
BODY_LAYOUT(DRU, kLayoutDupRequUpgrade, 16, kDupRequUpgrade);

using DQP = _TBX_S_PVM_OB_DUP_QUERY_PROGRESS;
const Field kDupQueryProgress[] = {ID(DQP), FLD(DQP, 4, kU32, 1, dwUpgradeId, false),
                                   FLD(DQP, 8, kU32, 1, iProgress, true)};
BODY_LAYOUT(DQP, kLayoutDupQueryProgress, 12, kDupQueryProgress);

using DUD = _TBX_S_PVM_OB_DUP_UPGRADE_DATA;
const Field kDupUpgradeData[] = {ID(DUD), FLD(DUD, 4, kU32, 1, dwUpgradeId, false)};
BODY_LAYOUT_TAIL(DUD, kLayoutDupUpgradeData, 12, kDupUpgradeData, kTailWord, 8, -1);

using MD = _TBX_S_PVM_OB_MEDIA_DATA;
const Field kMediaData[] = {ID(MD), FLD(MD, 4, kFrameHead, 1, tFrameHead, false)};
// The 60-byte frame head runs from 4 to 63. The word at 64 is kept in dwStatedLen, but the data
// length is everything after byte 68, whatever the word says.
BODY_LAYOUT_TAIL(MD, kLayoutMediaData, 68, kMediaData, kTailRest, 64,
                 static_cast<int>(offsetof(MD, dwStatedLen)));

using RD = _TBX_S_PVM_OB_RAW_DATA;
const Field kRawData[] = {ID(RD)};
// The word at 4 is kept in dwStatedLen; the data is everything after the 8 fixed bytes.
BODY_LAYOUT_TAIL(RD, kLayoutRawData, 8, kRawData, kTailRest, 4, static_cast<int>(offsetof(RD, dwStatedLen)));

using PIP = _TBX_S_PVM_OB_DEV_PUBLIC_IP_ADDR;
const Field kDevPublicIpAddr[] = {ID(PIP)};
// Only the id is a field; the other 132 bytes are zero on writing, and kCodes marks the whole
// body, from offset 0, as reply data.
BODY_LAYOUT(PIP, kLayoutDevPublicIpAddr, 136, kDevPublicIpAddr);

using TS = _TBX_S_PVM_OB_TIMER_SNAPSHOT;
const Field kTimerSnapshot[] = {ID(TS), FLD(TS, 4, kU32, 1, iWord4, false),
                                FLD(TS, 8, kU32, 1, iChannel, false)};
// Only the first 12 of the 780 bytes are fields.
BODY_LAYOUT(TS, kLayoutTimerSnapshot, 780, kTimerSnapshot);

using AD = _TBX_S_PVM_OB_ALARM_DATA;
// Offsets add up: 4 + 32 + 4 + 12 + 4 + 512 + 4 + 4 = 576.
const Field kAlarmData[] = {ID(AD),
                            FLD(AD, 4, kStr, 32, sAlarmSource, false),
                            FLD(AD, 36, kU32, 1, iAlarmType, false),
                            FLD(AD, 40, kTime, 1, tAlarmTime, false),
                            FLD(AD, 52, kU32, 1, iAlarmState, false),
                            FLD(AD, 56, kStr, 512, sAlarmText, false),
                            FLD(AD, 568, kU32, 1, iParam1, false),
                            FLD(AD, 572, kU32, 1, iParam2, false)};
BODY_LAYOUT(AD, kLayoutAlarmData, 576, kAlarmData);

using ND = _TBX_S_PVM_OB_NOTIFY_DISCONNECT;
const Field kNotifyDisconnect[] = {ID(ND), FLD(ND, 4, kU32, 1, iReason, false),
                                   FLD(ND, 8, kStr, 64, sText, false)};
BODY_LAYOUT(ND, kLayoutNotifyDisconnect, 72, kNotifyDisconnect);

using DD = _TBX_S_PVM_OB_REC_DOWNLOAD_DATA;
const Field kRecDownloadData[] = {ID(DD), FLD(DD, 4, kU32, 1, dwDownloadId, false),
                                  FLD(DD, 8, kFrameHead, 1, tFrameHead, false)};
// The download id takes 4 to 7 and the frame head 8 to 67; the word at 68 goes to dwStatedLen, and
// the data follows byte 72.
BODY_LAYOUT_TAIL(DD, kLayoutRecDownloadData, 72, kRecDownloadData, kTailRest, 68,
                 static_cast<int>(offsetof(DD, dwStatedLen)));

using DS = _TBX_S_PVM_OB_REC_DOWNLOAD_STATE;
const Field kRecDownloadState[] = {ID(DS), FLD(DS, 4, kU32, 1, dwDownloadId, false),
                                   FLD(DS, 8, kU32, 1, iState, false), FLD(DS, 12, kU32, 1, iPercent, false)};
BODY_LAYOUT(DS, kLayoutRecDownloadState, 16, kRecDownloadState);

// Records.
using RFI = _TBX_S_PVM_REC_FILE_INFO;
// Records carry no id; the fields span bytes 0 to 171.
const Field kRecFileInfo[] = {
    FLD(RFI, 0, kStr, 128, sFileName, false),   FLD(RFI, 128, kU32, 1, dwRecTimeLen, false),
    FLD(RFI, 132, kU32, 1, dwFileSize, false),  FLD(RFI, 136, kU32, 1, dwFileType, false),
    FLD(RFI, 140, kTime, 1, tStartTime, false), FLD(RFI, 152, kTime, 1, tEndTime, false),
    FLD(RFI, 164, kU16, 1, usParam1, false),    FLD(RFI, 166, kU16, 1, usParam2, false),
    FLD(RFI, 168, kU32, 1, dwParam3, false)};
LAYOUT(kLayoutRecFileInfo, TBX_D_PVM_REC_FILE_INFO_SIZE, kRecFileInfo);

using FHI = _TBX_S_MON_FILE_HEAD_INFO;
// The fields span bytes 0 to 223, ending with 16 raw bytes at 208.
const Field kFileHeadInfo[] = {
    FLD(FHI, 0, kStr, 128, sFileName, false),    FLD(FHI, 128, kU32, 1, dwChannel, false),
    FLD(FHI, 132, kU32, 1, dwWord132, false),    FLD(FHI, 136, kU32, 1, iStreamKind, false),
    FLD(FHI, 140, kU32, 1, iRecordKind, false),  FLD(FHI, 144, kU32, 1, iFileType, false),
    FLD(FHI, 148, kTime, 1, tStartTime, false),  FLD(FHI, 160, kTime, 1, tEndTime, false),
    FLD(FHI, 172, kU32, 4, dwWord172, false),    FLD(FHI, 188, kU32, 1, iVideoCodecId, false),
    FLD(FHI, 192, kU32, 1, iWord192, false),     FLD(FHI, 196, kU32, 1, dwWord196, false),
    FLD(FHI, 200, kU16, 2, sWord200, false),     FLD(FHI, 204, kU32, 1, iAudioCodecId, false),
    FLD(FHI, 208, kBytes, 16, byReserved, false)};
LAYOUT(kLayoutFileHeadInfo, TBX_D_MON_FILE_HEAD_INFO_SIZE, kFileHeadInfo);

using FRI = _TBX_S_MON_FILE_RANGE_INFO;
// Read at offset 140 of a file-head entry, so these fields fall on the entry's iRecordKind (140),
// iFileType (144), start and end times (148, 160) and the first dwWord172 word (172).
const Field kFileRangeInfo[] = {
    FLD(FRI, 0, kU32, 1, iRecordKind, false), FLD(FRI, 4, kU32, 1, iFileType, false),
    FLD(FRI, 8, kTime, 1, tStartTime, false), FLD(FRI, 20, kTime, 1, tEndTime, false),
    FLD(FRI, 32, kU32, 1, dwValue, false)};
LAYOUT(kLayoutFileRangeInfo, TBX_D_MON_FILE_RANGE_INFO_SIZE, kFileRangeInfo);
// Where the range part lies inside a file head entry.
constexpr int kFileRangeOffsetInEntry = 140;

// Per order code: its body layout, the exact reply length the camera insists on, and where
// data that runs to the end of the reply begins.
struct CodeInfo {
    int code;
    const Layout* layout;
    int exactReplyLen;   // -1: none
    int replyDataOffset; // -1: the reply carries no data to its end
};

// FindCode stops at the first match, so a second entry for a code would never be found. For a code
// missing here, every code-based function below returns its failure value.
const CodeInfo kCodes[] = {
    {ORDER_CAMERA_CONNECT, &kLayoutCameraConnect, -1, -1},
    {ORDER_CAMERA_DISCONNECT, &kLayoutCameraId, -1, -1},
    {ORDER_CAMERA_SWITCH_TRANS_MODE, &kLayoutSwitchTransMode, -1, -1},
    {ORDER_CAMERA_QUERY_CONN_MODE, &kLayoutQueryConnMode, -1, -1},
    {ORDER_OPEN_REALPLAY, &kLayoutOpenRealplay, -1, -1},
    {ORDER_CLOSE_REALPLAY, &kLayoutCameraId, -1, -1},
    {ORDER_PTZ, &kLayoutPtz, -1, -1},
    {ORDER_FORCE_I_FRAME, &kLayoutCameraId, -1, -1},
    {ORDER_SWITCH_CHANNEL, &kLayoutSwitchChannel, -1, -1},
    {ORDER_QUERY_CUR_CHSTREAMNO, &kLayoutQueryCurChStreamNo, 8, -1},
    {ORDER_GET_VIDEO_QUALITY_CAP, &kLayoutGetVideoQualityCap, 232, -1},
    {ORDER_GET_VIDEO_QUALITY_LEVEL, &kLayoutGetVideoQualityLevel, 8, -1},
    {ORDER_SET_VIDEO_QUALITY_LEVEL, &kLayoutSetVideoQualityLevel, -1, -1},
    {ORDER_QUERY_RECFILE, &kLayoutQueryRecFile, -1, -1},
    {ORDER_NSP_QUERY_FILE, &kLayoutNspQueryFile, -1, -1},
    {ORDER_START_PLAY_RECFILE, &kLayoutStartPlayRecFile, -1, -1},
    {ORDER_STOP_PLAY_RECFILE, &kLayoutCameraId, -1, -1},
    {ORDER_CTRL_PLAY_RECFILE, &kLayoutCtrlPlayRecFile, -1, -1},
    {ORDER_PLAYBACK_BY_TIMESECT, &kLayoutPlaybackByTimeSect, -1, -1},
    {ORDER_START_TALK, &kLayoutStartTalk, -1, -1},
    {ORDER_STOP_TALK, &kLayoutCameraId, -1, -1},
    {ORDER_START_GET_ALARM, &kLayoutCameraId, -1, -1},
    {ORDER_STOP_GET_ALARM, &kLayoutCameraId, -1, -1},
    {ORDER_CTRL_MEDIA_STREAM, &kLayoutCtrlMediaStream, -1, -1},
    {ORDER_ONLY_I_FRAME, &kLayoutOnlyIFrame, -1, -1},
    {ORDER_REC_DOWNLOAD_START, &kLayoutRecDownloadStart, -1, -1},
    {ORDER_REC_DOWNLOAD_STOP, &kLayoutRecDownloadStop, -1, -1},
    {ORDER_GET_CONFIG, &kLayoutGetConfig, -1, 12},
    {ORDER_SET_CONFIG, &kLayoutSetConfig, -1, -1},
    {ORDER_GET_DEF_CONFIG, &kLayoutGetDefConfig, -1, 16},
    {ORDER_IEC_IMP_CONFIG, &kLayoutIecImpConfig, -1, -1},
    {ORDER_IEC_EXP_CONFIG, &kLayoutIecExpConfig, -1, 8},
    {ORDER_MODIFY_DEV_PWD, &kLayoutModifyDevPwd, -1, -1},
    {ORDER_COM_OPEN, &kLayoutComOpen, -1, -1},
    {ORDER_COM_CLOSE, &kLayoutComClose, -1, -1},
    {ORDER_COM_SEND_DATA, &kLayoutComSendData, -1, -1},
    {ORDER_UNS_ADD_USER, &kLayoutUnsAddUser, -1, -1},
    {ORDER_UNS_DEL_USER, &kLayoutUnsDelUser, -1, -1},
    {ORDER_UNS_GET_USER_POP, &kLayoutUnsGetUserPop, 300, -1},
    {ORDER_UNS_SET_USER_POP, &kLayoutUnsSetUserPop, -1, -1},
    {ORDER_CUSTOM, &kLayoutCustom, -1, 12},
    {ORDER_RMY_QUERY_ABILITY, &kLayoutRmyQueryAbility, -1, 12},
    {ORDER_RMY_REBOOT, &kLayoutCameraId, -1, -1},
    {ORDER_RMY_STOP, &kLayoutCameraId, -1, -1},
    {ORDER_DUP_QUERY_DEV_VER_INFO, &kLayoutDupQueryDevVerInfo, 28, -1},
    {ORDER_DUP_REQU_UPGRADE, &kLayoutDupRequUpgrade, 16, -1},
    {ORDER_DUP_QUERY_PROGRESS, &kLayoutDupQueryProgress, 12, -1},
    {ORDER_DUP_QUERY_TRANS_POS, &kLayoutCameraId, -1, -1},
    {ORDER_DUP_UPGRADE_DATA, &kLayoutDupUpgradeData, -1, -1},
    {ORDER_MEDIA_DATA, &kLayoutMediaData, -1, -1},
    {ORDER_ALARM_DATA, &kLayoutAlarmData, -1, -1},
    {ORDER_NOTIFY_DISCONNECT, &kLayoutNotifyDisconnect, -1, -1},
    {ORDER_RAW_DATA, &kLayoutRawData, -1, -1},
    {ORDER_Dev_PublicIpAddr, &kLayoutDevPublicIpAddr, -1, 0},
    {ORDER_TIMER_SNAPSHOT, &kLayoutTimerSnapshot, -1, 0},
    {EVENT_REC_DOWNLOAD_DATA, &kLayoutRecDownloadData, -1, -1},
    {EVENT_REC_DOWNLOAD_STATE, &kLayoutRecDownloadState, -1, -1},
    {ORDER_NSP_QUERY_FILE_RANGE, &kLayoutNspQueryFile, -1, -1},
};

// Linear search over kCodes; returns null for an unknown code.
const CodeInfo* FindCode(int code) {
    for (const CodeInfo& c : kCodes) {
        if (c.code == code) {
            return &c;
        }
    }
    return nullptr;
}

// A scratch structure large enough for any body, for reading a body only to check it.
union AnyBody {
// One member per type in TBX_PVM_OB_BODY_TYPES, so the union is as large as the largest of them.
#define TBX_PVM_OB_MEMBER(T) T m##T;
    TBX_PVM_OB_BODY_TYPES(TBX_PVM_OB_MEMBER)
#undef TBX_PVM_OB_MEMBER
};

// Entry in_iIndex of a search reply: checks the count and that the entry arrived whole.
const unsigned char* Entry(const unsigned char* body, int len, int prefix, int entrySize, int index) {
    // prefix is where the entries begin, and the 4 bytes just before it hold the entry count; a
    // negative count or an index at or past it gives null.
    if (body == nullptr || len < prefix || index < 0) {
        return nullptr;
    }
    int32_t count = TBX_F_PVM_MSG_GetS32(body + prefix - 4);
    if (count < 0 || index >= count) {
        return nullptr;
    }
    // Computed in 64 bits so a large index or entry size cannot overflow; e.g. with a prefix of 40
    // and 100-byte entries, index 2 needs a body of at least 40 + 3 × 100 = 340 bytes.
    int64_t end = static_cast<int64_t>(prefix) + (static_cast<int64_t>(index) + 1) * entrySize;
    if (end > len) {
        return nullptr;
    }
    return body + prefix + static_cast<int64_t>(index) * entrySize;
}

} // namespace

// LayoutOf is chosen by the pointer's static type and never dereferences it, so a null pointer
// still selects the layout, and the Impl routine then returns 0.
#define TBX_PVM_OB_DEFINE_CODEC(T)                                                                           \
    int TBX_F_PVM_OB_Read(const unsigned char* in_pBody, int in_iBodyLen, T* out_pBody) {                    \
        return ReadImpl(LayoutOf(out_pBody), in_pBody, in_iBodyLen, out_pBody);                              \
    }                                                                                                        \
    int TBX_F_PVM_OB_Write(const T* in_pBody, unsigned char* out_pBuf, int in_iBufLen) {                     \
        return WriteImpl(LayoutOf(in_pBody), in_pBody, out_pBuf, in_iBufLen);                                \
    }                                                                                                        \
    int TBX_F_PVM_OB_WriteReplyFields(const T* in_pBody, unsigned char* io_pBody, int in_iBodyLen) {         \
        return WriteReplyImpl(LayoutOf(in_pBody), in_pBody, io_pBody, in_iBodyLen);                          \
    }                                                                                                        \
    int TBX_F_PVM_OB_GetSize(const T* in_pBody) {                                                            \
        return SizeImpl(LayoutOf(in_pBody), in_pBody);                                                       \
    }
// Expands the four overloads once for each listed body type.
TBX_PVM_OB_BODY_TYPES(TBX_PVM_OB_DEFINE_CODEC)
#undef TBX_PVM_OB_DEFINE_CODEC

int TBX_F_PVM_OB_GetLayoutLen(int in_iOrderCode) {
    // Returns -1 for an unknown code. For tail bodies the length excludes the data, e.g. 12 for
    // set-config.
    const CodeInfo* c = FindCode(in_iOrderCode);
    return c == nullptr ? -1 : c->layout->len;
}

int TBX_F_PVM_OB_GetExactReplyLen(int in_iOrderCode) {
    // Gives -1 both for an unknown code and for a known code without a fixed reply length.
    const CodeInfo* c = FindCode(in_iOrderCode);
    return c == nullptr ? -1 : c->exactReplyLen;
}

int TBX_F_PVM_OB_CheckBody(int in_iOrderCode, const unsigned char* in_pBody, int in_iBodyLen) {
    const CodeInfo* c = FindCode(in_iOrderCode);
    if (c == nullptr) {
        return 0;
    }
    // The body is read into a scratch union only to run ReadImpl's checks. Returns 1 when the
    // fixed part arrived and, for kTailWord bodies, the length word fits in what follows.
    AnyBody scratch;
    return ReadImpl(*c->layout, in_pBody, in_iBodyLen, &scratch);
}

int TBX_F_PVM_OB_IsReplyByte(int in_iOrderCode, int in_iOffset) {
    const CodeInfo* c = FindCode(in_iOrderCode);
    if (c == nullptr || in_iOffset < 0) {
        return 0;
    }
    // Any offset at or past replyDataOffset counts, with no upper bound; e.g. for get-config,
    // offset 12, byte 500 is a reply byte.
    if (c->replyDataOffset >= 0 && in_iOffset >= c->replyDataOffset) {
        return 1;
    }
    // Otherwise the offset must fall inside a reply field; for query-conn-mode, offset 5 lies in
    // iConnMode (4 to 7) and gives 1, and offset 2 lies in the id and gives 0.
    for (int i = 0; i < c->layout->fieldNum; ++i) {
        const Field& f = c->layout->fields[i];
        if (f.reply && in_iOffset >= f.wire && in_iOffset < f.wire + FieldWireLen(f)) {
            return 1;
        }
    }
    return 0;
}

int TBX_F_PVM_OB_GetReplyData(int in_iOrderCode, const unsigned char* in_pBody, int in_iBodyLen,
                              const unsigned char** out_ppData, int* out_piDataLen) {
    // The data is a pointer into in_pBody, not a copy. A body exactly replyDataOffset long yields
    // 0 data bytes and still returns 1.
    const CodeInfo* c = FindCode(in_iOrderCode);
    if (c == nullptr || c->replyDataOffset < 0 || in_pBody == nullptr || out_ppData == nullptr ||
        out_piDataLen == nullptr || in_iBodyLen < c->replyDataOffset) {
        return 0;
    }
    *out_ppData = in_pBody + c->replyDataOffset;
    *out_piDataLen = in_iBodyLen - c->replyDataOffset;
    return 1;
}

// Returns the 12 bytes written, or 0 when either pointer is null or the buffer is shorter.
int TBX_F_PVM_OB_WriteDateTime(const _TBX_S_TD_DATE_TIME* in_pTime, unsigned char* out_pBuf, int in_iBufLen) {
    if (in_pTime == nullptr || out_pBuf == nullptr || in_iBufLen < TBX_D_PVM_DATE_TIME_SIZE) {
        return 0;
    }
    PutTime(out_pBuf, *in_pTime);
    return TBX_D_PVM_DATE_TIME_SIZE;
}

// Returns the 12 bytes read, or 0 under the same conditions as the writer.
int TBX_F_PVM_OB_ReadDateTime(const unsigned char* in_pBuf, int in_iLen, _TBX_S_TD_DATE_TIME* out_pTime) {
    if (in_pBuf == nullptr || out_pTime == nullptr || in_iLen < TBX_D_PVM_DATE_TIME_SIZE) {
        return 0;
    }
    GetTime(in_pBuf, *out_pTime);
    return TBX_D_PVM_DATE_TIME_SIZE;
}

// Returns the bytes written, as WriteImpl does, or 0.
int TBX_F_PVM_OB_WriteRecFileInfo(const _TBX_S_PVM_REC_FILE_INFO* in_pInfo, unsigned char* out_pBuf,
                                  int in_iBufLen) {
    return WriteImpl(kLayoutRecFileInfo, in_pInfo, out_pBuf, in_iBufLen);
}

int TBX_F_PVM_OB_ReadRecFileInfo(const unsigned char* in_pBuf, int in_iLen,
                                 _TBX_S_PVM_REC_FILE_INFO* out_pInfo) {
    // ReadImpl gives 1 on success; this returns the record size instead, or 0.
    return ReadImpl(kLayoutRecFileInfo, in_pBuf, in_iLen, out_pInfo) ? TBX_D_PVM_REC_FILE_INFO_SIZE : 0;
}

int TBX_F_PVM_OB_WriteFileHeadInfo(const _TBX_S_MON_FILE_HEAD_INFO* in_pInfo, unsigned char* out_pBuf,
                                   int in_iBufLen) {
    return WriteImpl(kLayoutFileHeadInfo, in_pInfo, out_pBuf, in_iBufLen);
}

int TBX_F_PVM_OB_ReadFileHeadInfo(const unsigned char* in_pBuf, int in_iLen,
                                  _TBX_S_MON_FILE_HEAD_INFO* out_pInfo) {
    return ReadImpl(kLayoutFileHeadInfo, in_pBuf, in_iLen, out_pInfo) ? TBX_D_MON_FILE_HEAD_INFO_SIZE : 0;
}

// Returns 1 or 0. Entry has already checked that the whole entry lies within the body, so ReadImpl
// gets exactly the record size.
int TBX_F_PVM_OB_GetRecFileInfo(const unsigned char* in_pBody, int in_iBodyLen, int in_iIndex,
                                _TBX_S_PVM_REC_FILE_INFO* out_pInfo) {
    const unsigned char* e = Entry(in_pBody, in_iBodyLen, TBX_D_PVM_OB_QUERY_RECFILE_ENTRY_OFFSET,
                                   TBX_D_PVM_REC_FILE_INFO_SIZE, in_iIndex);
    return e != nullptr && ReadImpl(kLayoutRecFileInfo, e, TBX_D_PVM_REC_FILE_INFO_SIZE, out_pInfo);
}

int TBX_F_PVM_OB_GetFileHeadInfo(const unsigned char* in_pBody, int in_iBodyLen, int in_iIndex,
                                 _TBX_S_MON_FILE_HEAD_INFO* out_pInfo) {
    const unsigned char* e = Entry(in_pBody, in_iBodyLen, TBX_D_PVM_OB_NSP_QUERY_FILE_ENTRY_OFFSET,
                                   TBX_D_MON_FILE_HEAD_INFO_SIZE, in_iIndex);
    return e != nullptr && ReadImpl(kLayoutFileHeadInfo, e, TBX_D_MON_FILE_HEAD_INFO_SIZE, out_pInfo);
}

// Finds the entry by the file-head entry size, then reads the range fields from offset 140 inside
// it.
int TBX_F_PVM_OB_GetFileRangeInfo(const unsigned char* in_pBody, int in_iBodyLen, int in_iIndex,
                                  _TBX_S_MON_FILE_RANGE_INFO* out_pInfo) {
    const unsigned char* e = Entry(in_pBody, in_iBodyLen, TBX_D_PVM_OB_NSP_QUERY_FILE_ENTRY_OFFSET,
                                   TBX_D_MON_FILE_HEAD_INFO_SIZE, in_iIndex);
    return e != nullptr && ReadImpl(kLayoutFileRangeInfo, e + kFileRangeOffsetInEntry,
                                    TBX_D_MON_FILE_RANGE_INFO_SIZE, out_pInfo);
}

int TBX_F_PVM_OB_RecFileInfoToMonRecFile(const _TBX_S_PVM_REC_FILE_INFO* in_pInfo,
                                         _TBX_S_MPI_MON_REC_FILE* out_pFile) {
    if (in_pInfo == nullptr || out_pFile == nullptr) {
        return 0;
    }
    // Built zero-filled in a local, so the name stays terminated and any target field without a
    // source stays zero; out_pFile is assigned once at the end.
    _TBX_S_MPI_MON_REC_FILE f{};
    // Copies at most the target's size - 1 characters, so a longer source name is cut.
    size_t n = strnlen(in_pInfo->sFileName, sizeof f.sFileName - 1);
    memcpy(f.sFileName, in_pInfo->sFileName, n);
    f.dwFileSize = in_pInfo->dwFileSize;
    f.dwFileType = in_pInfo->dwFileType;
    f.tStartTime = in_pInfo->tStartTime;
    f.tEndTime = in_pInfo->tEndTime;
    f.dwRecTimeLen = in_pInfo->dwRecTimeLen;
    f.usParam1 = in_pInfo->usParam1;
    f.usParam2 = in_pInfo->usParam2;
    f.dwParam3 = in_pInfo->dwParam3;
    *out_pFile = f;
    return 1;
}

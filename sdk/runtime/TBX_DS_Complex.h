// The complex: a stream of self-describing typed items, used for the platform-server bodies
// that are not fixed records (login request and reply, device and message lists).
//
// Item = tag byte ((type << 4) | 0x0F), then for some types a length, then the value; all
// multi-byte values little-endian, no alignment:
//   NULL 0x0F | CHAR 0x1F i8 | BYTE 0x2F u8 | BOOL 0x3F u8 | SHORT 0x4F i16 | USHORT 0x5F u16
//   INT 0x6F i32 | UINT 0x7F u32 | FLOAT 0x8F double
//   STRING small 0x9F u16 n + n bytes / big 0xAF u32 n + n bytes (text and its zero, n >= 1)
//   ARRAY 0xBF element type (1-8), 3 zero bytes, u32 count, count x element size bytes
//   COMPLEX 0xCF u32 n + n bytes of nested items
//
// Writers append one item to a growable buffer (pointer, capacity, length; see
// TBX_MEM_Manager.h) and return 1, or 0 on a refused argument or a failed allocation, in
// which case the buffer keeps exactly its earlier items.
//
// Readers take the buffer, its length and a position cursor. When the item at the cursor has
// the expected tag and lies wholly inside the buffer they store the value, move the cursor
// past the item and return 1; otherwise they return 0 and leave the cursor (and the outputs)
// unchanged. They never read past the given length.
#pragma once

// Type numbers (the high nibble of a tag).
#define TBX_D_DS_CPX_TYPE_NULL 0
#define TBX_D_DS_CPX_TYPE_CHAR 1
#define TBX_D_DS_CPX_TYPE_BYTE 2
#define TBX_D_DS_CPX_TYPE_BOOL 3
#define TBX_D_DS_CPX_TYPE_SHORT 4
#define TBX_D_DS_CPX_TYPE_USHORT 5
#define TBX_D_DS_CPX_TYPE_INT 6
#define TBX_D_DS_CPX_TYPE_UINT 7
#define TBX_D_DS_CPX_TYPE_FLOAT 8
#define TBX_D_DS_CPX_TYPE_STRING_SMALL 9
#define TBX_D_DS_CPX_TYPE_STRING_BIG 10
#define TBX_D_DS_CPX_TYPE_ARRAY 11
#define TBX_D_DS_CPX_TYPE_COMPLEX 12

// ---------------------------------------------------------------- writers

int TBX_F_DS_CPX_AddData_NULL(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen);
int TBX_F_DS_CPX_AddData_CHAR(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen, char in_cValue);
int TBX_F_DS_CPX_AddData_BYTE(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen,
                              unsigned char in_ucValue);
// Only the low byte of the value is stored.
int TBX_F_DS_CPX_AddData_BOOL(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen,
                              unsigned int in_uiValue);
int TBX_F_DS_CPX_AddData_SHORT(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen, short in_sValue);
int TBX_F_DS_CPX_AddData_USHORT(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen,
                                unsigned short in_usValue);
int TBX_F_DS_CPX_AddData_INT(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen, int in_iValue);
int TBX_F_DS_CPX_AddData_UINT(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen,
                              unsigned int in_uiValue);
int TBX_F_DS_CPX_AddData_FLOAT(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen, double in_dValue);
// A null text is written as the empty text. Refused when length + 1 exceeds 65535.
int TBX_F_DS_CPX_AddData_STRING_SMALL(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen,
                                      const char* in_sText);
int TBX_F_DS_CPX_AddData_STRING_BIG(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen,
                                    const char* in_sText);
// Refused when the element type is not 1-8, the count is negative or the data length is not
// count x element size. An empty array needs no data.
int TBX_F_DS_CPX_AddData_ARRAY(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen, const void* in_pData,
                               int in_iDataLen, int in_iDataType, int in_iCount);
// The COMPLEX header and the nested bytes; null data or a negative length count as 0.
int TBX_F_DS_CPX_AddData_COMPLEX(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen, const void* in_pData,
                                 int in_iDataLen);
// Closes a nested complex written in place: in_pItem points at its COMPLEX tag and
// in_iTotalLen is the length of the whole item (header and nested items); writes
// in_iTotalLen - 5 as its length. Refused when the total is below 5 or the tag is not 0xCF.
int TBX_F_DS_CPX_ModifyComplexDataLen(unsigned char* in_pItem, int in_iTotalLen);

// ---------------------------------------------------------------- readers

int TBX_F_DS_CPX_GetNextData_NULL(const unsigned char* in_pBuf, int in_iBufLen, int* io_piPos);
int TBX_F_DS_CPX_GetNextData_CHAR(const unsigned char* in_pBuf, int in_iBufLen, int* io_piPos,
                                  char* out_pcValue);
int TBX_F_DS_CPX_GetNextData_BYTE(const unsigned char* in_pBuf, int in_iBufLen, int* io_piPos,
                                  unsigned char* out_pucValue);
// The stored byte, 0-255.
int TBX_F_DS_CPX_GetNextData_BOOL(const unsigned char* in_pBuf, int in_iBufLen, int* io_piPos,
                                  unsigned int* out_puiValue);
int TBX_F_DS_CPX_GetNextData_SHORT(const unsigned char* in_pBuf, int in_iBufLen, int* io_piPos,
                                   short* out_psValue);
int TBX_F_DS_CPX_GetNextData_USHORT(const unsigned char* in_pBuf, int in_iBufLen, int* io_piPos,
                                    unsigned short* out_pusValue);
int TBX_F_DS_CPX_GetNextData_INT(const unsigned char* in_pBuf, int in_iBufLen, int* io_piPos,
                                 int* out_piValue);
int TBX_F_DS_CPX_GetNextData_UINT(const unsigned char* in_pBuf, int in_iBufLen, int* io_piPos,
                                  unsigned int* out_puiValue);
int TBX_F_DS_CPX_GetNextData_FLOAT(const unsigned char* in_pBuf, int in_iBufLen, int* io_piPos,
                                   double* out_pdValue);
// Either string kind, copied whole into a growable buffer (pointer, capacity; grown when the
// capacity is below the text length + 1). The copy is always zero-terminated: an item whose
// bytes lack the terminating zero is terminated behind its last byte.
int TBX_F_DS_CPX_GetNextData_STRING(const unsigned char* in_pBuf, int in_iBufLen, int* io_piPos,
                                    unsigned char** io_ppStrBuf, int* io_piStrBufCap);
// Either string kind into a fixed buffer: at most size - 1 bytes of the text are copied and
// the copy is always terminated; the cursor moves past the whole item. Refused when the size
// is below 1.
int TBX_F_DS_CPX_GetNextData_PB_STRING(const unsigned char* in_pBuf, int in_iBufLen, int* io_piPos,
                                       char* out_sStrBuf, int in_iStrBufSize);
// Element type (1-8), count, and the element bytes (count x element size) in a growable
// buffer (pointer, capacity; nothing is copied or allocated for an empty array).
int TBX_F_DS_CPX_GetNextData_ARRAY(const unsigned char* in_pBuf, int in_iBufLen, int* io_piPos,
                                   int* out_piDataType, int* out_piCount, unsigned char** io_ppDataBuf,
                                   int* io_piDataBufCap);
// Enters a nested complex: checks that its declared length fits and moves the cursor to its
// first item. The caller then reads the nested items with the same cursor.
int TBX_F_DS_CPX_GetNextData_COMPLEX(const unsigned char* in_pBuf, int in_iBufLen, int* io_piPos);

// 1 when the buffer is a whole number of items (walked by their sizes, arrays included,
// without descending into COMPLEX items), else 0. An empty buffer is a whole number of items.
int TBX_F_DS_CPX_CheckComplex(const unsigned char* in_pBuf, int in_iBufLen);

// Shared helpers of the SDK: millisecond tick and sleep, date-time conversions (all in
// local time), the Internet checksum, IPv4 and MAC texts, in-place text editing, a bit
// reader with exp-Golomb codes, a 5-bit text code and byte-pattern search.
//
// Buffers handed to the functions:
//   - fixed-form text outputs hold the sizes below (terminator included) and nothing
//     longer is ever written: a value that does not fit its form gives an empty text and 0;
//   - functions that grow a text in place, or write a text whose length depends on the
//     input, take the buffer's capacity in bytes as an extra last argument and never write
//     past it.
#pragma once

#include <cstdint>
#include <ctime>

// "YYYY-MM-DD hh:mm:ss"
#define TBX_D_SYS_DATE_TIME_TEXT_SIZE 20
// "hh:mm:ss"
#define TBX_D_SYS_TIME_TEXT_SIZE 9
// "XX-XX-XX-XX-XX-XX"
#define TBX_D_SYS_MAC_TEXT_SIZE 18
// "255.255.255.255"
#define TBX_D_SYS_IPV4_TEXT_SIZE 16

// A local date and time; 12 bytes, native byte order.
typedef struct _TBX_S_TD_DATE_TIME {
    uint16_t usYear;  // four digits
    uint16_t usMonth; // 1-12
    uint8_t byDay;
    uint8_t byHour;
    uint8_t byMinute;
    uint8_t bySecond;
    uint32_t dwReserved; // every converter writes 0
} _TBX_S_TD_DATE_TIME;
static_assert(sizeof(_TBX_S_TD_DATE_TIME) == 12, "date-time record is 12 bytes");

typedef struct _TBX_S_TD_TIME {
    uint8_t byHour;
    uint8_t byMinute;
    uint8_t bySecond;
} _TBX_S_TD_TIME;

// Milliseconds of a monotonic clock as a 32-bit value that wraps; compare two ticks only
// by unsigned subtraction (later - earlier).
uint32_t TBX_F_SYS_GetTickCount();
// Shifts every later tick by the offset: the tick's own tests use it to bring the 32-bit
// wrap close. Code that times things takes a clock at creation (TBX_SYS_Clock.h) instead.
void TBX_F_SYS_SetTickCountOffset(uint32_t in_dwOffset);
void TBX_F_SYS_Sleep(int in_iMs);

// time_t <-> "YYYY-MM-DD hh:mm:ss" (out: TBX_D_SYS_DATE_TIME_TEXT_SIZE bytes). 1/0.
int TBX_F_SYS_Time_To_Str(time_t in_tTime, char* out_sText);
// The local time of the text; -1 when the text does not hold the six numbers or names a
// moment after "2038-01-19 11:14:07".
time_t TBX_F_SYS_Str_To_Time(const char* in_sText);
// Fields read as local time (out-of-range fields are normalised as mktime does); -1 for
// fields too large to convert.
time_t TBX_F_SYS_TimeParam_To_Timet(int in_iYear, int in_iMonth, int in_iDay, int in_iHour, int in_iMinute,
                                    int in_iSecond);
// 1/0 (0 when the time cannot be broken down; the outputs are then untouched). Pointers
// may be null.
int TBX_F_SYS_Timet_To_TimeParam(time_t in_tTime, int* out_piYear, int* out_piMonth, int* out_piDay,
                                 int* out_piHour, int* out_piMinute, int* out_piSecond);
int TBX_F_SYS_Timet_To_TdTime(time_t in_tTime, _TBX_S_TD_DATE_TIME* out_pTime);
// -1 for a null record.
time_t TBX_F_SYS_TdTime_To_Timet(const _TBX_S_TD_DATE_TIME* in_pTime);
// 1 when the text holds the six numbers, each fitting its field; else 0, record untouched.
int TBX_F_SYS_StrTime_To_TdTime(const char* in_sText, _TBX_S_TD_DATE_TIME* out_pTime);
// out: TBX_D_SYS_DATE_TIME_TEXT_SIZE bytes.
int TBX_F_SYS_TdTime_To_TimeStr(const _TBX_S_TD_DATE_TIME* in_pTime, char* out_sText);
// Absolute difference in seconds (capped at 0xFFFFFFFF).
uint32_t TBX_F_SYS_ComputeTdTimeLen(const _TBX_S_TD_DATE_TIME* in_pTime1,
                                    const _TBX_S_TD_DATE_TIME* in_pTime2);
// "hh:mm:ss" -> record: skips spaces and tabs, then reads up to three ":"-separated
// decimal sections shorter than 12 characters, stopping at the first missing or too long
// one; the fields not reached keep their values. Returns the number of fields set.
int TBX_F_SYS_Str_To_Time(const char* in_sText, _TBX_S_TD_TIME* io_pTime);
// out: TBX_D_SYS_TIME_TEXT_SIZE bytes.
int TBX_F_SYS_Time_To_Str(const _TBX_S_TD_TIME* in_pTime, char* out_sText);

// Text cursor helpers. GetSectString copies the text up to the separator (or the end)
// into out_sSect (in_iMaxLen bytes) and moves the cursor past the separator: 0 ok,
// 1 cursor already at the end, 2 section of in_iMaxLen characters or more (cursor and
// output untouched).
void TBX_F_SYS_StrOp_JumpSpace(const char** io_ppText);
int TBX_F_SYS_StrOp_GetSectString(const char** io_ppText, char in_cSeparator, int in_iMaxLen,
                                  char* out_sSect);

// RFC 1071 Internet checksum over 16-bit words in memory order.
uint16_t TBX_F_SYS_CheckSum(const void* in_pData, int in_iLen);

// Host-order IPv4 address <-> dotted text (out: TBX_D_SYS_IPV4_TEXT_SIZE bytes). A text
// that is not a dotted address gives 0.
int TBX_F_SYS_GetIpaddrStrByHost(uint32_t in_dwIpaddr, char* out_sIpaddr);
uint32_t TBX_F_SYS_IpaddrStrToHostIpaddr(const char* in_sIpaddr);

// MAC bytes <-> "XX-XX-XX-XX-XX-XX" (out: TBX_D_SYS_MAC_TEXT_SIZE bytes).
int TBX_F_SYS_GetStringMacAddr(const unsigned char* in_pMac, char* out_sMac);
int TBX_F_SYS_CheckMacStrAddr(const char* in_sMac);
// 1 with the six bytes written when the text passes the check, else 0 (output untouched).
int TBX_F_SYS_GetBitMacAddr(const char* in_sMac, unsigned char* out_pMac);

// A new text of "%2.2X " per byte (free it with free()); 1/0.
int TBX_F_SYS_BitDataToHexStr(const unsigned char* in_pData, int in_iLen, char** out_ppText);
// Value of the leading hexadecimal digits (only the last 8 count when there are more).
uint32_t TBX_F_SYS_HexStrToDWORD(const char* in_sText);

// In-place edits of a text held in a buffer of in_iCapacity bytes. 1 when done; 0 when
// the result would not fit (text unchanged) or, for the Ex and Json forms, when the
// pattern or key is absent.
int TBX_F_SYS_ReplaceString(char* io_sText, int in_iPos, int in_iLen, const char* in_sWith, int in_iCapacity);
int TBX_F_SYS_ReplaceStringEx(char* io_sText, const char* in_sPattern, const char* in_sWith,
                              int in_iCapacity);
int TBX_F_SYS_ReplaceJsonValue(char* io_sJson, const char* in_sKey, const char* in_sWith, int in_iCapacity);

int TBX_F_SYS_StrCaseCmp(const char* in_sText1, const char* in_sText2);
// Remove spaces and tabs in place; 1, or 0 for a null text.
int TBX_F_SYS_RemoveLeftSpace(char* io_sText);
int TBX_F_SYS_RemoveRightSpace(char* io_sText);
int TBX_F_SYS_RemoveTwoWaySpace(char* io_sText);

// Bit reader over (byte pointer, bit position 0-7 with 0 the most significant bit, bytes
// left). Once no byte is left it reads 0 bits and moves no further. get_ue returns
// 0xFFFFFFFF when the code runs past the data or does not fit 32 bits.
uint32_t TBX_F_SYS_MG_get_one_bit(const unsigned char** io_ppData, int* io_piBit, int* io_piLeft);
uint32_t TBX_F_SYS_MG_read_bits(const unsigned char** io_ppData, int* io_piBit, int* io_piLeft, int in_iNum);
uint32_t TBX_F_SYS_MG_get_ue(const unsigned char** io_ppData, int* io_piBit, int* io_piLeft);

int TBX_F_SYS_GetRandomNumber();

// 5-bit text code. Encode: 1 with the NUL-terminated text in out_sText (in_iCapacity bytes,
// ceil(len * 8 / 5) + 1 needed), 0 for an alphabet shorter than 32 characters or a too
// small output. Decode: 1 when the text is non-empty, the alphabet has exactly 32
// characters and every text character is in it; the decoded bytes go to out_pData when it
// is not null (*io_piLen in: its capacity, out: the byte count; 0 when they would not fit).
int TBX_F_SYS_BIT_Encode(const unsigned char* in_pData, int in_iLen, const char* in_sAlphabet,
                         char* out_sText, int in_iCapacity);
int TBX_F_SYS_BIT_Decode(const char* in_sText, const char* in_sAlphabet, unsigned char* out_pData,
                         int* io_piLen);

// First occurrence of the text pattern in the bytes: *out_ppAt points at it and
// *out_piRest = bytes from there to the end; 1/0 (0 also for an empty pattern or one
// longer than the data).
int TBX_F_SYS_QueryStr(const unsigned char* in_pData, int in_iLen, const char* in_sPattern,
                       const unsigned char** out_ppAt, int* out_piRest);
// First "\r\n": line length including it, pointer past it, bytes after it; 1/0.
int TBX_F_SYS_GetLineData(const unsigned char* in_pData, int in_iLen, int* out_piLineLen,
                          const unsigned char** out_ppNext, int* out_piRestLen);

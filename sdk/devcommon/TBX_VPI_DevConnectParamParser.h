// Connection-parameter strings: every device's connection data as one text of name=value
// pairs joined by "," (VendorId=2060,DevId=...,DevIp=...,DevPort=34567). A name is
// everything before the first "=" of its pair, a value everything after it up to the next
// "," or the end: a value may hold "=" but never ","; there are no blanks, quotes or
// escapes.
//
// A parameter object holds the entries of one string, each under a numeric id (the
// position of its name in the object's name table), and the string built from them.
// Objects are plain data: distinct objects may be used on distinct threads at once.
#pragma once

// Parameter ids; the other ids up to 49 have no name and are refused.
#define TBX_D_VPI_CP_PARAM_VENDOR_ID 0     // "VendorId", decimal
#define TBX_D_VPI_CP_PARAM_DEV_IP 1        // "DevIp", host name or IPv4 address
#define TBX_D_VPI_CP_PARAM_DEV_PORT 2      // "DevPort", TCP port, decimal
#define TBX_D_VPI_CP_PARAM_DEV_USER_NAME 3 // "DevUserName"
#define TBX_D_VPI_CP_PARAM_DEV_USER_PWD 4  // "DevUserPwd"
#define TBX_D_VPI_CP_PARAM_DEV_CH_NO 5     // "DevChNo", decimal
#define TBX_D_VPI_CP_PARAM_DEV_ID 6        // "DevId", cloud id or a vendor's device key
#define TBX_D_VPI_CP_PARAM_DEV_STREAM_NO 7 // "DevStreamNo", decimal, 0 main stream
#define TBX_D_VPI_CP_PARAM_RTSP_URL 8      // "RtspUrl"
#define TBX_D_VPI_CP_PARAM_SIP_URL 9       // "SipUrl"
#define TBX_D_VPI_CP_PARAM_HTTP_URL 10     // "HttpUrl"
#define TBX_D_VPI_CP_PARAM_EXT_PARAM1 11   // "ExtParam1" to "ExtParam4": vendor-specific
#define TBX_D_VPI_CP_PARAM_EXT_PARAM2 12
#define TBX_D_VPI_CP_PARAM_EXT_PARAM3 13
#define TBX_D_VPI_CP_PARAM_EXT_PARAM4 14

// Limits: entries per object; name table slot; stored value (511 characters); the whole
// string (1023 characters); a name when parsing (63 characters).
#define TBX_D_VPI_CP_MAX_PARAM_NUM 50
#define TBX_D_VPI_CP_PARAM_NAME_SIZE 32
#define TBX_D_VPI_CP_PARAM_VALUE_SIZE 512
#define TBX_D_VPI_CP_PARAM_STR_SIZE 1024
#define TBX_D_VPI_CP_MAX_PARSE_NAME_LEN 63
// Room an entry needs in the string beyond its value (name, "=", "," and terminator).
#define TBX_D_VPI_CP_ENTRY_ROOM 32

// New empty object, or null when memory runs out.
void* TBX_F_VPI_CP_CreateConnectParam();
int TBX_F_VPI_CP_DestroyConnectParam(void* in_hParam);
// Frees every entry and empties the string.
int TBX_F_VPI_CP_ClearParam(void* in_hParam);

// Stores an entry (the value cut to 511 characters) and appends name=value, the whole
// value, to the string, after a "," unless the string is empty. Refused (0, object
// unchanged): a null object or value, an id outside 0-49 or without a name, a value
// holding ",", a full object, or a value that does not fit the string (free room smaller
// than the value's length + 32). The same id may be added twice; getters see the first.
int TBX_F_VPI_CP_AddParam(void* in_hParam, int in_iParamId, const char* in_sValue);
// The string built so far; null for a null object.
const char* TBX_F_VPI_CP_GetParamStr(void* in_hParam);
// The name of an id; null for an id outside 0-49 or without a name.
const char* TBX_F_VPI_CP_GetParamNameStrByParamId(void* in_hParam, int in_iParamId);
// Adds every known pair of a string to the object. Unknown names and pairs whose name has
// more than 63 or whose value has more than 511 characters are skipped; a pair without
// "=" runs into the next pair's name and is skipped with it; parsing ends (successfully)
// at a pair with an empty name. 0 when a known pair is refused (object or string full).
int TBX_F_VPI_CP_ParserParamStr(void* in_hParam, const char* in_sParamStr);
// The first entry's value with that id, or null.
const char* TBX_F_VPI_CP_GetParamValue(void* in_hParam, int in_iParamId);
// Copies the first matching value into out_sValue: at most in_iSize - 1 characters and a
// terminating zero; with in_iSize below 1 the whole value (the buffer must then hold 512
// bytes). 1/0.
int TBX_F_VPI_CP_GetParamValue(void* in_hParam, int in_iParamId, int in_iSize, char* out_sValue);
// The first matching value read as a decimal number (leading blanks and a sign allowed,
// reading stops at the first other character, out-of-range values saturate). 1/0.
int TBX_F_VPI_CP_GetParamValueByInt(void* in_hParam, int in_iParamId, int* out_piValue);
// As ByInt, keeping the low 16 bits.
int TBX_F_VPI_CP_GetParamValueByUShort(void* in_hParam, int in_iParamId, unsigned short* out_pwValue);

// Log texts of the device connections through the cloud (GBK bytes, as the rest of the bus's log).
#pragma once

// Plain text with no conversion, so it is logged without arguments.
#define TBX_D_NXTP_DC_TEXT_START_FLOW "\xC6\xF4\xB6\xAF\xC1\xAC\xBD\xD3\xC9\xE8\xB1\xB8\xC1\xF7\xB3\xCC."
// The backslashes continue the macro, and the adjacent literals join into one string; a break
// between two hex escapes changes no byte.
#define TBX_D_NXTP_DC_TEXT_FLOW_OFFLINE                                                                      \
    "\xC6\xF4\xB6\xAF\xC1\xAC\xBD\xD3\xC9\xE8\xB1\xB8\xC1\xF7\xB3\xCC\xCA\xA7\xB0\xDC\xA3\xAC\xD4\xAD\xD2"   \
    "\xF2\xA3\xBA\xB7\xFE\xCE\xF1\xC6\xF7\xCE\xB4\xC1\xAC\xBD\xD3."
#define TBX_D_NXTP_DC_TEXT_SETUP_ANSWER                                                                      \
    "\xBD\xD3\xCA\xD5\xB5\xBD\xBF\xC9\xBF\xBFUDP\xCF\xFB\xCF\xA2\xA3\xBA\xC7\xEB\xC7\xF3\xBD\xA8\xC1\xA2"    \
    "\xC1\xAC\xBD\xD3\xA3\xA8\xD3\xA6\xB4\xF0\xA3\xA9."
#define TBX_D_NXTP_DC_TEXT_NO_UDP                                                                            \
    "\xBD\xA8\xC1\xA2\xC9\xE8\xB1\xB8\xC1\xAC\xBD\xD3\xCA\xA7\xB0\xDC\xA3\xAC\xD4\xAD\xD2\xF2\xA3\xBA\xC9"   \
    "\xE8\xB1\xB8\xB2\xBB\xD6\xA7\xB3\xD6UDP\xCD\xA8\xD1\xB6."
// The 4 sits in its own literal because a hex escape takes every following hex digit: written
// inline, \xCC4 would be read as a single escape rather than \xCC followed by the character 4.
#define TBX_D_NXTP_DC_TEXT_FLOW4                                                                             \
    "\xC6\xF4\xB6\xAF\xC1\xAC\xBD\xD3\xC1\xF7\xB3\xCC"                                                       \
    "4."
#define TBX_D_NXTP_DC_TEXT_DEV_OFFLINE                                                                       \
    "\xBD\xA8\xC1\xA2\xC9\xE8\xB1\xB8\xC1\xAC\xBD\xD3\xCA\xA7\xB0\xDC\xA3\xAC\xD4\xAD\xD2\xF2\xA3\xBA\xC9"   \
    "\xE8\xB1\xB8\xC0\xEB\xCF\xDF."
// Its %ld needs an argument of type long.
#define TBX_D_NXTP_DC_TEXT_FAIL_CODE                                                                         \
    "\xBD\xA8\xC1\xA2\xC9\xE8\xB1\xB8\xC1\xAC\xBD\xD3\xCA\xA7\xB0\xDC\xA3\xAC\xD4\xAD\xD2\xF2\xD6\xB5\xA3"   \
    "\xBA%ld."
#define TBX_D_NXTP_DC_TEXT_START2 "Start the connection 2."
// Takes a string and an int for %s:%d. The literal breaks after \xAC because the following d and e
// are hex digits and would join that escape.
#define TBX_D_NXTP_DC_TEXT_SETUP_OK                                                                          \
    "create device conn respond\xA3\xAC"                                                                     \
    "device ip\xA3\xBA%s:%d."
// 0x%8.8x prints an unsigned int as exactly 8 hex digits with leading zeros, so 255 prints as
// 0x000000ff. The break keeps the 0 from joining \xBA.
#define TBX_D_NXTP_DC_TEXT_ADDR_COUNT                                                                        \
    "create device conn ip\xA3\xBA"                                                                          \
    "0x%8.8x."
// Takes a string, then two ints.
#define TBX_D_NXTP_DC_TEXT_TEST_SEND                                                                         \
    "\xB7\xA2\xCB\xCDP2P\xCD\xF8\xC2\xE7\xB2\xE2\xCA\xD4\xCF\xFB\xCF\xA2: %s:%d,%d."
// Takes an int, then a string and an int for the address.
#define TBX_D_NXTP_DC_TEXT_TEST_RESULT "\xB7\xD6\xCE\xF6\xBD\xE1\xB9\xFB\xA3\xBA%d,ip is %s:%d"
// 内网设备，强制走内网：ip is %s:%d
#define TBX_D_NXTP_DC_TEXT_FORCE_LAN                                                                         \
    "\xC4\xDA\xCD\xF8\xC9\xE8\xB1\xB8\xA3\xAC\xC7\xBF\xD6\xC6\xD7\xDF\xC4\xDA\xCD\xF8\xA3\xBAip is %s:%d"
// As in FLOW4, the 3 is split off so it stays a character rather than extending the \xCC escape
// before it.
#define TBX_D_NXTP_DC_TEXT_FALLBACK                                                                          \
    "P2P\xCD\xF8\xC2\xE7\xB2\xE2\xCA\xD4,\xB3\xAC\xCA\xB1\xC6\xF4\xB6\xAF\xC1\xAC\xBD\xD3\xC1\xF7\xB3\xCC"   \
    "3."
// No arguments. UDP can follow an escape directly because U is not a hex digit.
#define TBX_D_NXTP_DC_TEXT_UDP_RELAY                                                                         \
    "\xC6\xF4\xB6\xAF\xC9\xE8\xB1\xB8UDP\xD6\xD0\xD7\xAA\xC1\xAC\xBD\xD3\xC1\xF7\xB3\xCC."
#define TBX_D_NXTP_DC_TEXT_TCP_RELAY                                                                         \
    "\xC6\xF4\xB6\xAF\xC9\xE8\xB1\xB8TCP\xD6\xD0\xD7\xAA\xC1\xAC\xBD\xD3\xC1\xF7\xB3\xCC."
// The same split, for the 1.
#define TBX_D_NXTP_DC_TEXT_KEEPALIVE_TIMEOUT1                                                                \
    "P2P\xC1\xAC\xBD\xD3\xB1\xA3\xBB\xEE\xB2\xE2\xCA\xD4\xB3\xAC\xCA\xB1"                                    \
    "1."
#define TBX_D_NXTP_DC_TEXT_IDLE                                                                              \
    "\xC9\xE8\xB1\xB8P2P\xC1\xAC\xBD\xD3\xB3\xAC\xCA\xB1\xC3\xBB\xD3\xD0\xC2\xDF\xBC\xAD\xC1\xAC\xBD\xD3"    \
    "\xA3\xAC\xC9\xBE\xB3\xFDP2P\xC1\xAC\xBD\xD3."
#define TBX_D_NXTP_DC_TEXT_CONNECTED                                                                         \
    "\xD2\xD1\xD3\xEB\xC9\xE8\xB1\xB8\xBD\xA8\xC1\xA2\xC1\xCBP2P\xC1\xAC\xBD\xD3."

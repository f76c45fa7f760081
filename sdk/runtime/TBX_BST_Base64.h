// Base64 with the standard alphabet and "=" padding.
//
// Decoding reads the leading run of Base64 characters of a text and stops at the first
// other character ("=" included), so "YWJj!" and "YWJj=" decode to "abc" and "YQ=" to "a".
// Whatever follows the run is not looked at: the servers' texts are read as they come. A
// last character that is alone in its group carries no whole byte and gives nothing.
#pragma once

// Output size of Base64encode for in_iLen bytes, the terminating zero included; 0 for a
// negative length or one whose text would not fit an int.
int Base64encode_len(int in_iLen);
// Writes the Base64 text of in_iLen bytes and a terminating zero to out_sText, which must
// hold Base64encode_len(in_iLen) bytes. Returns the size written, zero included (0 for
// bad arguments).
int Base64encode(char* out_sText, const char* in_pData, int in_iLen);

// An upper bound of the decoded size plus one for a terminating zero, from the number of
// leading Base64 characters of the text.
int Base64decode_len(const char* in_sText);
// The number of bytes the leading run of the text decodes to (0 for null).
int TBX_F_BST_Base64DecodedLen(const char* in_sText);
// Decodes the text into out_pData, which must hold Base64decode_len(in_sText) bytes,
// and writes a zero after the bytes. Returns the number of bytes (0 for a null argument).
int Base64decode(char* out_pData, const char* in_sText);
// As Base64decode, but never writes more than in_iOutCap bytes: when the bytes and their
// terminating zero do not fit, nothing but an empty text is written and 0 returned.
int TBX_F_BST_Base64DecodeEx(char* out_pData, int in_iOutCap, const char* in_sText);

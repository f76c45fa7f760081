// RC4 followed by Base64: how texts such as passwords are enciphered for the servers.
// Every call sets the RC4 state up afresh from the key, so the same text under the same
// key always gives the same Base64 text.
//
// Deciphering takes text from outside: it reads the Base64 text as TBX_BST_Base64.h says
// (the leading run of Base64 characters) and never writes more than the capacity given.
#pragma once

// RC4 over the bytes of in_sText (without its zero) under the key (at most 256 bytes of
// it used), then Base64 into out_sText with a terminating zero. out_sText must hold
// Base64encode_len(strlen(in_sText)) bytes. 1, or 0 for bad arguments or no memory.
int TBX_F_ENC_Encrypt(const char* in_pKey, int in_iKeyLen, const char* in_sText, char* out_sText);
// Base64-decodes in_sBase64 into out_sText, runs RC4 over the bytes and terminates them.
// 1 (a text without leading Base64 characters gives an empty text); 0 for plain text that
// with its zero does not fit in_iOutCap bytes, or bad arguments (out_sText then holds an
// empty text when in_iOutCap > 0).
int TBX_F_ENC_Decryption(const char* in_pKey, int in_iKeyLen, const char* in_sBase64, char* out_sText,
                         int in_iOutCap);
// As TBX_F_ENC_Encrypt, for in_iDataLen bytes of binary data.
int TBX_F_ENC_ByteEncrypt(const char* in_pKey, int in_iKeyLen, const unsigned char* in_pData, int in_iDataLen,
                          char* out_sText);
// As TBX_F_ENC_Decryption, also reporting the number of bytes (a zero follows them, so
// in_iOutCap must leave room for it).
int TBX_F_ENC_ByteDecryption(const char* in_pKey, int in_iKeyLen, const char* in_sBase64,
                             unsigned char* out_pData, int in_iOutCap, int* out_piDataLen);
// RC4 in place under the whole key; 1, or 0 for bad arguments.
int TBX_F_ENC_RC4_ByteEncrypt(const char* in_pKey, int in_iKeyLen, unsigned char* io_pData, int in_iLen);
int TBX_F_ENC_RC4_ByteDecryption(const char* in_pKey, int in_iKeyLen, unsigned char* io_pData, int in_iLen);

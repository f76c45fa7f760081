// Password encipherment for the platform server: passwords, phone numbers and the login's
// token-and-password pair travel as the Base64 text of their RC4 encipherment under a key
// shared with the server. The server deciphers with the same key, and when it hands a
// password back the client deciphers it the same way.
//
// This protects texts on their way to that server only. The key is the server's, not a
// secret of this program: never use these functions to protect anything stored locally,
// and never log what goes in or comes out.
//
// Every output takes its capacity (terminating zero included). A result that does not fit
// is refused (0, output emptied), never cut.
#pragma once

// Size of an enciphered field in the request bodies: texts of up to 189 bytes fit.
#define TBX_D_MPI_MON_PWDENC_FIELD_SIZE 256
// Working area of the pair form "first\r\nsecond": the two texts and the CR LF take at
// most 255 characters.
#define TBX_D_MPI_MON_PWDENC_PAIR_SIZE 256
// Longest key the RC4 setup takes.
#define TBX_D_MPI_MON_PWDENC_MAX_KEY_LEN 256

// Sets the key shared with the server (1 to 256 characters); null restores the built-in
// default, which is the value the server requires. 1, or 0 for a key of bad length (the
// key then stays as it was).
int TBX_F_MPI_MON_PWDENC_SetEncKey(const char* in_sKey);

// 1 and the enciphered form (Base64 of the RC4 stream over the text's bytes) in
// out_sText; 0 when it does not fit in_iOutCap or no working memory could be had.
int TBX_F_MPI_MON_PWDENC_PwdEncrypt(const char* in_sText, char* out_sText, int in_iOutCap);
// 1 and the plain text, terminated, in out_sText; 0 for a plain text that does not fit
// in_iOutCap. The text is read up to its first character outside the Base64 alphabet.
int TBX_F_MPI_MON_PWDENC_PwdDecryption(const char* in_sText, char* out_sText, int in_iOutCap);
// The enciphered form of "first\r\nsecond"; 0 when the pair is longer than 255 characters
// or the result does not fit.
int TBX_F_MPI_MON_PWDENC_Encrypt(const char* in_sFirst, const char* in_sSecond, char* out_sText,
                                 int in_iOutCap);
// Deciphers and splits at the first CR LF: the part before it into out_sFirst, the rest
// after it into out_sSecond. 0 when deciphering fails, no CR LF is found or a part does
// not fit its buffer.
int TBX_F_MPI_MON_PWDENC_Decryption(const char* in_sText, char* out_sFirst, int in_iFirstCap,
                                    char* out_sSecond, int in_iSecondCap);

// The login cipher of HZDH devices: a DES variant in electronic-codebook mode, triple DES
// (encipher, decipher, encipher) for keys longer than 8 bytes.
//
// The devices' variant differs from standard DES in three points: data and key bits are taken
// least significant bit first from each byte, S-box outputs are laid out least significant bit
// first, and the halves are not exchanged before the final permutation. Each point can be
// switched back to the standard (TBX_D_DES_STD_*), which is how the core is checked against
// published DES vectors; the devices need all three off (the default).
#pragma once

#include <cstdint>

// Switches that give back one standard point each.
#define TBX_D_DES_STD_BITS 0x1 // data and key bits most significant first
#define TBX_D_DES_STD_SBOX 0x2 // S-box output bits most significant first
#define TBX_D_DES_STD_SWAP 0x4 // halves exchanged before the final permutation
#define TBX_D_DES_STANDARD 0x7 // standard DES (FIPS 46-3)

// Bytes of a key that count; keys of 9 bytes or more run triple DES.
#define TBX_D_DES_KEY_MAX 16

class CDes {
  public:
    // Zeroes every field; in_uStandard: TBX_D_DES_STD_* switches (0 for the devices' cipher).
    explicit CDes(unsigned in_uStandard = 0);

    // Enciphers in_lLen bytes rounded up to a multiple of 8 into out_pOut (which must hold the
    // rounded length; it may be in_pIn). A last partial block is padded with zero bytes: only
    // in_lLen bytes of the input are read. 1 on success with *out_plOutLen (when given) set to
    // the rounded length; 0 for a null buffer or key or a length below 1, touching nothing.
    int Encryption(unsigned char* out_pOut, const unsigned char* in_pIn, long in_lLen,
                   const unsigned char* in_pKey, int in_iKeyLen, long* out_plOutLen = nullptr);
    // The inverse of Encryption under the same key; same blocking and failures.
    int Decryption(unsigned char* out_pOut, const unsigned char* in_pIn, long in_lLen,
                   const unsigned char* in_pKey, int in_iKeyLen);

  private:
    void SetKey(const unsigned char* in_pKey, int in_iKeyLen);
    void SetSubKey(int in_iSet, const unsigned char* in_pKey8);
    void DES(unsigned char* out_pOut8, const unsigned char* in_pIn8, int in_iSet, bool in_bDecipher);
    void F_func(bool* io_pR32, const bool* in_pSubKey48);
    void S_func(bool* out_pOut32, const bool* in_pIn48);
    void Transform(bool* out_pOut, const bool* in_pIn, const unsigned char* in_pTable, int in_iCount);
    static void Xor(bool* io_pA, const bool* in_pB, int in_iCount);
    void RotateL(bool* io_pBits, int in_iCount, int in_iShift);
    void ByteToBit(bool* out_pBits, const unsigned char* in_pBytes, int in_iBits) const;
    void BitToByte(unsigned char* out_pBytes, const bool* in_pBits, int in_iBits) const;
    int Run(unsigned char* out_pOut, const unsigned char* in_pIn, long in_lLen, const unsigned char* in_pKey,
            int in_iKeyLen, long* out_plOutLen, bool in_bDecipher);

    bool m_SubKey[2][16][48]; // two sets of 16 round keys, one bit per byte
    bool m_bTriple;           // the key is longer than 8 bytes
    bool m_Tmp[256];          // scratch for permutations and rotations
    unsigned char m_Key[TBX_D_DES_KEY_MAX];
    unsigned m_uStandard;
};

// Enciphers in_lLen bytes (rounded up to a multiple of 8, zero-padded) under the login key,
// as CDes::Encryption. The key is a setting whose default is the value the devices require.
int DesEncrypt(unsigned char* out_pOut, const unsigned char* in_pIn, long in_lLen, long* out_plOutLen);

// Replaces the login key (only the first TBX_D_DES_KEY_MAX bytes count); a null key restores the
// default. 1, or 0 for a non-null key with a length below 1 (the setting is then unchanged).
// The key is never logged.
int TBX_F_PVM_DP_HZDH_SetLoginKey(const unsigned char* in_pKey, int in_iKeyLen);

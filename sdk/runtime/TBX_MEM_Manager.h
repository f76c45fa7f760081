// Growable byte buffers described by three caller variables: pointer (null = none),
// capacity and length of valid data. Every function returns 1 on success and 0 on a bad
// argument or a failed allocation, leaving the buffer as it was. The caller frees the
// pointer with free().
#pragma once

int TBX_F_MEM_MG_AddDataToBuf(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen, const void* in_pData,
                              int in_iLen);
int TBX_F_MEM_MG_SetDataToBuf(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen, const void* in_pData,
                              int in_iLen);
int TBX_F_MEM_MG_AllocDataBuf(unsigned char** io_ppBuf, int* io_piCap, int in_iLen);
int TBX_F_MEM_MG_ExpandDataBuf(unsigned char** io_ppBuf, int* io_piCap, int in_iKeepLen, int in_iSize);
int TBX_F_MEM_MG_BufInsideCopy(unsigned char* io_pBuf, int* io_piLen, int in_iDropLen);

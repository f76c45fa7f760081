// The stream adapter of a playing HZDH camera: a stream parser front end whose parsed frames
// come out as media frame heads and copies of their bytes.
#pragma once

#include "TBX_MON_MediaFrame.h"

class DhStreamParser;

typedef struct _TBX_S_PVM_DP_HZDH_SP_MEDIAPARSE_DATA {
    DhStreamParser* pDhStreamParser;
} _TBX_S_PVM_DP_HZDH_SP_MEDIAPARSE_DATA;

// Results of TBX_F_PVM_DP_HZDH_SP_GetFrameData.
#define TBX_D_PVM_DP_HZDH_SP_FRAME 1      // a frame was given out
#define TBX_D_PVM_DP_HZDH_SP_NO_FRAME 0   // none left
#define TBX_D_PVM_DP_HZDH_SP_SKIPPED (-1) // a frame that maps to no media head was passed over

// Null when memory runs out.
_TBX_S_PVM_DP_HZDH_SP_MEDIAPARSE_DATA* TBX_F_PVM_DP_HZDH_SP_CreateDhStreamParserModule();
// A null adapter is ignored.
void TBX_F_PVM_DP_HZDH_SP_DestroyDhStreamParserModule(_TBX_S_PVM_DP_HZDH_SP_MEDIAPARSE_DATA* in_pAdapter);
// 1 when the front end took the bytes, else 0 (no format detected yet: the bytes are dropped).
int TBX_F_PVM_DP_HZDH_SP_AddMediaData(_TBX_S_PVM_DP_HZDH_SP_MEDIAPARSE_DATA* in_pAdapter,
                                      const unsigned char* in_pData, int in_iLen);
// The next frame: its bytes copied into the caller's growable buffer (pointer, capacity, length)
// and the head fields its kind sets written into io_pHead (the others keep their values).
int TBX_F_PVM_DP_HZDH_SP_GetFrameData(_TBX_S_PVM_DP_HZDH_SP_MEDIAPARSE_DATA* in_pAdapter,
                                      _TBX_S_MON_MEDIA_FRAME_HEAD* io_pHead, unsigned char** io_ppBuf,
                                      int* io_piCap, int* io_piLen);
void TBX_F_PVM_DP_HZDH_SP_ReleaseDataBuf(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen);

// Reads the picture size and the time resolution from MPEG-4 Part 2 video headers, and the
// header start codes the parsers look for.
#pragma once

#include "DH_FRAME_INFO.h"

#include <cstdint>

// Start codes (00 00 01 xx as a code).
#define TBX_D_SP_MPEG4_VO_FIRST 0x00000100u // video object, 00 to 1F
#define TBX_D_SP_MPEG4_VO_LAST 0x0000011Fu
#define TBX_D_SP_MPEG4_VOL_FIRST 0x00000120u // video object layer, 20 to 2F
#define TBX_D_SP_MPEG4_VOL_LAST 0x0000012Fu
#define TBX_D_SP_MPEG4_VOS 0x000001B0u // visual object sequence
#define TBX_D_SP_MPEG4_VOS_END 0x000001B1u
#define TBX_D_SP_MPEG4_USER_DATA 0x000001B2u
#define TBX_D_SP_MPEG4_GOV 0x000001B3u // group of VOP
#define TBX_D_SP_MPEG4_VISUAL_OBJECT 0x000001B5u
#define TBX_D_SP_MPEG4_VOP 0x000001B6u // a picture

// The size given for a VOL that cannot be read.
#define TBX_D_SP_MPEG4_DEFAULT_WIDTH 352
#define TBX_D_SP_MPEG4_DEFAULT_HEIGHT 288

// Walks the headers from in_pData (in_iLen bytes) to the first video object layer header of
// rectangular shape: 0 with its width, height and vop_time_increment_resolution, else -1.
int Mpeg4_Analyse(const unsigned char* in_pData, int in_iLen, int* out_piWidth, int* out_piHeight,
                  int* out_piTimeResolution);

// Width and height from Mpeg4_Analyse, or the default size when it fails.
void Mpeg4_PictureSize(const unsigned char* in_pData, int in_iLen, int* out_piWidth, int* out_piHeight);

// The time code of a group of VOP header from the bytes after its start code (in_llLen of them):
// hour, minute and second (the marker bit between minute and second skipped) and the time value
// in seconds. False, with nothing set, when fewer than 3 bytes are there.
bool Mpeg4_GovTime(const unsigned char* in_pAfterCode, int64_t in_llLen, DH_FRAME_INFO* io_pFrame);

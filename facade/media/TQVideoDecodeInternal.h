// Shared between the decoder library's source files.
#pragma once

#include "TQVideoDecode.h"

// Decodes a JPEG into the context's RGBA buffer; 1 on success, 0 on failure (sizes 0).
int TQVIDEODECODE_DecodeJpeg(tag_L264Decode* in_pContext, const uint8_t* in_pData, int in_iLen);
// True when the context holds a decoded 8-bit 4:2:0 picture that the table converters can read.
bool TQVIDEODECODE_HasPlanar420(const tag_L264Decode* in_pContext);

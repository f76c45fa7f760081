// Reads the picture size and the time resolution from MPEG-4 Part 2 video headers.
#pragma once

// Walks the headers from in_pData (in_iLen bytes) to the first video object layer header of
// rectangular shape: 0 with its width, height and vop_time_increment_resolution, else -1.
int Mpeg4_Analyse(const unsigned char* in_pData, int in_iLen, int* out_piWidth, int* out_piHeight,
                  int* out_piTimeResolution);

// IMA/DVI ADPCM stream coder: 4-bit codes without a head, two per byte, the earlier sample
// in the high nibble (an odd final code takes the high nibble of the last byte). The state
// runs on from call to call, so consecutive calls continue one stream.
//
// Plain functions over caller buffers: no allocation, locks or logging.
#pragma once

typedef struct adpcm_state_t {
    short valprev;     // predicted value: the last sample
    signed char index; // step index, 0 to 88 (other values are clamped)
} adpcm_state_t;

// Codes in_iSamples 16-bit samples into (in_iSamples + 1) / 2 bytes, starting from and
// updating the state. Returns the new step index (the state's index; with no samples or a
// null pointer nothing is coded).
int adpcm_coder(short* in_pSamples, char* out_pCodes, int in_iSamples, adpcm_state_t* io_pState);

// Decodes in_iSamples codes (from (in_iSamples + 1) / 2 bytes) into 16-bit samples,
// starting from and updating the state. Returns the state after the call.
adpcm_state_t adpcm_decoder(char* in_pCodes, short* out_pSamples, int in_iSamples, adpcm_state_t* io_pState);

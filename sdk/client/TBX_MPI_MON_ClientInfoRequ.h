// Updating the client's own information on the platform (needs a login).
#pragma once

#include "TBX_MPI_MON_Client.h"

#include <cstdint>

#define TBX_D_MPI_MON_FUNC_UPDATE_CLIENT_INFO 0x30105u

// Texts of 31 characters (the long one 511); the client id is the current login's.
int TBX_F_MPI_MON_CLT_UpdateClientInfo(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iClientType,
                                       const char* in_sText1, const char* in_sText2, const char* in_sText3,
                                       const char* in_sText4, const char* in_sText5, int in_iValue1,
                                       int in_iValue2, const char* in_sText6, const char* in_sText7,
                                       const char* in_sText8, const char* in_sText9,
                                       const char* in_sLongText);

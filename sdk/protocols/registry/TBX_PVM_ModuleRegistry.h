// The device protocol modules, in the order the protocol bus registers them. A new protocol
// exports its descriptor from its own folder and gets one line here.
#pragma once

#include "TBX_PVM_DevProtocol.h"

// The number of modules and the list itself (never null, fixed for the life of the program).
int TBX_F_PVM_GetModuleNum();
const _TBX_S_PVM_MODULE_DESC* const* TBX_F_PVM_GetModuleList();
// The module of a vendor id, or null.
const _TBX_S_PVM_MODULE_DESC* TBX_F_PVM_FindModule(uint32_t in_dwVendorId);

// The SZQH device protocol module: live view, PTZ, record search and playback, talk, alarms and the device
// password, with up to 8 cameras per device.
//
// Built on the further-vendor frame (TBX_PVM_DP_VendorBase.h); its protocol's orders not
// carried out yet are answered at once with TBX_D_PVM_DP_RESULT_NOT_BUILT.
#pragma once

#include "TBX_PVM_DP_VendorBase.h"

TBX_PVM_DP_DECLARE_FRAME_NAMES(SZQH)

class TBX_C_PVM_DP_SZQH_Protocol : public TBX_C_PVM_DP_VendorBase {
  public:
    explicit TBX_C_PVM_DP_SZQH_Protocol(const _TBX_S_SYS_CLOCK& in_tClock = {});

  protected:
    // An order code outside the module's table: logged, not answered.
    void TBX_F_PVM_DP_DoUnhandledOrder(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead, unsigned char* in_pMsg,
                                       int in_iMsgLen) override;
};

// The module's entry in the registry.
extern const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_SZQH_MODULE_DESC;

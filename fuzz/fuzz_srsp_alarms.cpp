// The three SRSP alarm report layouts: the first input byte picks the layout, the rest is
// the packet. A report shorter than its layout is refused; the texts read stay terminated
// inside their fields and nothing is read past the packet.
#include "TBX_PVM_DP_SRSP_Answers.h"
#include "TBX_PVM_DP_SRSP_ProDefine.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16)) {
        return 0;
    }
    static const uint16_t kFunc[] = {P5_UP_ALARM_INFO, P5_SEND_ALARM_INFO, P5_EX_SEND_ALARM_INFO};
    static const int kFixed[] = {44, 40, 72};
    const int pick = data[0] % 3;
    std::vector<unsigned char> packet(data + 1, data + size);
    _TBX_S_PVM_OB_ALARM_DATA alarm;
    uint32_t channel = 0;
    const int ok = TBX_F_PVM_DP_SRSP_ReadAlarm(packet.data(), static_cast<int>(packet.size()), kFunc[pick],
                                               &alarm, &channel);
    Check(ok == (static_cast<int>(packet.size()) >= kFixed[pick] ? 1 : 0));
    if (ok) {
        Check(strnlen(alarm.sAlarmText, sizeof alarm.sAlarmText) < sizeof alarm.sAlarmText);
        Check(strnlen(alarm.sAlarmSource, sizeof alarm.sAlarmSource) < sizeof alarm.sAlarmSource);
    }
    return 0;
}

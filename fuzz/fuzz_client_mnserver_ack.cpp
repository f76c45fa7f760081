// The statistics reporter's acknowledgement reader on untrusted datagrams: it reads only a
// datagram of exactly the report's size and never past it, decoding in place.
#include "TBX_MPI_MON_MnServer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> msg(data, data + size);
    const int r = TBX_F_MPI_MON_MN_DoRecvUdpMsg_SCTR_UPDATE_CLIENT_STATE_V2(nullptr, msg.data(),
                                                                            static_cast<int>(msg.size()));
    if (r == 1 && size != TBX_D_MPI_MON_MN_REPORT_SIZE) {
        abort();
    }
    return 0;
}

// The newest-version reply reader on untrusted bytes: an accepted reply gives terminated
// texts within their fields and came from at least the bytes read; a refused one writes
// nothing.
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_VerInfoRequ.h"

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
    std::vector<unsigned char> reply(data, data + size);
    _TBX_S_MPI_MON_NEW_VER_INFO info;
    memset(&info, 'x', sizeof info);
    const int ok =
        TBX_F_MPI_MON_CLT_PR_ReadNewVerInfoReply(reply.data(), static_cast<int>(reply.size()), &info);
    if (ok == 1) {
        Check(size >= TBX_D_MPI_MON_NEW_VER_REPLY_MIN);
        Check(memchr(info.sText1, 0, sizeof info.sText1) != nullptr);
        Check(memchr(info.sText2, 0, sizeof info.sText2) != nullptr);
        Check(memchr(info.sText3, 0, sizeof info.sText3) != nullptr);
        Check(memchr(info.sText4, 0, sizeof info.sText4) != nullptr);
    } else {
        Check(size < TBX_D_MPI_MON_NEW_VER_REPLY_MIN && info.sText1[0] == 'x' && info.sText4[127] == 'x');
    }
    return 0;
}

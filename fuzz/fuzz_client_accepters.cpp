// The accepter list reply reader on untrusted bytes: an accepted reply is exactly its fixed
// part plus count entries, every entry's texts end inside their fields; a refused one
// allocates nothing.
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_EmpowerRequ.h"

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
    _TBX_S_MPI_MON_EMP_ACCEPTER_USER* list = nullptr;
    int count = -1;
    const int ok =
        TBX_F_MPI_MON_CLT_PR_ReadAccepterReply(reply.data(), static_cast<int>(reply.size()), &list, &count);
    if (ok != 1) {
        Check(list == nullptr && count == 0);
        return 0;
    }
    Check(size ==
          TBX_D_MPI_MON_EMP_ACCEPTER_HEAD + static_cast<size_t>(count) * TBX_D_MPI_MON_EMP_ACCEPTER_SIZE);
    Check((count == 0) == (list == nullptr));
    for (int i = 0; i < count; ++i) {
        Check(memchr(list[i].sUserId, 0, sizeof list[i].sUserId) != nullptr);
        Check(memchr(list[i].sText, 0, sizeof list[i].sText) != nullptr);
    }
    TBX_F_MPI_MON_CLT_EMP_ReleaseDevAccepterUserList(list);
    return 0;
}

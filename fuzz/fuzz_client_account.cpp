// The account reply readers on untrusted bytes: byte 0 picks the rights reply of 0x30107
// (count at 40), of 0x30108 (count at 68) or the registration reply of 0x3010A with its
// password deciphering (bit 1: a password is wanted). An accepted rights reply gives 0-128
// rights, all inside the reply; an accepted registration gives terminated texts within
// their buffers; a refused reply writes nothing.
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_AccountRequ.h"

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
    if (size < 1) {
        return 0;
    }
    const uint8_t pick = data[0];
    std::vector<unsigned char> reply(data + 1, data + size);
    const int len = static_cast<int>(reply.size());
    if ((pick & 1) == 0) {
        const int countAt = (pick & 2) != 0 ? 68 : 40;
        uint32_t pop[TBX_D_MPI_MON_USER_POP_MAX + 1];
        memset(pop, 0xA5, sizeof pop);
        int count = -1;
        const int ok = TBX_F_MPI_MON_CLT_PR_ReadUserPopReply(reply.data(), len, countAt, &count, pop);
        Check(pop[TBX_D_MPI_MON_USER_POP_MAX] == 0xA5A5A5A5u);
        if (ok == 1) {
            Check(count >= 0 && count <= TBX_D_MPI_MON_USER_POP_MAX);
            Check(countAt + 4 + 4 * count <= len);
        } else {
            Check(count == -1 && pop[0] == 0xA5A5A5A5u);
        }
        return 0;
    }
    const int wantPwd = (pick & 2) != 0 ? 1 : 0;
    char userId[33];
    char pwd[TBX_D_MPI_MON_REG_PWD_SIZE + 1];
    memset(userId, 'x', sizeof userId);
    memset(pwd, 'x', sizeof pwd);
    const int ok = TBX_F_MPI_MON_CLT_PR_ReadRegisterReply(reply.data(), len, wantPwd, 1, userId, pwd);
    Check(userId[32] == 'x' && pwd[TBX_D_MPI_MON_REG_PWD_SIZE] == 'x');
    if (ok == 1) {
        Check(memchr(userId, 0, 32) != nullptr);
        Check(wantPwd == 0 || memchr(pwd, 0, TBX_D_MPI_MON_REG_PWD_SIZE) != nullptr);
    } else {
        Check(userId[0] == 'x' && pwd[0] == 'x');
    }
    return 0;
}

// LAN connection datagrams from a device: connect replies and what the receive path takes
// (device data and device disconnects). The input is one datagram; the connection carries
// the ids the datagram names, so the checks past the ids are reached. Whatever is handed
// out must lie inside the datagram, and the receive buffer must hold the count and a zero.
#include "TBX_MPI_MON_DevNetComWork.h"
#include "TBX_SYS_ByteOrder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65535) {
        return 0;
    }
    const auto* d = reinterpret_cast<const unsigned char*>(data);
    const int len = static_cast<int>(size);
    _TBX_S_MPI_MON_DNCW_CONN c{};
    std::strcpy(c.sDevId, "DEV1");
    if (size >= 52) {
        c.dwConnId = tbxbo::Get32(d + 8);
        c.dwDevConnId = tbxbo::Get32(d + 48);
        std::memcpy(c.sDevId, d + 16, 32);
        c.sDevId[32] = '\0';
    }
    uint32_t result = 0;
    uint32_t devConn = 0;
    char user[64];
    char pwd[64];
    if (TBX_F_MPI_MON_DNCW_ReadConnectReply(d, len, c.dwConnId, c.sDevId, &result, &devConn, user, pwd) ==
        1) {
        Check(size >= TBX_D_MPI_MON_DNCW_CONNECT_SIZE && strnlen(user, 64) < 64 && strnlen(pwd, 64) < 64);
    }
    int off = -1;
    int n = -1;
    int kind = TBX_F_MPI_MON_DNCW_ReadDevDatagram(&c, d, len, &off, &n);
    if (kind == TBX_D_MPI_MON_DNCW_RX_DATA) {
        Check(off >= 0 && n >= 0 && off + n == len);
    }
    // The receive path over a datagram socket pair.
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM, 0, sv) != 0) {
        return 0;
    }
    if (size > 0 && write(sv[1], d, size) == static_cast<ssize_t>(size)) {
        c.iSocket = sv[0];
        unsigned char* buf = nullptr;
        int cap = 0;
        int got = 0;
        unsigned int closed = 9;
        if (TBX_F_MPI_MON_DNCW_RecvData(&c, &buf, &cap, &got, &closed, 0) == 1) {
            Check(closed == 1 || (kind == TBX_D_MPI_MON_DNCW_RX_DATA && got == n && cap >= n + 1 &&
                                  buf[n] == 0 && std::memcmp(buf, d + off, static_cast<size_t>(n)) == 0));
        }
        std::free(buf);
    }
    close(sv[0]);
    close(sv[1]);
    return 0;
}

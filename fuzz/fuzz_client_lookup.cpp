// The user lookup's readers on untrusted bytes: the entry answer and the datagram user
// answer (byte 0 picks which; with bit 7 of byte 1 the heads are set right first so the
// fields behind them are reached), the 0x3011D answer body, and the TCP stream reader fed
// in pieces (byte 1 sets the piece size). An accepted answer holds its checks; the stream reader never grows
// the buffer, never reads past it and always ends.
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_PrUserQuery.h"
#include "TBX_SYS_ByteOrder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Written into the fixed heads and passed to every reader as the expected transaction id.
constexpr uint32_t kTransId = 0x11223344;

void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

// Inputs under 64 bytes are left alone; otherwise the magics, the 16-bit length at 26, the
// function at 48 and the id at 52 are set so the reader gets past its head checks.
void FixHeads(std::vector<unsigned char>& b, uint32_t func) {
    if (b.size() < 64) {
        return;
    }
    tbxbo::Put32(b.data(), TBX_D_MPI_MON_QUAS_UDP_MAGIC);
    tbxbo::Put16(b.data() + 26, static_cast<uint16_t>(b.size()));
    tbxbo::Put32(b.data() + 28, TBX_D_MPI_MON_QUAS_PACKET_MAGIC);
    tbxbo::Put32(b.data() + 48, func);
    tbxbo::Put32(b.data() + 52, kTransId);
}

void Datagram(int kind, bool fix, const uint8_t* data, size_t size) {
    std::vector<unsigned char> b(data, data + size);
    if (kind == 0) {
        if (fix) {
            FixHeads(b, TBX_D_MPI_MON_QUAS_FUNC_QUERY_AUTH_ADDR);
            // The accepted path requires the word at 60 to be 0, so the fix sets it.
            if (b.size() >= 64) {
                tbxbo::Put32(b.data() + 60, 0);
            }
        }
        char addr[TBX_D_MPI_MON_QUAS_AUTH_ADDR_SIZE];
        // Filled with 'x' so an address copied without its terminator fails the strnlen check.
        memset(addr, 'x', sizeof addr);
        uint16_t port = 0;
        if (TBX_F_MPI_MON_PR_QUAS_ReadAuthAddrAnswer(b.data(), static_cast<int>(b.size()), kTransId, addr,
                                                     &port) == 1) {
            // An accepted answer must agree with its own length field and id, and the port must be
            // the 16-bit value at offset 244.
            Check(b.size() >= 246 && b.size() <= TBX_D_MPI_MON_QUAS_MAX_UDP_ANSWER);
            Check(tbxbo::Get16(b.data() + 26) == b.size() && tbxbo::Get32(b.data() + 52) == kTransId);
            Check(tbxbo::Get32(b.data() + 60) == 0);
            Check(strnlen(addr, sizeof addr) < sizeof addr);
            Check(port == tbxbo::Get16(b.data() + 244));
        }
    } else {
        if (fix) {
            FixHeads(b, TBX_D_MPI_MON_QUAS_FUNC_UDP_QUERY_USER);
        }
        uint32_t result = 0;
        uint32_t flag = 0;
        char addr[TBX_D_MPI_MON_QUAS_USER_ADDR_SIZE];
        char text[TBX_D_MPI_MON_QUAS_USER_TEXT_SIZE];
        if (TBX_F_MPI_MON_PR_QUAS_ReadUdpUserAnswer(b.data(), static_cast<int>(b.size()), kTransId, &result,
                                                    &flag, addr, text) == 1) {
            Check(b.size() == TBX_D_MPI_MON_QUAS_UDP_USER_REQU_SIZE);
            Check(result == tbxbo::Get32(b.data() + 60) && flag == tbxbo::Get32(b.data() + 100));
            // Only the first 16 bytes of the text are required to hold a terminator.
            Check(strnlen(addr, sizeof addr) < sizeof addr && strnlen(text, 16) < 16);
        }
    }
}

// Feeds the bytes in pieces; len carries what the reader kept, and each piece is appended after
// it. With piece 10 and size 25 the pieces are 10, 10 and 5, and buf (size + 1) always has room.
void Stream(size_t piece, const uint8_t* data, size_t size) {
    std::vector<unsigned char> buf(size + 1);
    int len = 0;
    size_t fed = 0;
    while (fed < size) {
        const size_t n = size - fed < piece ? size - fed : piece;
        memcpy(buf.data() + len, data + fed, n);
        len += static_cast<int>(n);
        fed += n;
        // The reader may consume bytes but never add any, so len must not exceed this.
        const int before = len;
        // Starts at 7 so a reader that reports nothing found is seen not to have written it.
        uint32_t exists = 7;
        const int found = TBX_F_MPI_MON_PR_QUAS_DoTcpRecvHisData(-1, buf.data(), &len, kTransId, &exists);
        Check(len >= 0 && len <= before);
        if (found == 1) {
            Check(exists == 0 || exists == 1);
            return;
        }
        Check(found == 0 && exists == 7);
    }
}

void UserAtAuthSrv(const uint8_t* data, size_t size) {
    // Starts at 7 so the accepted check sees the value the reader wrote.
    uint32_t flag = 7;
    char addr[TBX_D_MPI_MON_QUAS_REDIRECT_ADDR_SIZE];
    char text[TBX_D_MPI_MON_QUAS_REDIRECT_ADDR_SIZE];
    if (TBX_F_MPI_MON_PR_ReadUserAtAuthSrvReply(data, static_cast<int>(size), "user", &flag, addr, text) ==
        1) {
        Check(size == TBX_D_MPI_MON_QUAS_USER_AT_AUTHSRV_BODY_SIZE && flag == tbxbo::Get32(data + 32));
        Check(strnlen(addr, sizeof addr) < sizeof addr && strnlen(text, sizeof text) < sizeof text);
        // A nonzero flag must come with an empty address.
        Check(flag == 0 || addr[0] == '\0');
    } else {
        Check(size != TBX_D_MPI_MON_QUAS_USER_AT_AUTHSRV_BODY_SIZE);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // Kinds 0 and 1 are datagrams, 2 is the stream with a piece size of 1 to 97, and 3 is the
    // 0x3011D body.
    const int kind = data[0] % 4;
    if (kind == 2) {
        Stream(1 + data[1] % 97, data + 2, size - 2);
    } else if (kind == 3) {
        UserAtAuthSrv(data + 2, size - 2);
    } else {
        Datagram(kind, (data[1] & 0x80) != 0, data + 2, size - 2);
    }
    return 0;
}

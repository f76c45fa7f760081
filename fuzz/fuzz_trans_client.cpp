// The live transaction client against a server made of untrusted bytes, over loopback: the
// client's worker receives them in pieces, splits, decodes and dispatches them while a call
// waits. The call ends (answered, dropped with the connection or timed out, never hung), an
// answered call got the body of an answer sent to it, pushed packets reach the data
// callback with their body inside what was handed over, and everything the client sends
// back (its request, heartbeat answers) is well-formed packets.
//
// Input: byte 0 sets the piece size; then records, each a kind byte and its bytes: raw
// bytes; an answer to the waiting call (flags, result, a length-word offset, body); a
// heartbeat request; a pushed packet (function, direction, ids, body).
#include "TBX_MON_COM_PACKET_SetHead.h"
#include "TBX_SMP_COM_TRANS_Client.h"
#include "TBX_SMP_COM_TRANS_PrWork.h"
#include "TBX_SYS_ByteOrder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

void CheckAt(bool ok, int line) {
    if (!ok) {
        fprintf(stderr, "fuzz_trans_client: check at line %d failed\n", line);
        abort();
    }
}
#define Check(ok) CheckAt((ok), __LINE__)

int g_listen = -1;
uint16_t g_port = 0;
constexpr uint32_t kFunc = 0x0003810F;

int RecvData(void*, const unsigned char* in_pData, int in_iLen) {
    // From the inner head on: the head and a body inside what was handed over.
    _TBX_S_SMP_COM_PACKET_HEAD head{};
    Check(in_pData != nullptr && TBX_F_MON_COM_PACKET_ReadComHead(in_pData, in_iLen, &head) == 1);
    Check(head.dwBodyLen <= static_cast<uint32_t>(in_iLen - TBX_D_MON_COM_PACKET_INNER_LEN));
    return 0;
}

bool ReadExactly(int fd, unsigned char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) {
            return false;
        }
        const ssize_t r = recv(fd, out + got, n - got, 0);
        if (r <= 0) {
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

std::vector<unsigned char> Packet(uint16_t in_wFlags, uint16_t in_wDirection, uint32_t in_dwFunc,
                                  uint32_t in_dwTrans, uint32_t in_dwExtra, uint32_t in_dwResult,
                                  uint32_t in_dwBodyLenWord, const std::vector<unsigned char>& in_body) {
    std::vector<unsigned char> p(TBX_D_MON_COM_PACKET_HEAD_LEN + in_body.size());
    _TBX_S_MON_COM_PACKET_OUTER outer{TBX_D_MON_COM_PACKET_MAGIC, static_cast<uint32_t>(p.size()), 0,
                                      in_wFlags, 0};
    _TBX_S_SMP_COM_PACKET_HEAD head{TBX_D_MON_COM_PACKET_VERSION,
                                    in_wDirection,
                                    in_dwFunc,
                                    in_dwTrans,
                                    in_dwExtra,
                                    in_dwResult,
                                    in_dwBodyLenWord};
    TBX_F_MON_COM_PACKET_WriteHead(p.data(), &outer, &head);
    std::copy(in_body.begin(), in_body.end(), p.begin() + TBX_D_MON_COM_PACKET_HEAD_LEN);
    return p;
}

struct Input {
    const uint8_t* p;
    size_t n;
    uint8_t Byte() {
        if (n == 0) {
            return 0;
        }
        --n;
        return *p++;
    }
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v |= static_cast<uint32_t>(Byte()) << (8 * i);
        }
        return v;
    }
    std::vector<unsigned char> Bytes() {
        size_t len = Byte();
        len = len < n ? len : n;
        std::vector<unsigned char> b(p, p + len);
        p += len;
        n -= len;
        return b;
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Check(bind(g_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(g_listen, 8) == 0);
    socklen_t l = sizeof a;
    getsockname(g_listen, reinterpret_cast<sockaddr*>(&a), &l);
    g_port = ntohs(a.sin_port);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_listen < 0) {
        LLVMFuzzerInitialize(nullptr, nullptr);
    }
    if (size < 1 || size > 4096) {
        return 0;
    }
    const size_t piece = 1 + data[0] % 97;
    _TBX_S_SMP_COM_TRANS_WORK_DATA* client =
        TBX_F_SMP_COM_TRANS_StartClient("127.0.0.1", g_port, RecvData, nullptr, 0);
    Check(client != nullptr);
    const int server = accept(g_listen, nullptr, nullptr);
    Check(server >= 0);

    std::atomic<int> callResult{1000};
    uint32_t result = 0;
    unsigned char* body = nullptr;
    int cap = 0;
    int len = 0;
    const unsigned char ask[] = {'q', '?'};
    std::thread caller([&] {
        callResult = TBX_F_SMP_COM_TRANS_CallRemoteProcess(client, kFunc, ask, sizeof ask, &result, &body,
                                                           &cap, &len, 2000);
    });
    // The request: its ids answer the call.
    unsigned char request[TBX_D_MON_COM_PACKET_HEAD_LEN + sizeof ask];
    Check(ReadExactly(server, request, sizeof request));
    _TBX_S_MON_COM_PACKET_OUTER outer{};
    _TBX_S_SMP_COM_PACKET_HEAD head{};
    Check(TBX_F_MON_COM_PACKET_ReadHead(request, sizeof request, &outer, &head) == 1);
    Check(outer.dwTotalLen == sizeof request && head.dwFunctionId == kFunc && head.dwBodyLen == sizeof ask);

    // The answers a successful call may have taken: uncoded, their body as long as the length
    // word says (when it fits).
    std::vector<std::pair<uint32_t, std::vector<unsigned char>>> answers;
    bool codedAnswer = false;
    int heartbeats = 0;
    Input in{data + 1, size - 1};
    std::vector<unsigned char> stream;
    while (in.n > 0) {
        const uint8_t kind = in.Byte() % 4;
        if (kind == 0) {
            const std::vector<unsigned char> raw = in.Bytes();
            stream.insert(stream.end(), raw.begin(), raw.end());
            continue;
        }
        const uint16_t flags = (in.Byte() % 4) == 0 ? 2 : 0;
        const uint32_t word = in.Byte();
        std::vector<unsigned char> b = in.Bytes();
        const uint32_t bodyWord =
            word < 8 ? static_cast<uint32_t>(b.size()) + word - 4 : static_cast<uint32_t>(b.size());
        std::vector<unsigned char> p;
        if (kind == 1) {
            const uint32_t res = word;
            p = Packet(flags, TBX_D_MON_COM_PACKET_RESPONSE, kFunc, head.dwTransId, head.dwExtraId, res,
                       bodyWord, b);
            if (flags != 0) {
                codedAnswer = true;
            } else if (bodyWord > 0 && bodyWord <= b.size()) {
                // Bytes past the length word are no part of the body.
                answers.emplace_back(res, std::vector<unsigned char>(b.begin(), b.begin() + bodyWord));
            }
        } else if (kind == 2) {
            p = Packet(flags, TBX_D_MON_COM_PACKET_REQUEST, TBX_D_SMP_COM_TRANS_HEARTBEAT_FUNC, in.U32(),
                       in.U32(), 0, bodyWord, b);
            ++heartbeats;
        } else {
            const uint32_t func = in.U32();
            const uint16_t dir = in.Byte() % 2;
            p = Packet(flags, dir, func, in.U32(), in.U32(), 0, bodyWord, b);
            heartbeats += func == TBX_D_SMP_COM_TRANS_HEARTBEAT_FUNC && dir == TBX_D_MON_COM_PACKET_REQUEST;
        }
        stream.insert(stream.end(), p.begin(), p.end());
    }
    for (size_t off = 0; off < stream.size(); off += piece) {
        const size_t n = stream.size() - off < piece ? stream.size() - off : piece;
        if (send(server, stream.data() + off, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) {
            break;
        }
    }
    // Whatever came, the end of the connection ends a call still waiting.
    shutdown(server, SHUT_WR);
    caller.join();
    const int rc = callResult.load();
    Check(rc == 0 || rc == TBX_D_SMP_COM_TRANS_CALL_NOT_CONNECTED || rc == TBX_D_SMP_COM_TRANS_CALL_TIMEOUT ||
          rc == TBX_D_SMP_COM_TRANS_CALL_COPY_FAIL);
    if (rc == 0 && !codedAnswer) {
        bool known = false;
        for (const auto& a : answers) {
            known = known || (a.first == result && a.second.size() == static_cast<size_t>(len) &&
                              memcmp(a.second.data(), body, a.second.size()) == 0);
        }
        Check(known);
    }
    TBX_F_SMP_COM_TRANS_ReleaseDataBuf(body);
    TBX_F_SMP_COM_TRANS_StopClient(client);
    // What the client sent after its request: whole, well-formed packets (heartbeat answers).
    std::vector<unsigned char> back;
    unsigned char chunk[4096];
    for (;;) {
        const ssize_t r = recv(server, chunk, sizeof chunk, MSG_DONTWAIT);
        if (r <= 0) {
            break;
        }
        back.insert(back.end(), chunk, chunk + r);
    }
    close(server);
    std::vector<std::vector<unsigned char>> packets;
    Check(TBX_F_SMP_COM_TRANS_PR_SplitPackets(&back, &packets) == TBX_D_SMP_COM_TRANS_TAKE_MORE);
    Check(back.empty());
    Check(static_cast<int>(packets.size()) <= heartbeats);
    for (auto& p : packets) {
        Check(TBX_F_SMP_COM_TRANS_PR_ClassifyPacket(&p) != TBX_D_SMP_COM_TRANS_PKT_BROKEN);
    }
    return 0;
}

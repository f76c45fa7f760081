// The live transaction client against a server made of untrusted bytes, over loopback: the
// client's worker receives them in pieces, splits, decodes and dispatches them while a call
// waits. The call ends (answered, or timed out, never hung), an answered call got the body
// of an answer sent to it, pushed packets reach the data callback with their body inside
// what was handed over, and everything the client sends back (its request, heartbeat
// answers, its own heartbeats) is well-formed packets. A call still waiting when the
// connection has ended would wait out its timeout; once the client has dropped the
// connection (it has then taken everything that came before the end), the harness wakes it
// as a stop of the client would, so no input waits on real time.
//
// One client serves every input (its worker is started once): it reconnects at once after
// each input's connection ends, on a clock the harness moves past the reconnect gap, so no
// input waits on the worker's idle pause.
//
// With the high bit of byte 0 the call is the no-login client's e-mail query over the same
// client: its answer's e-mail field must come back as a terminated text of the field.
//
// Input: byte 0 sets the piece size (and the call); then records, each a kind byte and its bytes: raw
// bytes; an answer to the waiting call (flags, result, a length-word offset, body); a
// heartbeat request; a pushed packet (function, direction, ids, body).
#include "TBX_MON_COM_PACKET_SetHead.h"
#include "TBX_MPI_MON_NoLoginClient.h"
#include "TBX_SMP_COM_TRANS_Client.h"
#include "TBX_SMP_COM_TRANS_PrWork.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Thread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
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
const unsigned char kAsk[] = {'q', '?'};
constexpr char kUser[] = "fuzzuser";
constexpr size_t kEmailAskLen = 32 + TBX_D_MPI_MON_HNP_EMAIL_SIZE;
_TBX_S_SMP_COM_TRANS_WORK_DATA* g_client = nullptr;
int g_server = -1; // the server's end of the client's current connection

// The client's clock: moved on by more than the reconnect gap for every input.
std::atomic<int64_t> g_nowMs{1000000};
int64_t Clock(void*) {
    return g_nowMs.load();
}

int RecvData(void*, const unsigned char* in_pData, int in_iLen) {
    // From the inner head on: the head and a body inside what was handed over.
    _TBX_S_SMP_COM_PACKET_HEAD head{};
    Check(in_pData != nullptr && TBX_F_MON_COM_PACKET_ReadComHead(in_pData, in_iLen, &head) == 1);
    Check(head.dwBodyLen <= static_cast<uint32_t>(in_iLen - TBX_D_MON_COM_PACKET_INNER_LEN));
    return 0;
}

// poll that goes on waiting when a signal (libFuzzer's timeout alarm) interrupts it.
int PollIn(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    return r;
}

bool ReadExactly(int fd, unsigned char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        if (PollIn(fd, 2000) <= 0) {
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

// One thread that makes the waiting call for every input.
class Caller {
  public:
    Caller() : thread_([this] { Run(); }) {}
    // Starts the call (the e-mail query when asked); Wait gives its result.
    void Start(bool email) {
        std::lock_guard<std::mutex> lock(m_);
        email_ = email;
        go_ = true;
        done_ = false;
        cv_.notify_all();
    }
    int Wait(uint32_t* result, std::vector<unsigned char>* body, std::string* email) {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return done_; });
        *result = result_;
        *body = body_;
        *email = email_text_;
        return rc_;
    }

  private:
    void Run() {
        unsigned char* buf = nullptr;
        int cap = 0;
        for (;;) {
            bool email = false;
            {
                std::unique_lock<std::mutex> lock(m_);
                cv_.wait(lock, [this] { return go_; });
                go_ = false;
                email = email_;
            }
            if (email) {
                _TBX_S_MPI_MON_HNP_CLIENT_DATA hnp{};
                hnp.hTransClient = g_client;
                char text[TBX_D_MPI_MON_HNP_EMAIL_SIZE];
                memset(text, 'x', sizeof text);
                const int code = TBX_F_MPI_MON_HNP_QueryRegEmail(&hnp, kUser, text);
                // Whatever the answer, the field is a terminated text.
                Check(code != TBX_D_MPI_MON_HNP_OK || memchr(text, 0, sizeof text) != nullptr);
                std::lock_guard<std::mutex> lock(m_);
                rc_ = code;
                email_text_ = code == TBX_D_MPI_MON_HNP_OK ? std::string(text) : std::string();
                done_ = true;
                cv_.notify_all();
                continue;
            }
            uint32_t result = 0;
            int len = 0;
            const int rc = TBX_F_SMP_COM_TRANS_CallRemoteProcess(g_client, kFunc, kAsk, sizeof kAsk, &result,
                                                                 &buf, &cap, &len, 2000);
            std::lock_guard<std::mutex> lock(m_);
            rc_ = rc;
            result_ = result;
            body_.assign(buf, buf + (rc == 0 && buf != nullptr && len > 0 ? len : 0));
            done_ = true;
            cv_.notify_all();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    bool go_ = false;
    bool email_ = false;
    bool done_ = false;
    int rc_ = 0;
    uint32_t result_ = 0;
    std::vector<unsigned char> body_;
    std::string email_text_;
    std::thread thread_;
};

// The server's end of the client's next connection, once the client counts it as connected.
int AcceptClient() {
    const int fd = accept(g_listen, nullptr, nullptr);
    Check(fd >= 0);
    for (int i = 0; TBX_F_SMP_COM_TRANS_CheckConnectState(g_client) != 1; ++i) {
        Check(i < 1000000);
        std::this_thread::yield();
    }
    return fd;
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
    const _TBX_S_SYS_CLOCK clock{&Clock, nullptr};
    g_client = TBX_F_SMP_COM_TRANS_StartClient("127.0.0.1", g_port, RecvData, nullptr, 0, &clock);
    Check(g_client != nullptr);
    Check(TBX_F_SMP_COM_TRANS_SetAutoReconnect(g_client, 1) == 1);
    g_server = AcceptClient();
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
    const bool email = (data[0] & 0x80) != 0;
    const uint32_t func = email ? TBX_D_MPI_MON_HNP_FUNC_QUERY_REG_EMAIL : kFunc;
    const size_t askLen = email ? kEmailAskLen : sizeof kAsk;
    // Lives as long as the process (its thread never ends).
    static Caller& caller = *new Caller;
    caller.Start(email);
    const int server = g_server;
    // The request: its ids answer the call. A heartbeat of the client's own may come first.
    _TBX_S_MON_COM_PACKET_OUTER outer{};
    _TBX_S_SMP_COM_PACKET_HEAD head{};
    for (;;) {
        unsigned char request[TBX_D_MON_COM_PACKET_HEAD_LEN + kEmailAskLen];
        Check(ReadExactly(server, request, TBX_D_MON_COM_PACKET_HEAD_LEN));
        Check(TBX_F_MON_COM_PACKET_ReadHead(request, TBX_D_MON_COM_PACKET_HEAD_LEN, &outer, &head) == 1);
        if (head.dwFunctionId == TBX_D_SMP_COM_TRANS_HEARTBEAT_FUNC &&
            head.wDirection == TBX_D_MON_COM_PACKET_REQUEST &&
            outer.dwTotalLen == TBX_D_MON_COM_PACKET_HEAD_LEN) {
            continue;
        }
        Check(outer.dwTotalLen == TBX_D_MON_COM_PACKET_HEAD_LEN + askLen && head.dwFunctionId == func &&
              head.dwBodyLen == askLen);
        Check(ReadExactly(server, request + TBX_D_MON_COM_PACKET_HEAD_LEN, askLen));
        // The e-mail query names its user in the first field.
        Check(!email || memcmp(request + TBX_D_MON_COM_PACKET_HEAD_LEN, kUser, sizeof kUser) == 0);
        break;
    }
    // Past the reconnect gap: once this input's connection ends, the client connects again
    // at once.
    g_nowMs += TBX_D_SMP_COM_TRANS_RECONNECT_GAP_MS + 1;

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
            p = Packet(flags, TBX_D_MON_COM_PACKET_RESPONSE, func, head.dwTransId, head.dwExtraId, res,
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
    shutdown(server, SHUT_WR);
    // What the client sent after its request, up to the end of the connection (the client
    // drops it when its end came): whole, well-formed packets, heartbeat answers no more than
    // the heartbeat requests sent, and its own heartbeats.
    std::vector<unsigned char> back;
    unsigned char chunk[4096];
    for (;;) {
        Check(PollIn(server, 10000) == 1);
        const ssize_t r = recv(server, chunk, sizeof chunk, 0);
        if (r <= 0) {
            break;
        }
        back.insert(back.end(), chunk, chunk + r);
    }
    // The client has taken all that came: a call still waiting got no answer.
    TBX_F_THREAD_Mutex_Lock(g_client->hStateMutex);
    TBX_F_SMP_COM_TRANS_PR_WakeWaitsLocked(g_client);
    TBX_F_THREAD_Mutex_Unlock(g_client->hStateMutex);
    uint32_t result = 0;
    std::vector<unsigned char> body;
    std::string emailText;
    const int rc = caller.Wait(&result, &body, &emailText);
    if (email) {
        // A found e-mail is the text of an answer's field: its bytes up to the first zero, at
        // most one short of the field.
        if (rc == TBX_D_MPI_MON_HNP_OK && !codedAnswer) {
            bool known = false;
            for (const auto& a : answers) {
                if (a.first != 0 || a.second.size() < kEmailAskLen) {
                    continue;
                }
                const char* field = reinterpret_cast<const char*>(a.second.data()) + 32;
                const size_t n = strnlen(field, TBX_D_MPI_MON_HNP_EMAIL_SIZE - 1);
                known = known || emailText == std::string(field, n);
            }
            Check(known);
        }
    } else {
        Check(rc == 0 || rc == TBX_D_SMP_COM_TRANS_CALL_NOT_CONNECTED ||
              rc == TBX_D_SMP_COM_TRANS_CALL_TIMEOUT || rc == TBX_D_SMP_COM_TRANS_CALL_COPY_FAIL);
    }
    if (!email && rc == 0 && !codedAnswer) {
        bool known = false;
        for (const auto& a : answers) {
            known = known || (a.first == result && a.second == body);
        }
        Check(known);
    }
    close(server);
    g_server = AcceptClient();
    std::vector<std::vector<unsigned char>> packets;
    Check(TBX_F_SMP_COM_TRANS_PR_SplitPackets(&back, &packets) == TBX_D_SMP_COM_TRANS_TAKE_MORE);
    Check(back.empty());
    int heartbeatAnswers = 0;
    for (auto& p : packets) {
        const int kind = TBX_F_SMP_COM_TRANS_PR_ClassifyPacket(&p);
        Check(kind == TBX_D_SMP_COM_TRANS_PKT_HEARTBEAT_RESPONSE ||
              kind == TBX_D_SMP_COM_TRANS_PKT_HEARTBEAT_REQUEST);
        heartbeatAnswers += kind == TBX_D_SMP_COM_TRANS_PKT_HEARTBEAT_RESPONSE;
    }
    Check(heartbeatAnswers <= heartbeats);
    return 0;
}

// The stream-server camera's exchanges against a server made of untrusted bytes, over
// loopback: the connect, then live view and talk, playback of a file, the record search or a
// download and its first fetch. Every answer of the server is built from the input; an answer
// to a request carries the request's ids, so the camera's reply readers see what the input
// makes of the body.
//
// Checked: every request is a whole packet; once the connect took a session, every request
// names it, and a fetch names the download id the start handed out; a connect's result, a
// play's, a playback's, a talk's and a download start's follow from the answer they took
// (result and length), the camera's state with them; a search lists no more files than the
// answer carries, each name terminated.
//
// Each request is answered with the input's next records: a proper answer (result, body, the
// body padded to a length), raw bytes, or a push. An answer without a proper answer ends the
// connection, so no call waits for its time-out.
//
// Input: byte 0 picks the operation after the connect; then the records, each a kind byte and
// its bytes; kind 0 ends the answer to one request.
#include "fuzz_input.h"
#include "TBX_MON_COM_PACKET_SetHead.h"
#include "TBX_MPI_MON_Camera.h"
#include "TBX_PVM_OrderBody.h"
#include "TBX_SYS_Clock.h"
#include "TBX_TOOLS_List.h"
#include "TBX_VPI_NSPB_Camera.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

void CheckAt(bool ok, int line) {
    if (!ok) {
        fprintf(stderr, "fuzz_nspb_camera_exchanges: check at line %d failed\n", line);
        abort();
    }
}
#define Check(ok) CheckAt((ok), __LINE__)

constexpr size_t kMaxInput = 16384;
constexpr int kHead = TBX_D_MON_COM_PACKET_HEAD_LEN;

uint32_t Le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

using Input = FuzzInput;

// The proper answer a request took, when no raw bytes went before it (which could have
// answered it themselves or broken the stream). Raw bytes after it may break the stream in
// the same read: the client then drops the connection and the calls waiting on it, the
// answered one among them.
struct Taken {
    bool clean = false;
    uint32_t result = 0;
    std::vector<unsigned char> body;
};

struct Server {
    int fd = -1;
    Input in;
    bool haveSession = false;
    uint32_t session = 0;
    bool haveDownId = false;
    uint32_t downId = 0;
    // The last answer to each function the harness looks at.
    Taken answers[0x20];
    bool dropped = false;
    bool anyRaw = false; // raw bytes went out: the stream may be broken from there on
};

int g_listen = -1;
uint16_t g_port = 0;

std::vector<unsigned char> Packet(uint16_t in_wDirection, uint32_t in_dwFunc, uint32_t in_dwTrans,
                                  uint32_t in_dwExtra, uint32_t in_dwResult,
                                  const std::vector<unsigned char>& in_body) {
    std::vector<unsigned char> p(kHead + in_body.size());
    _TBX_S_MON_COM_PACKET_OUTER outer{TBX_D_MON_COM_PACKET_MAGIC, static_cast<uint32_t>(p.size()), 0, 0, 0};
    _TBX_S_SMP_COM_PACKET_HEAD head{
        TBX_D_MON_COM_PACKET_VERSION,         in_wDirection, in_dwFunc, in_dwTrans, in_dwExtra, in_dwResult,
        static_cast<uint32_t>(in_body.size())};
    TBX_F_MON_COM_PACKET_WriteHead(p.data(), &outer, &head);
    std::copy(in_body.begin(), in_body.end(), p.begin() + kHead);
    return p;
}

bool ReadExactly(int fd, unsigned char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) {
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

void Send(int fd, const std::vector<unsigned char>& m) {
    (void)send(fd, m.data(), m.size(), MSG_NOSIGNAL);
}

// Answers one request with the input's records; false when it ended the connection.
bool Answer(Server& s, const _TBX_S_SMP_COM_PACKET_HEAD& req) {
    bool proper = false;
    bool raw = false;
    Taken& slot = s.answers[req.dwFunctionId & 0x1F];
    slot = Taken{};
    for (int k = 0; k < 16 && s.in.n > 0; ++k) {
        const uint8_t kind = s.in.Byte() % 4;
        if (kind == 0) {
            break;
        }
        if (kind == 1) {
            Send(s.fd, s.in.Bytes(s.in.Byte()));
            raw = true;
            s.anyRaw = true;
            continue;
        }
        if (kind == 3) { // a push: media or an alarm
            const uint32_t func =
                (s.in.Byte() & 1) != 0 ? TBX_D_VPI_NSPB_FUNC_MEDIA : TBX_D_VPI_NSPB_FUNC_PUSH_ALARM;
            std::vector<unsigned char> body = s.in.Bytes(s.in.U16() % 2048);
            Send(s.fd, Packet(TBX_D_MON_COM_PACKET_REQUEST, func, 0, 0, 0, body));
            continue;
        }
        const uint8_t r = s.in.Byte();
        const uint32_t result = r < 0xF0 ? 0u : (r == 0xFF ? s.in.U32() : r & 0x0Fu);
        std::vector<unsigned char> body = s.in.Bytes(s.in.U16() % 4096);
        const size_t padTo = s.in.U16() % 2048;
        if (body.size() < padTo) {
            body.resize(padTo, 0);
        }
        if (body.empty()) {
            body.push_back(0); // an answer without a body answers nothing
        }
        if (!proper) {
            slot.clean = !raw;
            slot.result = result;
            slot.body = body;
        }
        proper = true;
        Send(s.fd, Packet(TBX_D_MON_COM_PACKET_RESPONSE, req.dwFunctionId, req.dwTransId, req.dwExtraId,
                          result, body));
    }
    if (!proper) {
        shutdown(s.fd, SHUT_RDWR);
        s.dropped = true;
        return false;
    }
    // What the camera goes on with: the session of a whole connect answer, a download's id.
    if (slot.clean && slot.result == 0) {
        if (req.dwFunctionId == TBX_D_VPI_NSPB_FUNC_CONNECT &&
            slot.body.size() >= TBX_D_VPI_NSPB_CONNECT_BODY) {
            s.haveSession = true;
            s.session = Le32(slot.body.data() + TBX_D_VPI_NSPB_CONNECT_SESSION_AT);
        }
        if (req.dwFunctionId == TBX_D_VPI_NSPB_FUNC_START_DOWNLOAD && slot.body.size() >= 136) {
            s.haveDownId = true;
            s.downId = Le32(slot.body.data() + 132);
        }
    } else if (req.dwFunctionId == TBX_D_VPI_NSPB_FUNC_CONNECT) {
        s.haveSession = false;
    }
    return true;
}

void Serve(Server* s) {
    pollfd p{g_listen, POLLIN, 0};
    Check(poll(&p, 1, 20000) == 1);
    s->fd = accept(g_listen, nullptr, nullptr);
    Check(s->fd >= 0);
    for (;;) {
        unsigned char head[kHead];
        if (!ReadExactly(s->fd, head, kHead)) {
            break;
        }
        _TBX_S_MON_COM_PACKET_OUTER outer{};
        _TBX_S_SMP_COM_PACKET_HEAD req{};
        Check(TBX_F_MON_COM_PACKET_ReadHead(head, kHead, &outer, &req) == 1);
        Check(outer.dwTotalLen >= static_cast<uint32_t>(kHead) && outer.dwTotalLen - kHead == req.dwBodyLen &&
              req.dwBodyLen < 65536);
        std::vector<unsigned char> body(req.dwBodyLen);
        if (!ReadExactly(s->fd, body.data(), body.size())) {
            break;
        }
        if (req.wDirection != TBX_D_MON_COM_PACKET_REQUEST || (req.dwFunctionId & 0xFFFF0000u) != 0x40000u) {
            continue; // the client's heartbeats
        }
        if (req.dwFunctionId != TBX_D_VPI_NSPB_FUNC_CONNECT) {
            // Every request after the connect names the session it took.
            Check(body.size() >= 4);
            if (s->haveSession) {
                Check(Le32(body.data()) == s->session);
            }
        } else {
            Check(body.size() == TBX_D_VPI_NSPB_CONNECT_BODY && std::memcmp(body.data(), "cam-1", 6) == 0);
        }
        if (req.dwFunctionId == TBX_D_VPI_NSPB_FUNC_FETCH_DOWNLOAD && s->haveDownId) {
            Check(body.size() >= 8 && Le32(body.data() + 4) == s->downId);
        }
        if (!Answer(*s, req)) {
            break;
        }
    }
    // Whatever the client still sends until it closes.
    unsigned char sink[4096];
    for (;;) {
        pollfd q{s->fd, POLLIN, 0};
        if (poll(&q, 1, 20000) != 1 || recv(s->fd, sink, sizeof sink, 0) <= 0) {
            break;
        }
    }
    close(s->fd);
}

// The code a request of the camera gives for the answer it took, and its minimum length.
int CodeFor(const Taken& t, size_t in_min) {
    if (t.result != 0) {
        return TBX_D_CAMERA_ERR_REFUSED;
    }
    return t.body.size() < in_min ? TBX_D_CAMERA_ERR_REPLY_SIZE : 0;
}

void Setup() {
    if (g_listen >= 0) {
        return;
    }
    g_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Check(bind(g_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(g_listen, 4) == 0);
    socklen_t l = sizeof a;
    getsockname(g_listen, reinterpret_cast<sockaddr*>(&a), &l);
    g_port = ntohs(a.sin_port);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) {
        return 0;
    }
    Setup();
    Server s;
    s.in = Input{data + 1, size - 1};
    TBX_C_SYS_ManualClock clock;
    const _TBX_S_SYS_CLOCK c = clock.Clock();
    auto cam = std::make_unique<TBX_C_VPI_NSPB_Camera>("127.0.0.1", g_port, "", 0, 1, 20000, 15, &c, &c);
    cam->m_iDevConnMode = TBX_D_DEV_CONN_MODE_STREAM_SERVER;
    cam->m_dwVendorId = 2060;
    snprintf(cam->m_sDevId, sizeof cam->m_sDevId, "%s", "cam-1");
    snprintf(cam->m_sConnParam, sizeof cam->m_sConnParam, "%s",
             "VendorId=2060,DevId=cam-1,UserName=u,UserPwd=p");
    std::thread server(Serve, &s);

    const int connect = cam->TBX_F_MPI_MON_Camera_Connect(20000);
    const Taken& ca = s.answers[TBX_D_VPI_NSPB_FUNC_CONNECT & 0x1F];
    if (connect == 0 && !s.anyRaw) {
        Check(cam->TBX_F_MPI_MON_Camera_GetState() == TBX_D_CAMERA_STATE_CONNECTED);
    }
    if (ca.clean) {
        static const struct {
            uint32_t result;
            int code;
        } kRefusals[] = {{3, 101}, {4, 102}, {5, 103}, {33, 113}};
        int want = CodeFor(ca, TBX_D_VPI_NSPB_CONNECT_BODY);
        for (const auto& r : kRefusals) {
            want = ca.result == r.result ? r.code : want;
        }
        Check(connect == want || (connect == TBX_D_CAMERA_ERR_CALL && (s.dropped || s.anyRaw)));
    }
    if (connect == 0) {
        auto checkCode = [&](int code, uint32_t func, size_t min) {
            const Taken& t = s.answers[func & 0x1F];
            if (t.clean) {
                Check(code == CodeFor(t, min) || (code == TBX_D_CAMERA_ERR_CALL && (s.dropped || s.anyRaw)));
            }
        };
        switch (data[0] % 4) {
        case 0: { // live view, then talk
            const int play = cam->TBX_F_MPI_MON_Camera_Play(0, TBX_D_CAMERA_MEDIA_KIND_ALL);
            checkCode(play, TBX_D_VPI_NSPB_FUNC_OPEN_REALPLAY, 0);
            if (play == 0) {
                // A second start is refused without traffic.
                Check(cam->TBX_F_MPI_MON_Camera_Play(0, TBX_D_CAMERA_MEDIA_KIND_ALL) ==
                      TBX_D_CAMERA_ERR_PLAYING);
                checkCode(cam->TBX_F_MPI_MON_Camera_StartTalk(1, 16, 8000), TBX_D_VPI_NSPB_FUNC_START_TALK,
                          168);
            }
            break;
        }
        case 1: { // playback of a file
            _TBX_S_MPI_MON_REC_FILE f{};
            snprintf(f.sFileName, sizeof f.sFileName, "%s", "rec/a.h264");
            checkCode(cam->TBX_F_MPI_MON_Camera_StartPlayFile(&f, TBX_D_CAMERA_MEDIA_KIND_ALL),
                      TBX_D_VPI_NSPB_FUNC_PLAY_FILE, 140);
            break;
        }
        case 2: { // record search
            _TBX_S_TD_DATE_TIME from{};
            _TBX_S_TD_DATE_TIME to{};
            void* list = cam->TBX_F_MPI_MON_Camera_SearchRecFileFromDev(&from, &to, 0xFFFFFFFFu);
            const Taken& t = s.answers[TBX_D_VPI_NSPB_FUNC_SEARCH & 0x1F];
            if (list != nullptr) {
                int n = 0;
                _TBX_S_MPI_MON_REC_FILE f{};
                cam->TBX_F_MPI_MON_Camera_SearchColl_MoveFirst(list);
                while (cam->TBX_F_MPI_MON_Camera_SearchColl_GetNextRecFile(list, &f) == 1) {
                    Check(memchr(f.sFileName, 0, sizeof f.sFileName) != nullptr);
                    ++n;
                }
                if (t.clean) {
                    Check(t.result == 0 && t.body.size() >= TBX_D_VPI_NSPB_SEARCH_ENTRY_AT &&
                          static_cast<size_t>(n) <= (t.body.size() - TBX_D_VPI_NSPB_SEARCH_ENTRY_AT) /
                                                        TBX_D_PVM_REC_FILE_INFO_SIZE);
                }
                cam->TBX_F_MPI_MON_Camera_SearchColl_Release(list);
            } else if (t.clean && !s.dropped && !s.anyRaw) {
                Check(CodeFor(t, TBX_D_VPI_NSPB_SEARCH_ENTRY_AT) != 0);
            }
            break;
        }
        default: { // download: start, then one fetch
            uint32_t id = 0;
            const int started =
                cam->TBX_F_MPI_MON_Camera_RecFile_StartDown("rec/a.h264", 0, nullptr, nullptr, &id);
            const Taken& t = s.answers[TBX_D_VPI_NSPB_FUNC_START_DOWNLOAD & 0x1F];
            if (t.clean && !s.dropped && !s.anyRaw) {
                Check(started == (CodeFor(t, 136) == 0 ? 1 : 0));
            }
            if (started == 1) {
                if (t.clean) {
                    Check(id == Le32(t.body.data() + 132));
                }
                _TBX_S_MPI_MON_MEDIA_FRAME* frame = cam->TBX_F_MPI_MON_Camera_RecFile_GetDownFrameData(id, 0);
                if (frame != nullptr) {
                    Check(frame->iDataLen > 0 && frame->pData != nullptr);
                    cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(frame);
                }
                const int percent = cam->TBX_F_MPI_MON_Camera_RecFile_GetDownPercent(id);
                Check(percent >= 0 && percent <= 100);
            }
            break;
        }
        }
    }
    cam.reset();
    server.join();
    return 0;
}

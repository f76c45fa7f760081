// The frame, alarm and port-data lists against a model, driven by untrusted records: what a
// taker gets is exactly what was put (head and bytes, in order, each once), a full list
// drops new frames and refuses new alarms and port data, the counts agree with what is
// queued, and taken alarm and port data end with a zero byte behind their length.
//
// Input: a run of operations; each is one byte (operation, and for adds the media type or
// kind) followed, for adds, by a 16-bit length and that many bytes (fewer when the input
// ends; frames take their 60-byte head from the front of them).
#include "TBX_MON_MediaFrame.h"
#include "TBX_VPI_TOOLS_AlarmList.h"
#include "TBX_VPI_TOOLS_MediaFrameList.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

constexpr int kCapacity = 6;

struct Frame {
    _TBX_S_MON_MEDIA_FRAME_HEAD head;
    std::vector<unsigned char> data;
};

struct Input {
    const uint8_t* p;
    size_t n;
    bool More() const { return n > 0; }
    uint8_t Byte() {
        if (n == 0) {
            return 0;
        }
        --n;
        return *p++;
    }
    std::vector<unsigned char> Block() {
        size_t len = Byte();
        len |= static_cast<size_t>(Byte()) << 8;
        len = len < n ? len : n;
        std::vector<unsigned char> b(p, p + len);
        p += len;
        n -= len;
        return b;
    }
};

// Takes a frame record and checks it against the model's front of the kind.
void TakeFrame(_TBX_S_MON_MEDIA_FRAME_HEAD* in_pGot, std::deque<Frame>* io_pModel, int in_iKind) {
    auto it = io_pModel->begin();
    if (in_iKind != TBX_D_MON_FRAME_KIND_ANY) {
        const int want =
            in_iKind == TBX_D_MON_FRAME_KIND_VIDEO ? TBX_D_MON_MEDIA_TYPE_VIDEO : TBX_D_MON_MEDIA_TYPE_AUDIO;
        while (it != io_pModel->end() && it->head.iMediaType != want) {
            ++it;
        }
    }
    if (it == io_pModel->end()) {
        Check(in_pGot == nullptr);
        return;
    }
    Check(in_pGot != nullptr);
    auto* f = reinterpret_cast<_TBX_S_MPI_MON_MEDIA_FRAME*>(in_pGot);
    Check(memcmp(&f->tHead, &it->head, sizeof f->tHead) == 0);
    Check(f->iDataLen == static_cast<int>(it->data.size()));
    Check(it->data.empty() || memcmp(f->pData, it->data.data(), it->data.size()) == 0);
    free(f->pData);
    free(f);
    io_pModel->erase(it);
}

int Count(const std::deque<Frame>& in_model, int in_iMediaType) {
    int n = 0;
    for (const Frame& f : in_model) {
        n += f.head.iMediaType == in_iMediaType;
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    void* frames = TBX_F_VPI_TOOLS_MFL_CreateFrameList(kCapacity);
    void* others = TBX_F_VPI_TOOLS_MFL_CreateFrameList(kCapacity);
    void* alarms = TBX_F_VPI_TOOLS_AL_CreateAlarmList(kCapacity);
    void* ports = TBX_F_VPI_TOOLS_AL_CreateP2pPortList(kCapacity);
    Check(frames != nullptr && others != nullptr && alarms != nullptr && ports != nullptr);
    std::deque<Frame> model, otherModel;
    std::deque<std::vector<unsigned char>> alarmModel, portModel;
    std::deque<_TBX_S_MPI_MON_ALARM_HEAD> alarmHeads;
    Input in{data, size};
    while (in.More()) {
        const uint8_t op = in.Byte();
        switch (op % 10) {
        case 0:
        case 1: { // a frame: the media type from the operation byte, the head from the block
            std::vector<unsigned char> b = in.Block();
            Frame f{};
            TBX_F_MON_MEDIA_FRAME_HEAD_Read(b.data(), static_cast<int>(b.size()), &f.head);
            f.head.iMediaType = (op >> 4) % 4 == 3 ? TBX_D_MON_MEDIA_TYPE_STREAM_RESET : (op >> 4) % 4;
            if (b.size() > 60) {
                f.data.assign(b.begin() + 60, b.end());
            }
            const bool typed = op % 10 == 0;
            std::deque<Frame>& m = typed ? model : otherModel;
            const unsigned char* p = f.data.empty() ? nullptr : f.data.data();
            const int len = static_cast<int>(f.data.size());
            Check((typed ? TBX_F_VPI_TOOLS_MFL_AddFrameData(frames, &f.head, p, len)
                         : TBX_F_VPI_TOOLS_MFL_OTH_AddFrameData(others, &f.head, p, len)) == 1);
            if (m.size() < static_cast<size_t>(kCapacity)) {
                m.push_back(f);
            }
            break;
        }
        case 2:
            TakeFrame(TBX_F_VPI_TOOLS_MFL_GetFrameData(frames, 0), &model, TBX_D_MON_FRAME_KIND_ANY);
            break;
        case 3: {
            const int kind = (op >> 4) % 3;
            TakeFrame(TBX_F_VPI_TOOLS_MFL_GetSpecTypeFrameData(frames, kind), &model, kind);
            break;
        }
        case 4:
            TakeFrame(TBX_F_VPI_TOOLS_MFL_OTH_GetFrameData(others, 0), &otherModel, TBX_D_MON_FRAME_KIND_ANY);
            break;
        case 5:
            TBX_F_VPI_TOOLS_MFL_ClearListData(frames);
            model.clear();
            break;
        case 6: { // an alarm: the 60-byte head from the front of the block, the text after it
            std::vector<unsigned char> b = in.Block();
            _TBX_S_MPI_MON_ALARM_HEAD h;
            memset(&h, 0, sizeof h);
            if (!b.empty()) {
                memcpy(&h, b.data(), b.size() < sizeof h ? b.size() : sizeof h);
            }
            std::vector<unsigned char> text;
            if (b.size() > sizeof h) {
                text.assign(b.begin() + sizeof h, b.end());
            }
            const int ok = TBX_F_VPI_TOOLS_AL_AddAlarmData(alarms, &h, text.empty() ? nullptr : text.data(),
                                                           static_cast<int>(text.size()));
            const bool take = !text.empty() && alarmModel.size() < static_cast<size_t>(kCapacity);
            Check(ok == (take ? 1 : 0));
            if (take) {
                alarmModel.push_back(text);
                alarmHeads.push_back(h);
            }
            break;
        }
        case 7: {
            _TBX_S_MPI_MON_ALARM_DATA* a = TBX_F_VPI_TOOLS_AL_GetAlarmData(alarms, 0);
            if (alarmModel.empty()) {
                Check(a == nullptr);
                break;
            }
            Check(a != nullptr);
            Check(memcmp(&a->tHead, &alarmHeads.front(), sizeof a->tHead) == 0);
            Check(a->iDataLen == static_cast<int>(alarmModel.front().size()));
            Check(memcmp(a->pData, alarmModel.front().data(), alarmModel.front().size()) == 0);
            Check(a->pData[a->iDataLen] == 0);
            free(a->pData);
            free(a);
            alarmModel.pop_front();
            alarmHeads.pop_front();
            break;
        }
        case 8: {
            std::vector<unsigned char> b = in.Block();
            const int ok = TBX_F_VPI_TOOLS_AL_AddP2pPortData(ports, b.empty() ? nullptr : b.data(),
                                                             static_cast<int>(b.size()));
            const bool take = !b.empty() && portModel.size() < static_cast<size_t>(kCapacity);
            Check(ok == (take ? 1 : 0));
            if (take) {
                portModel.push_back(b);
            }
            break;
        }
        default: {
            _TBX_S_MPI_MON_P2PPORT_DATA* d = TBX_F_VPI_TOOLS_AL_GetP2pPortData(ports, 0);
            if (portModel.empty()) {
                Check(d == nullptr);
                break;
            }
            Check(d != nullptr && d->iDataLen == static_cast<int>(portModel.front().size()));
            Check(memcmp(d->pData, portModel.front().data(), portModel.front().size()) == 0);
            Check(d->pData[d->iDataLen] == 0);
            free(d->pData);
            free(d);
            portModel.pop_front();
            break;
        }
        }
        Check(TBX_F_VPI_TOOLS_MFL_GetFrameNum(frames, TBX_D_MON_FRAME_KIND_ANY) ==
              static_cast<int>(model.size()));
        Check(TBX_F_VPI_TOOLS_MFL_GetFrameNum(frames, TBX_D_MON_FRAME_KIND_VIDEO) ==
              Count(model, TBX_D_MON_MEDIA_TYPE_VIDEO));
        Check(TBX_F_VPI_TOOLS_MFL_GetFrameNum(frames, TBX_D_MON_FRAME_KIND_AUDIO) ==
              Count(model, TBX_D_MON_MEDIA_TYPE_AUDIO));
        Check(TBX_F_VPI_TOOLS_MFL_GetFrameNum(others, TBX_D_MON_FRAME_KIND_ANY) ==
              static_cast<int>(otherModel.size()));
    }
    TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(frames);
    TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(others);
    TBX_F_VPI_TOOLS_AL_ReleaseAlarmList(alarms);
    TBX_F_VPI_TOOLS_AL_ReleaseP2pPortList(ports);
    return 0;
}

// The shared client's arming requests and alarm log: one synchronous request of the core each.
// The core itself refuses a call without a client (12) or before the login (124).
#include "DEVEvizuv.h"

#include "KXSFieldText.h"
#include "TBX_MPI_MON_AlarmLogRequ.h"
#include "TBX_MPI_MON_ArmRequ.h"
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_PushSetRequ.h"

#include <cstring>
#include <string_view>

namespace {

// A text in its zeroed field; one that does not fit goes to the core as it is, and the core
// refuses it with its own code and text rather than the facade cutting it.
template <size_t N> class Field {
  public:
    // Zeroes all N bytes first, so a text that fits is always followed by a terminator. It fits
    // only with at least one byte to spare and no embedded NUL: with N of 32, a 31-byte id is
    // copied and a 32-byte one is not.
    explicit Field(std::string_view text) : raw_(text) {
        memset(field_, 0, N);
        fits_ = text.size() < N && text.find('\0') == std::string_view::npos;
        if (fits_) {
            memcpy(field_, text.data(), text.size());
        }
    }
    // Hands out the zeroed field when the text fit, else the whole original text kept in raw_, so
    // the core receives the too-long text exactly as given.
    const char* c_str() const { return fits_ ? field_ : raw_.c_str(); }

  private:
    char field_[N];
    // Holds the caller's text for the case it does not fit. It lives as long as the Field, so the
    // pointer from c_str stays valid for the duration of the call.
    std::string raw_;
    bool fits_ = false;
};

using DevId = Field<32>;

} // namespace

// Logs in first when the client state is not 3. Then, when no arm types are given, it sends
// nothing and reports 0. With a token, the extended request carries it in a 128-byte field;
// without one, the plain request is used.
int DEVEvizuv::armSetAlarm(const std::string& devId, const std::string* armTypes, const std::string* token) {
    if (getClientState() != 3) {
        loginClient();
    }
    if (armTypes == nullptr) {
        return 0;
    }
    const DevId dev(devId);
    const Field<64> types(*armTypes);
    int ok = 0;
    if (token != nullptr) {
        const Field<128> tokenField(*token);
        ok = TBX_F_MPI_MON_CLT_ARM_SetAlarmEx(client_, dev.c_str(), types.c_str(), tokenField.c_str());
    } else {
        ok = TBX_F_MPI_MON_CLT_ARM_SetAlarm(client_, dev.c_str(), types.c_str());
    }
    // The core's 1 is success and becomes 0; any other result is turned into the facade's code by
    // failCode.
    return ok == 1 ? 0 : failCode();
}

int DEVEvizuv::armCancelAlarm(const std::string& devId) {
    const DevId dev(devId);
    return TBX_F_MPI_MON_CLT_ARM_CancelAlarm(client_, dev.c_str()) == 1 ? 0 : failCode();
}

// An absent or empty parameter is taken as nothing to set: 0 is returned and no request goes out.
int DEVEvizuv::armSetNotifyParam(const std::string& devId, int32_t type, const std::string* param) {
    if (param == nullptr || param->empty()) {
        return 0;
    }
    const DevId dev(devId);
    const Field<128> value(*param);
    return TBX_F_MPI_MON_CLT_ARM_SetNotifyParam(client_, dev.c_str(), type, value.c_str()) == 1 ? 0
                                                                                                : failCode();
}

// Same rule as setting: an absent or empty parameter returns 0 without a request, and the value
// goes in a 128-byte field.
int DEVEvizuv::armCancelNotifyParam(const std::string& devId, int32_t type, const std::string* param) {
    if (param == nullptr || param->empty()) {
        return 0;
    }
    const DevId dev(devId);
    const Field<128> value(*param);
    return TBX_F_MPI_MON_CLT_ARM_CancelNotifyParam(client_, dev.c_str(), type, value.c_str()) == 1
               ? 0
               : failCode();
}

int DEVEvizuv::armSetAlarmAction(const std::string& devId, int32_t type, int32_t stopType,
                                 int32_t phoneSpaceTime, int32_t totalTime, int32_t ptzCruiseId) {
    // A type of -1 sends nothing and reports 0. Every other value is passed on unchecked, together
    // with the stop type and the timing and cruise numbers.
    if (type == -1) {
        return 0;
    }
    const DevId dev(devId);
    return TBX_F_MPI_MON_CLT_ARM_SetAlarmAction(client_, dev.c_str(), type, stopType, phoneSpaceTime,
                                                totalTime, ptzCruiseId) == 1
               ? 0
               : failCode();
}

int DEVEvizuv::armCancelAlarmAction(const std::string& devId, int32_t type) {
    const DevId dev(devId);
    return TBX_F_MPI_MON_CLT_ARM_CancelAlarmAction(client_, dev.c_str(), type) == 1 ? 0 : failCode();
}

int DEVEvizuv::armQueryArmInfo(const std::string& devId, uint32_t* bIfSetAlarm) {
    const DevId dev(devId);
    _TBX_S_MPI_MON_ARM_INFO info;
    // The record is zeroed before the query, so fields the core leaves unwritten read 0. Only
    // dwNumber is handed back, and a null out pointer still makes the request.
    memset(&info, 0, sizeof info);
    if (TBX_F_MPI_MON_CLT_ARM_QueryArmInfo(client_, dev.c_str(), &info) != 1) {
        return failCode();
    }
    if (bIfSetAlarm != nullptr) {
        *bIfSetAlarm = info.dwNumber;
    }
    return 0;
}

// Unlike the other overload, logs in first when the client state is not 3, and fills the whole
// item from the record.
int DEVEvizuv::armQueryArmInfo(const std::string& devId, KXSDeviceAlarmItem* alarmItem) {
    if (getClientState() != 3) {
        loginClient();
    }
    const DevId dev(devId);
    _TBX_S_MPI_MON_ARM_INFO info;
    memset(&info, 0, sizeof info);
    if (TBX_F_MPI_MON_CLT_ARM_QueryArmInfo(client_, dev.c_str(), &info) != 1) {
        return failCode();
    }
    if (alarmItem != nullptr) {
        // The item reads only the slots the record holds, whatever counts the server wrote.
        alarmItem->fillWithTBXArmInfo(info);
    }
    return 0;
}

int DEVEvizuv::armCtrlAlarm(const std::string& devId, int32_t ctrlCode) {
    const DevId dev(devId);
    // A refused control is reported, not taken for success.
    return TBX_F_MPI_MON_CLT_ARM_ArmCtrl(client_, dev.c_str(), ctrlCode) == 1 ? 0 : failCode();
}

int DEVEvizuv::armQueryNotifyLanguage(int32_t kind, const std::string& token,
                                      std::string* outNotifyLanguage) {
    if (getClientState() != 3) {
        loginClient();
    }
    const Field<128> tokenField(token);
    // The language arrives in a zeroed 32-byte buffer, so a core that writes nothing yields an
    // empty text. The output is set only on success.
    char language[32] = {};
    if (TBX_F_MPI_MON_CLT_ARM_GetNotifyLanguage(client_, kind, tokenField.c_str(), language) != 1) {
        return failCode();
    }
    if (outNotifyLanguage != nullptr) {
        *outNotifyLanguage = KXSFieldText(language);
    }
    return 0;
}

int DEVEvizuv::armSetNotifyLanguage(int32_t kind, const std::string& token,
                                    const std::string& notifyLanguage) {
    if (getClientState() != 3) {
        loginClient();
    }
    const Field<128> tokenField(token);
    // The language goes in a 32-byte field, so up to 31 bytes fit; longer text reaches the core
    // unchanged for it to refuse.
    const Field<32> language(notifyLanguage);
    return TBX_F_MPI_MON_CLT_ARM_SetNotifyLanguage(client_, kind, tokenField.c_str(), language.c_str()) == 1
               ? 0
               : failCode();
}

// A start or end date whose year is 0 is sent as no bound (null), and a null devId is sent as no
// device. Returns the core's list handle, or null on failure; the caller walks and releases it, as
// armQueryArmLog does.
void* DEVEvizuv::armQueryAlarmRecord(const std::string* devId, int32_t alarmType,
                                     const KXSDateTime& startDate, const KXSDateTime& endDate) {
    const _TBX_S_TD_DATE_TIME start = KXSDateTimeToTBX(startDate);
    const _TBX_S_TD_DATE_TIME end = KXSDateTimeToTBX(endDate);
    if (devId == nullptr) {
        return TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Query(client_, nullptr, alarmType,
                                                       startDate.year != 0 ? &start : nullptr,
                                                       endDate.year != 0 ? &end : nullptr);
    }
    const DevId dev(*devId);
    return TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Query(client_, dev.c_str(), alarmType,
                                                   startDate.year != 0 ? &start : nullptr,
                                                   endDate.year != 0 ? &end : nullptr);
}

// Two exact texts are replaced by fixed English labels. Then, separately, any text containing
// either of two markers becomes a video-loss or video-shade label, with the first marker winning
// when both appear. Other texts pass through unchanged.
std::string DEVEvizuv::alarmInfoText(const std::string& info) {
    std::string text = info;
    if (text == "移动侦测报警开始") {
        text = "Motion Detect Alarm Start";
    } else if (text == "探头报警") {
        text = "Sensor Alarm";
    }
    if (text.find("丢失") != std::string::npos) {
        text = "Video Loss Alarm";
    } else if (text.find("遮挡") != std::string::npos) {
        text = "Video Shade Alarm";
    }
    return text;
}

std::shared_ptr<KXSDeviceAlarmRecordItem>
DEVEvizuv::alarmRecordItem(const _TBX_S_MPI_MON_ALARM_RECORD& record, int64_t alarmIndex) {
    // Builds the item from the record, rewrites its alarm text through alarmInfoText and stamps
    // the given index.
    auto item = std::make_shared<KXSDeviceAlarmRecordItem>(record);
    item->setSAlarmInfo(alarmInfoText(item->sAlarmInfo()));
    item->setAlarmIndex(alarmIndex);
    return item;
}

int DEVEvizuv::armQueryArmLog(const std::string* devId, int32_t armType, const KXSDateTime& startDate,
                              const KXSDateTime& endDate,
                              std::vector<std::shared_ptr<KXSDeviceAlarmRecordItem>>* outArmLogArray) {
    void* list = armQueryAlarmRecord(devId, armType, startDate, endDate);
    // A null list is the only failure; an empty list still returns 0.
    if (list == nullptr) {
        return failCode();
    }
    // Records are walked from the first until GetNext returns null. Each gets a 1-based index that
    // continues from what the array already holds: an array of 2 items gives the next record index
    // 3.
    TBX_F_MPI_MON_CLT_ARM_AlarmRecord_MoveFirst(list);
    while (const _TBX_S_MPI_MON_ALARM_RECORD* record = TBX_F_MPI_MON_CLT_ARM_AlarmRecord_GetNext(list)) {
        if (outArmLogArray != nullptr) {
            outArmLogArray->push_back(
                alarmRecordItem(*record, static_cast<int64_t>(outArmLogArray->size()) + 1));
        }
    }
    // Released once the walk ends, also when no array was given and the records were only stepped
    // over.
    TBX_F_MPI_MON_CLT_ARM_AlarmRecord_ReleaseList(list);
    return 0;
}

int DEVEvizuv::armDelArmLog(const std::string& recordId) {
    const Field<32> id(recordId);
    return TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Delete(client_, id.c_str()) == 1 ? 0 : failCode();
}

// delMode goes to the core unchanged, ahead of the device id, in the order its request takes.
int DEVEvizuv::armDelAllArmLog(const std::string& devId, uint32_t delMode) {
    const DevId dev(devId);
    return TBX_F_MPI_MON_CLT_ARM_AlarmRecord_DeleteAll(client_, delMode, dev.c_str()) == 1 ? 0 : failCode();
}

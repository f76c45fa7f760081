// The shared client's conversions of outside bytes: the arm information into its item (any
// counts), an alarm-log entry into its item with the English info text (texts without a zero),
// and a registration dictionary into its fields (values too long, invalid UTF-8, zeros). The
// first input byte picks the kind; the rest fills the record (zero beyond the input) or, for
// the dictionary, gives the seven values separated by 0xFF bytes.
#include "DEVEvizuv.h"
#include "record_fill.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>

namespace {

void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

// The field holds the value and its zero, or nothing when the value could not go whole.
bool Holds(const char* field, size_t size, const std::string& value) {
    return strnlen(field, size) < size && value == field;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t kind = data[0] % 3;
    ++data;
    --size;
    switch (kind) {
    case 0: {
        const auto info = Fill<_TBX_S_MPI_MON_ARM_INFO>(data, size);
        KXSDeviceAlarmItem item;
        item.fillWithTBXArmInfo(info);
        Check(item.notifyArray().size() <= TBX_D_MPI_MON_ARM_NOTIFY_MAX);
        Check(item.actionArray().size() <= TBX_D_MPI_MON_ARM_ACTION_MAX);
        Check(item.iNotifyNum() == static_cast<int32_t>(item.notifyArray().size()));
        Check(item.iActionNum() == static_cast<int32_t>(item.actionArray().size()));
        Check(item.sAlarmType().size() <= sizeof info.sAlarmType);
        for (const auto& n : item.notifyArray()) {
            Check(n->typeParam().size() <= sizeof info.tNotify[0].sParam);
        }
        break;
    }
    case 1: {
        const auto record = Fill<_TBX_S_MPI_MON_ALARM_RECORD>(data, size);
        const auto item = DEVEvizuv::alarmRecordItem(record, 5);
        Check(item->alarmIndex() == 5);
        Check(item->sAlarmRecordId().size() <= sizeof record.sAlarmRecordId);
        Check(item->sDevShowName().size() <= sizeof record.sDevShowName);
        Check(item->sAlarmInfo().size() <= sizeof record.sAlarmInfo);
        Check(item->iAlarmType() == record.iAlarmType);
        Check(DEVEvizuv::alarmInfoText(item->sAlarmInfo()) == item->sAlarmInfo() ||
              item->sAlarmInfo() == "Motion Detect Alarm Start" || item->sAlarmInfo() == "Sensor Alarm");
        break;
    }
    default: {
        static const char* const kKeys[] = {"ClientID", "UserID",      "UserName",   "Password",
                                            "Email",    "PhoneNumber", "IdentityCar"};
        std::map<std::string, std::string> dict;
        size_t key = 0;
        std::string value;
        for (size_t i = 0; i <= size && key < 7; ++i) {
            if (i == size || data[i] == 0xFF) {
                dict[kKeys[key++]] = value;
                value.clear();
            } else {
                value.push_back(static_cast<char>(data[i]));
            }
        }
        KXSRegistrationFields f;
        const bool fits = DEVEvizuv::registrationFields(dict, &f);
        const struct {
            const char* field;
            size_t size;
        } fields[] = {{f.clientId, sizeof f.clientId},
                      {f.userId, sizeof f.userId},
                      {f.userName, sizeof f.userName},
                      {f.password, sizeof f.password},
                      {f.email, sizeof f.email},
                      {f.phoneNumber, sizeof f.phoneNumber},
                      {f.identityCar, sizeof f.identityCar}};
        bool all = true;
        for (size_t k = 0; k < 7; ++k) {
            const auto it = dict.find(kKeys[k]);
            const std::string want = it != dict.end() ? it->second : std::string();
            const bool goes = want.size() < fields[k].size && want.find('\0') == std::string::npos;
            all = all && goes;
            // Nothing is ever cut: a field holds its whole value or stays empty.
            Check(goes ? Holds(fields[k].field, fields[k].size, want) : fields[k].field[0] == '\0');
        }
        Check(fits == all);
        break;
    }
    }
    return 0;
}

/*
 * Keeps a fixed-size object holding a name table, up to 50 heap-allocated entries, and a
 * comma-joined name=value text built alongside them. Create fills the name table from the fixed
 * list. AddParam is the only path that stores entries; ParserParamStr splits an input text into
 * pairs and feeds each known one through AddParam, so the entry list and the built string stay in
 * step. Getters scan entries in insertion order and return the first match, with the numeric ones
 * going through ReadDecimal. Destroy runs ClearParam before freeing the object.
 */
#include "TBX_VPI_DevConnectParamParser.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// One stored entry: its id and a copy of the value, cut to 511 characters plus a terminator.
struct ParamItem {
    int32_t iParamId;
    char sParamValue[TBX_D_VPI_CP_PARAM_VALUE_SIZE];
};

// Position gives the id; with 15 names, slots 15 to 49 stay empty from calloc and are refused by
// every id-taking call. Each name must fit a 32-byte slot.
constexpr const char* kParamNames[] = {
    "VendorId", "DevIp",  "DevPort", "DevUserName", "DevUserPwd", "DevChNo",   "DevId",     "DevStreamNo",
    "RtspUrl",  "SipUrl", "HttpUrl", "ExtParam1",   "ExtParam2",  "ExtParam3", "ExtParam4",
};

} // namespace

// The object behind the void* handle. Filled entries are pParam[0] to pParam[iParamNum - 1] in
// insertion order, and sParamStr holds the text appended for each of them.
struct _TBX_S_VPI_CP_PARAM_DATA {
    char sParamName[TBX_D_VPI_CP_MAX_PARAM_NUM][TBX_D_VPI_CP_PARAM_NAME_SIZE];
    char sParamStr[TBX_D_VPI_CP_PARAM_STR_SIZE];
    ParamItem* pParam[TBX_D_VPI_CP_MAX_PARAM_NUM];
    int32_t iParamNum;
};

namespace {

using ParamData = _TBX_S_VPI_CP_PARAM_DATA;

bool ValidId(int in_iParamId) {
    return in_iParamId >= 0 && in_iParamId < TBX_D_VPI_CP_MAX_PARAM_NUM;
}

// Linear scan in insertion order, so with a duplicate id the earliest entry wins.
const ParamItem* FindFirst(const ParamData* p, int in_iParamId) {
    for (int i = 0; i < p->iParamNum; ++i) {
        if (p->pParam[i] != nullptr && p->pParam[i]->iParamId == in_iParamId) {
            return p->pParam[i];
        }
    }
    return nullptr;
}

// Name table lookup on a name of in_nLen bytes (not terminated); -1 when unknown.
int LookupName(const ParamData* p, const char* in_pName, size_t in_nLen) {
    for (int id = 0; id < TBX_D_VPI_CP_MAX_PARAM_NUM; ++id) {
        const char* name = p->sParamName[id];
        // The name[0] test keeps unnamed slots from matching, and the length test before memcmp
        // stops "Dev" from matching "DevIp".
        if (name[0] != '\0' && strlen(name) == in_nLen && memcmp(name, in_pName, in_nLen) == 0) {
            return id;
        }
    }
    return -1;
}

// Decimal reading in the manner of atoi, but defined for every input: out-of-range values
// saturate instead of being undefined.
int ReadDecimal(const char* s) {
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) {
        ++s;
    }
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        ++s;
    }
    int64_t v = 0;
    while (*s >= '0' && *s <= '9') {
        // Digits past INT_MAX + 1 are dropped, keeping v bounded. INT_MAX + 1 itself is kept so
        // "-2147483648" negates to exactly INT_MIN.
        if (v <= static_cast<int64_t>(INT_MAX) + 1) {
            v = v * 10 + (*s - '0');
        }
        ++s;
    }
    if (negative) {
        v = -v;
    }
    if (v > INT_MAX) {
        return INT_MAX;
    }
    if (v < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(v);
}

} // namespace

void* TBX_F_VPI_CP_CreateConnectParam() {
    // calloc zeroes every field: iParamNum 0, an empty string, null entry pointers and empty spare
    // name slots.
    auto* p = static_cast<ParamData*>(calloc(1, sizeof(ParamData)));
    if (p == nullptr) {
        return nullptr;
    }
    for (size_t id = 0; id < sizeof kParamNames / sizeof kParamNames[0]; ++id) {
        strcpy(p->sParamName[id], kParamNames[id]);
    }
    return p;
}

int TBX_F_VPI_CP_DestroyConnectParam(void* in_hParam) {
    if (in_hParam == nullptr) {
        return 0;
    }
    // Frees each entry first; freeing only the object would leak them.
    TBX_F_VPI_CP_ClearParam(in_hParam);
    free(in_hParam);
    return 1;
}

int TBX_F_VPI_CP_ClearParam(void* in_hParam) {
    auto* p = static_cast<ParamData*>(in_hParam);
    if (p == nullptr) {
        return 0;
    }
    // Walks all 50 slots, not just iParamNum; unused ones are null and free(nullptr) does nothing.
    for (int i = 0; i < TBX_D_VPI_CP_MAX_PARAM_NUM; ++i) {
        free(p->pParam[i]);
        p->pParam[i] = nullptr;
    }
    p->iParamNum = 0;
    p->sParamStr[0] = '\0';
    return 1;
}

int TBX_F_VPI_CP_AddParam(void* in_hParam, int in_iParamId, const char* in_sValue) {
    auto* p = static_cast<ParamData*>(in_hParam);
    // A comma inside a value would split it into two pairs when the built string is parsed again.
    if (p == nullptr || in_sValue == nullptr || !ValidId(in_iParamId) || strchr(in_sValue, ',') != nullptr) {
        return 0;
    }
    const char* name = p->sParamName[in_iParamId];
    if (name[0] == '\0' || p->iParamNum >= TBX_D_VPI_CP_MAX_PARAM_NUM) {
        return 0;
    }
    const size_t valueLen = strlen(in_sValue);
    const size_t textLen = strlen(p->sParamStr);
    const size_t nameLen = strlen(name);
    // The room rule keeps 32 bytes beyond the value; the exact need is checked as well so
    // the string can never run past its buffer whatever the names.
    if (TBX_D_VPI_CP_PARAM_STR_SIZE - textLen < valueLen + TBX_D_VPI_CP_ENTRY_ROOM ||
        textLen + 1 + nameLen + 1 + valueLen + 1 > TBX_D_VPI_CP_PARAM_STR_SIZE) {
        // Example: a 1000-character string and a 5-character value leave 24 bytes, below 5 + 32,
        // so nothing is allocated and the object is unchanged.
        return 0;
    }
    auto* item = static_cast<ParamItem*>(calloc(1, sizeof(ParamItem)));
    if (item == nullptr) {
        return 0;
    }
    item->iParamId = in_iParamId;
    const size_t stored =
        valueLen < TBX_D_VPI_CP_PARAM_VALUE_SIZE - 1 ? valueLen : TBX_D_VPI_CP_PARAM_VALUE_SIZE - 1;
    // A 600-character value passes the room check on a short string; the entry keeps its first 511
    // characters while the string below gets all 600.
    memcpy(item->sParamValue, in_sValue, stored);
    item->sParamValue[stored] = '\0';
    // The entry is counted only after every check and the allocation succeeded.
    p->pParam[p->iParamNum++] = item;

    // Writing starts at the old terminator; the exact-size check guarantees room for the comma,
    // name, "=", value and new terminator.
    char* out = p->sParamStr + textLen;
    if (textLen > 0) {
        *out++ = ',';
    }
    memcpy(out, name, nameLen);
    out += nameLen;
    *out++ = '=';
    memcpy(out, in_sValue, valueLen);
    out[valueLen] = '\0';
    return 1;
}

const char* TBX_F_VPI_CP_GetParamStr(void* in_hParam) {
    auto* p = static_cast<ParamData*>(in_hParam);
    return p == nullptr ? nullptr : p->sParamStr;
}

const char* TBX_F_VPI_CP_GetParamNameStrByParamId(void* in_hParam, int in_iParamId) {
    auto* p = static_cast<ParamData*>(in_hParam);
    if (p == nullptr || !ValidId(in_iParamId) || p->sParamName[in_iParamId][0] == '\0') {
        return nullptr;
    }
    return p->sParamName[in_iParamId];
}

int TBX_F_VPI_CP_ParserParamStr(void* in_hParam, const char* in_sParamStr) {
    auto* p = static_cast<ParamData*>(in_hParam);
    if (p == nullptr || in_sParamStr == nullptr) {
        return 0;
    }
    const char* pair = in_sParamStr;
    for (;;) {
        const char* eq = strchr(pair, '=');
        // No "=" left, or an empty name, ends parsing with success.
        if (eq == nullptr || eq == pair) {
            break;
        }
        const char* value = eq + 1;
        const char* comma = strchr(value, ',');
        const size_t nameLen = static_cast<size_t>(eq - pair);
        const size_t valueLen = comma != nullptr ? static_cast<size_t>(comma - value) : strlen(value);
        // Skipped pairs still advance past their comma below.
        if (nameLen <= TBX_D_VPI_CP_MAX_PARSE_NAME_LEN && valueLen < TBX_D_VPI_CP_PARAM_VALUE_SIZE) {
            const int id = LookupName(p, pair, nameLen);
            if (id >= 0) {
                // The value is copied into a terminated buffer for AddParam; valueLen below 512
                // guarantees it fits.
                char valueText[TBX_D_VPI_CP_PARAM_VALUE_SIZE];
                memcpy(valueText, value, valueLen);
                valueText[valueLen] = '\0';
                // Entries added before the refused pair stay in the object.
                if (TBX_F_VPI_CP_AddParam(p, id, valueText) != 1) {
                    return 0;
                }
            }
        }
        if (comma == nullptr) {
            break;
        }
        pair = comma + 1;
    }
    return 1;
}

const char* TBX_F_VPI_CP_GetParamValue(void* in_hParam, int in_iParamId) {
    auto* p = static_cast<ParamData*>(in_hParam);
    if (p == nullptr || !ValidId(in_iParamId)) {
        return nullptr;
    }
    const ParamItem* item = FindFirst(p, in_iParamId);
    return item == nullptr ? nullptr : item->sParamValue;
}

int TBX_F_VPI_CP_GetParamValue(void* in_hParam, int in_iParamId, int in_iSize, char* out_sValue) {
    // Calls the two-argument overload, so null object, bad id and missing entry all give 0.
    const char* value = TBX_F_VPI_CP_GetParamValue(in_hParam, in_iParamId);
    if (value == nullptr || out_sValue == nullptr) {
        return 0;
    }
    size_t n = strlen(value);
    // Example: in_iSize 4 and value "8080" copy 3 characters, "808". With in_iSize below 1 there
    // is no cap.
    if (in_iSize >= 1 && n > static_cast<size_t>(in_iSize) - 1) {
        n = static_cast<size_t>(in_iSize) - 1;
    }
    memcpy(out_sValue, value, n);
    out_sValue[n] = '\0';
    return 1;
}

int TBX_F_VPI_CP_GetParamValueByInt(void* in_hParam, int in_iParamId, int* out_piValue) {
    const char* value = TBX_F_VPI_CP_GetParamValue(in_hParam, in_iParamId);
    if (value == nullptr || out_piValue == nullptr) {
        return 0;
    }
    *out_piValue = ReadDecimal(value);
    return 1;
}

int TBX_F_VPI_CP_GetParamValueByUShort(void* in_hParam, int in_iParamId, unsigned short* out_pwValue) {
    const char* value = TBX_F_VPI_CP_GetParamValue(in_hParam, in_iParamId);
    if (value == nullptr || out_pwValue == nullptr) {
        return 0;
    }
    *out_pwValue = static_cast<unsigned short>(static_cast<unsigned int>(ReadDecimal(value)) & 0xFFFFu);
    return 1;
}

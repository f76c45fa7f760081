// The HZXM recording-name reader on untrusted name fields (the order bodies carry them in 128
// bytes that need not end in a zero), and the query words of the NSP search. A name that
// reads has its parts within their bounds, and one made again from them reads back the same.
#include "TBX_LOG_Server.h"
#include "TBX_PVM_DP_HZXM_RecFile.h"
#include "fuzz_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int quiet = TBX_F_LOG_SR_SetIfShowLog(0);
    (void)quiet;
    // The field exactly as long as the input (at most 128 bytes), so a read past it shows.
    const size_t len = size < TBX_D_PVM_DP_HZXM_REC_NAME_SIZE ? size : TBX_D_PVM_DP_HZXM_REC_NAME_SIZE;
    std::vector<char> field(data, data + len);
    _TBX_S_PVM_DP_HZXM_REC_NAME name;
    if (TBX_F_PVM_DP_HZXM_REC_ParseName(field.data(), static_cast<int>(field.size()), &name) == 1) {
        const size_t fileLen = strnlen(name.sFileName, sizeof name.sFileName);
        Check(fileLen > 0 && fileLen < sizeof name.sFileName);
        Check(name.dwEndTime >= name.dwBeginTime);
        char again[TBX_D_PVM_DP_HZXM_REC_NAME_SIZE];
        if (TBX_F_PVM_DP_HZXM_REC_MakeName(name.dwBeginTime, name.dwEndTime, name.dwSize, name.sFileName,
                                           again, sizeof again) == 1) {
            Check(strlen(again) < sizeof again);
            _TBX_S_PVM_DP_HZXM_REC_NAME back;
            Check(TBX_F_PVM_DP_HZXM_REC_ParseName(again, sizeof again, &back) == 1);
            Check(back.dwBeginTime == name.dwBeginTime && back.dwEndTime == name.dwEndTime &&
                  back.dwSize == name.dwSize && strcmp(back.sFileName, name.sFileName) == 0);
        } else {
            Check(fileLen > TBX_D_PVM_DP_HZXM_REC_NAME_MAX_FILE);
        }
    }
    // The NSP words: file kind, search kind, and the flags with their count.
    if (size >= 8) {
        int32_t words[2];
        memcpy(words, data, sizeof words);
        const std::vector<unsigned char> flags(data + 8, data + size);
        const char* type = nullptr;
        const char* event = nullptr;
        TBX_F_PVM_DP_HZXM_REC_TypeOfNspQuery(words[0], words[1], flags.data(), static_cast<int>(flags.size()),
                                             &type, &event);
        Check(type != nullptr && event != nullptr);
        uint32_t mask;
        memcpy(&mask, data + 4, sizeof mask);
        TBX_F_PVM_DP_HZXM_REC_TypeOfMask(mask, &type, &event);
        Check(type != nullptr && event != nullptr);
    }
    return 0;
}

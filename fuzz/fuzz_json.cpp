// JSON parse-and-output round trip: whatever the parser accepts must be written as text that
// the parser accepts again and that is written back unchanged.
#include "TBX_JSON_Reader.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    _TBX_S_JSON_DOCUMENT_DATA* doc = TBX_F_JSON_READER_CreateJsonReader(text.c_str());
    if (doc == nullptr) {
        return 0;
    }
    int n = 0;
    if (TBX_F_JSON_READER_QueryClildNodeNum(doc, "/", &n) != 0) {
        abort();
    }
    const char* out = TBX_F_JSON_READER_OutputJsonDoc(doc);
    if (out == nullptr) {
        abort();
    }
    const std::string first = out;
    TBX_F_JSON_READER_DestroyJsonReader(doc);

    _TBX_S_JSON_DOCUMENT_DATA* again = TBX_F_JSON_READER_CreateJsonReader(first.c_str());
    if (again == nullptr) {
        abort();
    }
    int m = -1;
    const char* second = TBX_F_JSON_READER_OutputJsonDoc(again);
    if (second == nullptr || first != second || TBX_F_JSON_READER_QueryClildNodeNum(again, "/", &m) != 0 ||
        m != n) {
        abort();
    }
    TBX_F_JSON_READER_DestroyJsonReader(again);
    return 0;
}

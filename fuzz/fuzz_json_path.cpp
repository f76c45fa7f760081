// The path parser: input is "path\ndocument" (a built-in device document when the second part
// does not parse). Every access function runs with the path; the document must still write
// out as text that parses.
#include "TBX_JSON_PrWork.h"
#include "TBX_JSON_Reader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The fallback document holds strings, an integer, a bool, a double, null, nested and empty
// arrays, an empty object and an empty key. A path can then reach each kind of value when the
// input's own document does not parse.
const char kDocument[] = R"({ "Name" : "Detect.MotionDetect.[0]", "Ret" : 100, "SessionID" : "0x0000000b",
  "Detect.MotionDetect.[0]" : { "Enable" : true, "Level" : 3, "Region" : [ "0x003FFFFF", "0x00000000" ],
    "EventHandler" : { "RecordLatch" : 30, "TimeSection" : [ [ "1 00:00:00-24:00:00", "0 00:00:00-24:00:00" ],
    [ ] ], "Ratio" : 0.5, "Empty" : null, "" : { } } } })";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Everything before the first newline is the path. With no newline, the whole input is the
    // path and the document text is empty.
    const size_t cut = input.find('\n');
    const std::string path = input.substr(0, cut);
    const std::string text = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    _TBX_S_JSON_DOCUMENT_DATA* doc = TBX_F_JSON_READER_CreateJsonReader(text.c_str());
    if (doc == nullptr) {
        doc = TBX_F_JSON_READER_CreateJsonReader(kDocument);
    }
    if (doc == nullptr) {
        abort();
    }
    const char* p = path.c_str();

    // The fields cover the path without running past it.
    const char* cursor = p[0] == '/' ? p + 1 : p;
    const char* field = nullptr;
    int fieldLen = 0;
    size_t covered = 0;
    // Each field adds its length plus one for the separator after it. For "a/bc" the fields are 1
    // and 2 long, so covered is 5, which is strlen 4 + 1. That is the most allowed, since the last
    // field has no separator.
    while (TBX_F_JSON_PR_GetNextPathFieldStr(&cursor, &field, &fieldLen) == 1) {
        covered += static_cast<size_t>(fieldLen) + 1;
        if (field < p || field + fieldLen > p + strlen(p)) {
            abort();
        }
    }
    if (covered > strlen(p) + 1) {
        abort();
    }

    int type = 0;
    int count = 0;
    char buf[16];
    int i = 0;
    unsigned int u = 0;
    double d = 0;
    // When the path is found (return 0), the type must be one of the codes 1 to 8.
    const int found = TBX_F_JSON_READER_GetValueDataTypeByPath(doc, p, &type);
    if (found == 0 && (type < 1 || type > 8)) {
        abort();
    }
    TBX_F_JSON_READER_QueryClildNodeNum(doc, p, &count);
    // A successful string read into the 16-byte buffer must leave a zero-ended string shorter than
    // the buffer.
    if (TBX_F_JSON_READER_GetValueString(doc, p, sizeof(buf), buf) == 0 && strlen(buf) >= sizeof(buf)) {
        abort();
    }
    TBX_F_JSON_READER_GetValueInt(doc, p, &i);
    TBX_F_JSON_READER_GetValueUint(doc, p, &u);
    TBX_F_JSON_READER_GetValueDouble(doc, p, &d);
    TBX_F_JSON_READER_GetValueBool(doc, p, &u);
    // Adds, modifies and deletes at the same path, using the path text as the value. The modify
    // kind is the first input byte mod 10, which is the first path byte, or 1 on empty input.
    TBX_F_JSON_READER_AddNodeInt(doc, p, "added", 1);
    TBX_F_JSON_READER_AddNodeString(doc, p, "text", path.c_str());
    TBX_F_JSON_READER_ModifyNode(doc, p, size > 0 ? data[0] % 10 : 1, path.c_str());
    TBX_F_JSON_READER_ModifyNodeString(doc, p, path.c_str());
    TBX_F_JSON_READER_DeleteNode(doc, p);

    // After every edit the document must still write out, and that text must parse again.
    const char* out = TBX_F_JSON_READER_OutputJsonDoc(doc);
    if (out == nullptr) {
        abort();
    }
    _TBX_S_JSON_DOCUMENT_DATA* again = TBX_F_JSON_READER_CreateJsonReader(out);
    if (again == nullptr) {
        abort();
    }
    TBX_F_JSON_READER_DestroyJsonReader(again);
    TBX_F_JSON_READER_DestroyJsonReader(doc);
    return 0;
}

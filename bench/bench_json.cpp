// JSON parse and output throughput (MB/s of input text) of the SDK's JSON document beside
// jsoncpp, on the same documents in the same run:
//   config  - a device configuration reply: 64 channels of motion-detection settings
//   list    - a long array of device records with texts that need escaping
//   numbers - arrays of integers and doubles
#include "TBX_JSON_Reader.h"

#include <benchmark/benchmark.h>
#include <json/json.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

namespace {

// The document is one object holding 64 channel objects, each with 18 region strings and a 7 by 6
// grid of time-section strings, so the text is mostly short quoted strings inside nested arrays.
std::string ConfigDoc() {
    std::string s = R"({ "Name" : "Detect.MotionDetect", "Ret" : 100, "SessionID" : "0x0000000b", )"
                    R"("Detect.MotionDetect" : [ )";
    for (int ch = 0; ch < 64; ++ch) {
        // The first element gets no separator and each later one gets ", ", so the array stays
        // valid JSON; the same pattern recurs in every loop below.
        s += ch ? ", " : "";
        s += R"({ "Enable" : true, "Level" : 3, "Region" : [ )";
        for (int r = 0; r < 18; ++r) {
            s += r ? ", " : "";
            s += R"("0x003FFFFF")";
        }
        s +=
            R"( ], "EventHandler" : { "AlarmOutEnable" : false, "AlarmOutLatch" : 10, "BeepEnable" : false, )"
            R"("MailEnable" : false, "RecordEnable" : true, "RecordLatch" : 30, "SnapEnable" : false, )"
            R"("TimeSection" : [ )";
        for (int d = 0; d < 7; ++d) {
            s += d ? ", " : "";
            s += R"([ "1 00:00:00-24:00:00", "0 00:00:00-24:00:00", "0 00:00:00-24:00:00", )"
                 R"("0 00:00:00-24:00:00", "0 00:00:00-24:00:00", "0 00:00:00-24:00:00" ])";
        }
        // This closes the TimeSection array, the EventHandler object and the channel object, in
        // that order.
        s += " ] } }";
    }
    return s + " ] }";
}

std::string ListDoc() {
    std::string s = R"({"Ret":100,"Devices":[)";
    // Each formatted record has to fit in buf, or snprintf cuts it short and the document no
    // longer parses.
    char buf[512];
    for (int i = 0; i < 2000; ++i) {
        snprintf(buf, sizeof(buf),
                 R"(%s{"NodeId":%d,"ParentId":%d,"Name":"Camera \"%d\" \\ hall\n\u00e9","DevId":"DEV%08d",)"
                 R"("ConnParam":"ip=192.168.1.%d;port=34567;user=admin","Online":%s,"Vendor":2060})",
                 i ? "," : "", 100000 + i, 99, i, i, i % 250, i % 3 ? "true" : "false");
        s += buf;
    }
    return s + "]}";
}

std::string NumbersDoc() {
    std::string s = R"({"ints":[)";
    char buf[64];
    for (int i = 0; i < 20000; ++i) {
        // The values run from -2000000 to 1999999; for example, i = 1 gives 7919 - 2000000 =
        // -1992081.
        snprintf(buf, sizeof(buf), "%s%d", i ? "," : "", (i * 7919) % 4000000 - 2000000);
        s += buf;
    }
    s += R"(],"doubles":[)";
    for (int i = 0; i < 20000; ++i) {
        // For example, i = 1 gives 7919 / 997.0 - 50, printed as -42.057172; the values stay
        // between -50 and about 50.3.
        snprintf(buf, sizeof(buf), "%s%.6f", i ? "," : "", (i * 7919 % 100000) / 997.0 - 50);
        s += buf;
    }
    return s + "]}";
}

// The documents are built once, on the first call, so building them falls outside every timed
// loop; which must be 0 to 2, matching DenseRange(0, 2) and kNames.
const std::string& Doc(int which) {
    static const std::string docs[3] = {ConfigDoc(), ListDoc(), NumbersDoc()};
    return docs[which];
}

const char* kNames[3] = {"config", "list", "numbers"};

void BM_TbxParse(benchmark::State& state) {
    const std::string& text = Doc(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Each iteration creates and destroys a whole document, so allocation and release count in
        // the time.
        _TBX_S_JSON_DOCUMENT_DATA* doc = TBX_F_JSON_READER_CreateJsonReader(text.c_str());
        if (doc == nullptr) {
            state.SkipWithError("parse failed");
            return;
        }
        TBX_F_JSON_READER_DestroyJsonReader(doc);
    }
    state.SetLabel(kNames[state.range(0)]);
    // The rate is iterations times the input length, so every benchmark reports MB/s of input
    // text.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_JsoncppParse(benchmark::State& state) {
    const std::string& text = Doc(static_cast<int>(state.range(0)));
    Json::CharReaderBuilder builder;
    // The reader is built once, so only parsing is timed, and each iteration starts from an empty
    // root.
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    for (auto _ : state) {
        Json::Value root;
        std::string errors;
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
            state.SkipWithError("parse failed");
            return;
        }
        benchmark::DoNotOptimize(root);
    }
    state.SetLabel(kNames[state.range(0)]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// The document is parsed once before the loop, so only output is timed; the byte count still uses
// the input length.
void BM_TbxOutput(benchmark::State& state) {
    const std::string& text = Doc(static_cast<int>(state.range(0)));
    _TBX_S_JSON_DOCUMENT_DATA* doc = TBX_F_JSON_READER_CreateJsonReader(text.c_str());
    for (auto _ : state) {
        const char* out = TBX_F_JSON_READER_OutputJsonDoc(doc);
        benchmark::DoNotOptimize(out);
    }
    TBX_F_JSON_READER_DestroyJsonReader(doc);
    state.SetLabel(kNames[state.range(0)]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_JsoncppOutput(benchmark::State& state) {
    const std::string& text = Doc(static_cast<int>(state.range(0)));
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    Json::StreamWriterBuilder writer;
    // With an empty indentation, jsoncpp writes compact output with no newlines.
    writer["indentation"] = "";
    for (auto _ : state) {
        std::string out = Json::writeString(writer, root);
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel(kNames[state.range(0)]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// DenseRange(0, 2) runs each benchmark on arguments 0, 1 and 2, which are config, list and
// numbers.
BENCHMARK(BM_TbxParse)->DenseRange(0, 2);
BENCHMARK(BM_JsoncppParse)->DenseRange(0, 2);
BENCHMARK(BM_TbxOutput)->DenseRange(0, 2);
BENCHMARK(BM_JsoncppOutput)->DenseRange(0, 2);

} // namespace

BENCHMARK_MAIN();

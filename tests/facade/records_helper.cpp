/*
 * Turns field values into packed record bytes and turns those bytes back into the core's in-memory
 * records, so converters can be checked against an independent packing. PackRecords builds one
 * JSON list of [kind, object] pairs for all records and runs pack_records.py once under python3.
 * It reads back one line of hex digit pairs per record. RecordFrom then rebuilds each record,
 * field by field at its byte offsets for the device node record.
 */
#include "records_helper.h"

#include "TBX_SYS_ByteOrder.h"
#include "test_support.h"

namespace facade_test {

std::vector<std::vector<unsigned char>>
PackRecords(const std::vector<std::pair<std::string, std::string>>& recs) {
    std::string list = "[";
    for (const auto& [kind, json] : recs) {
        // Only the first entry has no leading comma, because the list holds more than its opening
        // bracket from then on; two records give [["a",{...}],["b",{...}]].
        list += (list.size() > 1 ? ",[\"" : "[\"") + kind + "\"," + json + "]";
    }
    list += "]";
    std::string out;
    const std::string cmd =
        "python3 " + tbxtest::SourceDir() + "/tests/facade/pack_records.py '" + list + "'";
    EXPECT_EQ(tbxtest::RunCommand(cmd, &out), 0) << cmd;
    std::vector<std::vector<unsigned char>> records;
    std::vector<unsigned char> cur;
    // Each newline closes a record. Digits are taken two at a time, so an odd digit left before
    // the end is skipped. A last line with no newline is never pushed.
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\n') {
            records.push_back(std::move(cur));
            cur.clear();
        } else if (i + 1 < out.size()) {
            cur.push_back(static_cast<unsigned char>(std::stoi(out.substr(i, 2), nullptr, 16)));
            ++i;
        }
    }
    // resize makes the result exactly one entry per request even after the failed check: missing
    // records come back empty and extra ones are dropped.
    EXPECT_EQ(records.size(), recs.size()) << out;
    records.resize(recs.size());
    return records;
}

// High nibble first, lowercase; a byte 0xA5 gives "a5" and an empty input gives an empty string.
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string h;
    for (unsigned char c : bytes) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

template <>
_TBX_S_MPI_MON_DEV_NODE RecordFrom<_TBX_S_MPI_MON_DEV_NODE>(const std::vector<unsigned char>& bytes) {
    using namespace tbxbo;
    _TBX_S_MPI_MON_DEV_NODE n;
    memset(&n, 0, sizeof n);
    EXPECT_EQ(bytes.size(), static_cast<size_t>(TBX_D_MPI_MON_DEV_NODE_SIZE));
    // On a size mismatch the zeroed record is returned, so no offset below is read past the end of
    // bytes.
    if (bytes.size() != TBX_D_MPI_MON_DEV_NODE_SIZE) {
        return n;
    }
    const unsigned char* p = bytes.data();
    // Byte 13 and bytes 183 to 187 are not read; the record's own padding stays zero from the
    // memset above.
    n.dwNodeId = Get32(p + 0);
    n.dwParentNodeId = Get32(p + 4);
    n.iNodeType = Get32s(p + 8);
    n.ucNodeKind = p[12];
    n.usVendorId = Get16(p + 14);
    n.ucIdType = p[16];
    memcpy(n.sNodeName, p + 17, sizeof n.sNodeName);
    memcpy(n.sDevId, p + 145, sizeof n.sDevId);
    n.ucIfPtz = p[177];
    n.ucIfVocTalk = p[178];
    n.ucIfLongLat = p[179];
    n.ucIfOnline = p[180];
    n.ucIfRecord = p[181];
    n.ucIfArming = p[182];
    n.iLongitude = Get32s(p + 188);
    n.iLatitude = Get32s(p + 192);
    memcpy(n.ucPop, p + 196, sizeof n.ucPop);
    n.iPopNum = Get32s(p + 260);
    n.iPromptId = Get32s(p + 264);
    return n;
}

} // namespace facade_test

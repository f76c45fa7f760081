// Records of the client core packed by pack_records.py (python3 struct, from the record
// layouts), so the item converters are checked against an independent reading.
#pragma once

#include "TBX_MPI_MON_DataType.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace facade_test {

// The bytes of each record, given as its kind and a JSON object of field values (see
// pack_records.py); one python run for all of them.
std::vector<std::vector<unsigned char>>
PackRecords(const std::vector<std::pair<std::string, std::string>>& recs);

// Hex of a text's bytes, for the *_hex fields.
std::string Hex(const std::string& bytes);

// The in-memory record the core hands out, with whatever the server put in its fields:
// nothing is terminated or clamped on the way, so the converters meet the raw values.
// Records whose memory layout is their byte layout are laid over the bytes; the node record
// (268 bytes, 264 in memory) is taken field by field at its offsets.
template <class T> T RecordFrom(const std::vector<unsigned char>& bytes) {
    static_assert(std::is_trivially_copyable_v<T>);
    T rec;
    memset(&rec, 0, sizeof rec);
    EXPECT_EQ(bytes.size(), sizeof rec);
    memcpy(&rec, bytes.data(), bytes.size() < sizeof rec ? bytes.size() : sizeof rec);
    return rec;
}

template <>
_TBX_S_MPI_MON_DEV_NODE RecordFrom<_TBX_S_MPI_MON_DEV_NODE>(const std::vector<unsigned char>& bytes);

} // namespace facade_test

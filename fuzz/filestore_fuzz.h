// Shared pieces of the file store fuzz targets: an in-memory file host behind the store's
// host seam, and the sealing of a fuzzed file the way the store writes it.
#pragma once

#include "TBX_MPI_MON_MnLocalDevSave.h"
#include "TBX_SYS_FuncShare.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace fsfuzz {

inline void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

// The files the host holds, by name.
inline std::map<std::string, std::vector<uint8_t>> g_files;

// Answers the store's save and read orders from g_files.
inline int Host(void*, const unsigned char* order, int orderLen, unsigned char** resp, int* cap, int* len) {
    _TBX_S_MPI_MON_FILE_OP_ORDER head;
    Check(TBX_F_MPI_MON_FILE_OP_ORDER_Read(order, orderLen, &head) == 1);
    Check(orderLen == TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE + static_cast<int>(head.dwDataLen));
    std::vector<uint8_t> data;
    head.dwResult = TBX_D_MPI_MON_FILE_OP_RESULT_FAIL;
    if (head.iOpType == TBX_D_MPI_MON_FILE_OP_SAVE) {
        g_files[head.sFileName].assign(order + TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE, order + orderLen);
        head.iOpType = TBX_D_MPI_MON_FILE_OP_SAVE_RESP;
        head.dwResult = TBX_D_MPI_MON_FILE_OP_RESULT_DONE;
    } else {
        auto it = g_files.find(head.sFileName);
        if (it != g_files.end() && !it->second.empty()) {
            data = it->second;
            head.dwResult = TBX_D_MPI_MON_FILE_OP_RESULT_DONE;
        }
        head.iOpType = TBX_D_MPI_MON_FILE_OP_READ_RESP;
    }
    head.dwDataLen = static_cast<uint32_t>(data.size());
    const int total = TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE + static_cast<int>(data.size());
    *resp = static_cast<unsigned char*>(malloc(static_cast<size_t>(total)));
    *cap = total;
    *len = total;
    TBX_F_MPI_MON_FILE_OP_ORDER_Write(&head, *resp, total);
    if (!data.empty()) {
        memcpy(*resp + TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE, data.data(), data.size());
    }
    return 1;
}

// Masks a fuzzed image with a head of headSize bytes as the store does; with fix, the flag
// and the checksum of what follows the head are set right first, so the image gets past them.
inline void Seal(std::vector<uint8_t>& file, size_t headSize, bool fix) {
    if (fix && file.size() >= headSize) {
        const uint32_t flag = TBX_D_MPI_MON_MNLD_FILE_FLAG;
        memcpy(file.data(), &flag, 4);
        const uint16_t sum =
            file.size() > headSize
                ? TBX_F_SYS_CheckSum(file.data() + headSize, static_cast<int>(file.size() - headSize))
                : 0;
        file[8] = static_cast<uint8_t>(sum);
        file[9] = static_cast<uint8_t>(sum >> 8);
    }
    TBX_F_MPI_MON_MNLD_DM_SaveFileDataEncrypt(file.data(), static_cast<int>(file.size()));
}

} // namespace fsfuzz

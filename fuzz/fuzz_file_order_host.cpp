// The SDK's file-order host path (read and save) on untrusted orders, performed in a private
// temporary folder: every order gets an answer of its operation and id whose length word
// matches its size; an order whose data length runs past its buffer fails and saves nothing;
// a save that succeeds leaves exactly its data in the named file, which a read then returns;
// nothing appears outside the folder.
//
// Input: the order as the host got it (the buffer is exactly the input).
#include "TBX_MPI_MON_MnLocalDevSave.h"
#include "TBX_SYS_ByteOrder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string g_root;

void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

void RemoveRoot() {
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
}

std::vector<unsigned char> Answer(const unsigned char* in_pOrder, int in_iLen) {
    unsigned char* resp = nullptr;
    int cap = 0;
    int len = 0;
    const std::string folder = g_root + "/store";
    Check(TBX_F_MPI_MON_SFI_DoOpFileOrderEx(folder.c_str(), in_pOrder, in_iLen, &resp, &cap, &len) == 1);
    Check(resp != nullptr && len >= TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE && len <= cap);
    std::vector<unsigned char> out(resp, resp + len);
    free(resp);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/tbx_fuzz_file_order_host_XXXXXX";
    Check(mkdtemp(tmpl) != nullptr);
    g_root = tmpl;
    std::filesystem::create_directories(g_root + "/store");
    atexit(RemoveRoot);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static unsigned runs = 0;
    if (g_root.empty()) {
        LLVMFuzzerInitialize(nullptr, nullptr);
    }
    const size_t head = TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE;
    if (size < head || size > (1u << 20)) {
        return 0;
    }
    // Exactly the input's size, so a read past the order is caught.
    std::vector<unsigned char> order(data, data + size);
    const std::vector<unsigned char> answer = Answer(order.data(), static_cast<int>(size));
    _TBX_S_MPI_MON_FILE_OP_ORDER o, a;
    Check(TBX_F_MPI_MON_FILE_OP_ORDER_Read(order.data(), static_cast<int>(size), &o) == 1);
    Check(TBX_F_MPI_MON_FILE_OP_ORDER_Read(answer.data(), static_cast<int>(answer.size()), &a) == 1);
    Check(a.dwOrderId == o.dwOrderId);
    Check(a.iOpType == (o.iOpType == TBX_D_MPI_MON_FILE_OP_SAVE ? TBX_D_MPI_MON_FILE_OP_SAVE_RESP
                                                                : TBX_D_MPI_MON_FILE_OP_READ_RESP));
    Check(answer.size() == head + a.dwDataLen);
    Check(a.dwResult == TBX_D_MPI_MON_FILE_OP_RESULT_DONE || a.dwResult == TBX_D_MPI_MON_FILE_OP_RESULT_FAIL);
    const bool fits = o.dwDataLen <= size - head;
    if (!fits) {
        Check(a.dwResult == TBX_D_MPI_MON_FILE_OP_RESULT_FAIL && a.dwDataLen == 0);
    }
    if (o.iOpType == TBX_D_MPI_MON_FILE_OP_SAVE) {
        Check(a.dwDataLen == 0);
        if (a.dwResult == TBX_D_MPI_MON_FILE_OP_RESULT_DONE) {
            Check(fits);
            // The file holds exactly the order's data, and a read gives it back.
            std::ifstream f(g_root + "/store/" + o.sFileName, std::ios::binary);
            std::vector<unsigned char> saved((std::istreambuf_iterator<char>(f)),
                                             std::istreambuf_iterator<char>());
            Check(saved.size() == o.dwDataLen &&
                  std::equal(saved.begin(), saved.end(), order.begin() + head));
            std::vector<unsigned char> read(head, 0);
            tbxbo::Put32(read.data(), TBX_D_MPI_MON_FILE_OP_READ);
            memcpy(read.data() + 8, order.data() + 8, TBX_D_MPI_MON_FILE_NAME_SIZE);
            const std::vector<unsigned char> back = Answer(read.data(), static_cast<int>(read.size()));
            if (!saved.empty()) {
                Check(back.size() == head + saved.size() &&
                      std::equal(saved.begin(), saved.end(), back.begin() + head));
            }
        }
    }
    // Nothing appears beside the store folder.
    for (const auto& e : std::filesystem::directory_iterator(g_root)) {
        Check(e.path().filename() == "store");
    }
    if (++runs % 256 == 0) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(g_root + "/store")) {
            std::filesystem::remove(e.path(), ec);
        }
    }
    return 0;
}

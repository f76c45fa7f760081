// A file order as the file service reads it: the 80-byte head (operation, id, name field
// that may lack its zero, data length that may run past what was handed over) and its data,
// performed in a private temporary folder.
#include "DEVEvizuvFileService.h"

#include "TBX_MPI_MON_MnLocalDevSave.h"
#include "TBX_SYS_ByteOrder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string g_folder;
std::unique_ptr<DEVEvizuvFileService> g_service;

void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

void RemoveFolder() {
    g_service.reset();
    std::error_code ec;
    std::filesystem::remove_all(g_folder, ec);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/tbx_fuzz_file_order_XXXXXX";
    const char* made = mkdtemp(tmpl);
    Check(made != nullptr);
    g_folder = made;
    g_service = std::make_unique<DEVEvizuvFileService>(g_folder + "/store");
    std::filesystem::create_directories(g_folder + "/store");
    atexit(RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static unsigned runs = 0;
    if (g_service == nullptr) {
        LLVMFuzzerInitialize(nullptr, nullptr);
    }
    // Exactly the input's size, so a read past the order is caught.
    std::vector<unsigned char> order(data, data + size);
    std::vector<unsigned char> answer;
    const bool answered = g_service->serveOrder(order.data(), order.size(), &answer);
    if (answered) {
        const size_t head = TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE;
        Check(size >= head && answer.size() >= head);
        Check(tbxbo::Get32(answer.data() + 4) == tbxbo::Get32(order.data() + 4));
        const int op = static_cast<int>(tbxbo::Get32(answer.data()));
        Check(op == TBX_D_MPI_MON_FILE_OP_READ_RESP || op == TBX_D_MPI_MON_FILE_OP_SAVE_RESP);
        Check(answer.size() == head + tbxbo::Get32(answer.data() + 76));
        if (tbxbo::Get32(order.data() + 76) > size - head) {
            Check(tbxbo::Get32(answer.data() + 72) == TBX_D_MPI_MON_FILE_OP_RESULT_FAIL);
        }
    }
    // Nothing may appear beside the store folder.
    for (const auto& e : std::filesystem::directory_iterator(g_folder)) {
        Check(e.path().filename() == "store");
    }
    // Keep a long run from filling the disk.
    if (++runs % 256 == 0) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(g_folder + "/store")) {
            std::filesystem::remove(e.path(), ec);
        }
    }
    return 0;
}

/*
 * Serves the core's file orders on one worker thread. start makes the folder private and launches
 * loop, which waits on the order queue, hands each order and its full length to serveOrder, and
 * returns any built answer before releasing the order buffer. serveOrder decodes the head and
 * rejects other operations. It lets the core's DoOpFileOrderEx perform the read or save in
 * folder_, and falls back to a failed answer built from the order's own head. isUpdateFileData_
 * keeps the loop running until stop clears it and joins, and isUpdataGetFileData_ marks each
 * wait-and-serve pass for the public accessors.
 */
#include "DEVEvizuvFileService.h"

#include "PFUserDefaults.h"
#include "TBX_MPI_MON_FileOrder.h"
#include "TBX_SYS_ByteOrder.h"

#include <QStandardPaths>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kHead = TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE;

// The order's head with the answer's operation, the result and no data.
void FailedAnswer(const _TBX_S_MPI_MON_FILE_OP_ORDER& order, std::vector<unsigned char>* answer) {
    _TBX_S_MPI_MON_FILE_OP_ORDER head = order;
    // Only a save order maps to the save response; any other operation gets the read response, so
    // this relies on serveOrder having already limited heads to read or save.
    head.iOpType = order.iOpType == TBX_D_MPI_MON_FILE_OP_SAVE ? TBX_D_MPI_MON_FILE_OP_SAVE_RESP
                                                               : TBX_D_MPI_MON_FILE_OP_READ_RESP;
    head.dwResult = TBX_D_MPI_MON_FILE_OP_RESULT_FAIL;
    head.dwDataLen = 0;
    // The answer is exactly one head long and zero-filled before the head is serialized into it,
    // so no stale bytes follow a failure.
    answer->assign(kHead, 0);
    TBX_F_MPI_MON_FILE_OP_ORDER_Write(&head, answer->data(), static_cast<int>(kHead));
}

// A file that does not exist yet is made empty, so that a first read finds it.
void MakeIfMissing(const std::string& path) {
    // With O_EXCL an existing file is left untouched, because open fails and there is nothing to
    // close; O_NOFOLLOW refuses a symlink as the last component, and a new file gets mode 0600.
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        close(fd);
    }
}

} // namespace

DEVEvizuvFileService::DEVEvizuvFileService(std::string folder) : folder_(std::move(folder)) {}

DEVEvizuvFileService::~DEVEvizuvFileService() {
    stop();
}

std::string DEVEvizuvFileService::defaultFolder() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.toStdString() + "/" + tbxpf::applicationName();
}

bool DEVEvizuvFileService::start() {
    // A running thread makes a second start a no-op that still reports success.
    if (thread_.joinable()) {
        return true;
    }
    std::error_code ec;
    // The error from create_directories is not checked here; a folder that could not be made makes
    // the chmod below fail, so start returns false and starts no thread.
    std::filesystem::create_directories(folder_, ec);
    if (chmod(folder_.c_str(), S_IRWXU) != 0) {
        return false;
    }
    // The flag is set before the thread starts, so the first test in loop sees it true.
    isUpdateFileData_ = true;
    thread_ = std::thread([this] { loop(); });
    return true;
}

void DEVEvizuvFileService::stop() {
    // The flag is cleared first so the loop leaves after its current pass; join then waits for at
    // most one queue wait plus one order.
    isUpdateFileData_ = false;
    if (thread_.joinable()) {
        thread_.join();
    }
}

void DEVEvizuvFileService::loop() {
    while (isUpdateFileData_.load()) {
        isUpdataGetFileData_ = true;
        unsigned char* order = nullptr;
        if (TBX_F_MPI_MON_SFI_GetOpFileOrder(&order, 100) == 1 && order != nullptr) {
            // The order queue hands out the head and exactly its data length of data.
            const size_t len = kHead + tbxbo::Get32(order + 76);
            std::vector<unsigned char> answer;
            // When serveOrder returns false no response is sent, but the buffer is still released
            // below.
            if (serveOrder(order, len, &answer)) {
                TBX_F_MPI_MON_SFI_ReturnOpFileResp(answer.data());
            }
            TBX_F_MPI_MON_SFI_ReleaseOpFileOrderBuf(order);
        }
        isUpdataGetFileData_ = false;
    }
}

bool DEVEvizuvFileService::serveOrder(const unsigned char* order, size_t orderLen,
                                      std::vector<unsigned char>* answer) const {
    if (order == nullptr || answer == nullptr || orderLen < kHead) {
        return false;
    }
    _TBX_S_MPI_MON_FILE_OP_ORDER head;
    TBX_F_MPI_MON_FILE_OP_ORDER_Read(order, static_cast<int>(kHead), &head);
    if (head.iOpType != TBX_D_MPI_MON_FILE_OP_READ && head.iOpType != TBX_D_MPI_MON_FILE_OP_SAVE) {
        return false;
    }
    // The subtraction cannot wrap, because orderLen >= kHead was checked above; a data length past
    // the bytes received is answered as failed.
    if (head.dwDataLen > orderLen - kHead) {
        FailedAnswer(head, answer);
        return true;
    }
    // Only a bare name of the store, ended inside its field, names a file of the folder.
    const bool nameOk = memchr(order + 8, 0, TBX_D_MPI_MON_FILE_NAME_SIZE) != nullptr &&
                        TBX_F_MPI_MON_SFI_CheckFileName(head.sFileName) == 1;
    if (nameOk) {
        // Only a name that passed both checks is created here; a rejected name still goes to the
        // core call below.
        MakeIfMissing(folder_ + "/" + head.sFileName);
    }
    unsigned char* resp = nullptr;
    int cap = 0;
    int len = 0;
    // The core call takes an int length, so larger sizes are clamped: for example, 3,000,000,000
    // is passed as 2,147,483,647.
    const int orderBytes = orderLen > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(orderLen);
    // The core's bytes are kept only when the call returns 1 and they hold at least a full head;
    // anything else becomes a failed answer from the decoded head.
    if (TBX_F_MPI_MON_SFI_DoOpFileOrderEx(folder_.c_str(), order, orderBytes, &resp, &cap, &len) == 1 &&
        resp != nullptr && len >= static_cast<int>(kHead)) {
        answer->assign(resp, resp + len);
    } else {
        FailedAnswer(head, answer);
    }
    // resp is freed on every path, including when it is still null, since free of null does
    // nothing.
    free(resp);
    return true;
}

// The host's side of the file orders: an order performed in a folder of the host's choosing.
#include "TBX_MPI_MON_MnLocalStore.h"

#include "TBX_MEM_Manager.h"
#include "TBX_SYS_ByteOrder.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

using namespace tbxbo;
using namespace tbxmnld;

namespace {

// ---- Host side ---------------------------------------------------------------------------

constexpr int64_t kMaxHostFileSize = 64LL * 1024 * 1024;

// Builds the answer item in the caller's growable buffer: the order's own head with the answer
// kind, the result and the data length, then the data. It returns false only when the total would
// not fit an int or the buffer cannot grow, and then leaves *out_piLen untouched.
bool BuildResp(const _TBX_S_MPI_MON_FILE_OP_ORDER& order, uint32_t result,
               const std::vector<unsigned char>& data, unsigned char** io_ppResp, int* io_piCap,
               int* out_piLen) {
    // Keeps head size plus data within INT_MAX, so the int total below cannot overflow.
    if (data.size() > static_cast<size_t>(INT_MAX - TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE)) {
        return false;
    }
    const int total = TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE + static_cast<int>(data.size());
    if (TBX_F_MEM_MG_AllocDataBuf(io_ppResp, io_piCap, total) != 1) {
        return false;
    }
    _TBX_S_MPI_MON_FILE_OP_ORDER head = order;
    // Any op type other than save, including an unknown one, is answered as a read.
    head.iOpType = order.iOpType == TBX_D_MPI_MON_FILE_OP_SAVE ? TBX_D_MPI_MON_FILE_OP_SAVE_RESP
                                                               : TBX_D_MPI_MON_FILE_OP_READ_RESP;
    head.dwResult = result;
    head.dwDataLen = static_cast<uint32_t>(data.size());
    TBX_F_MPI_MON_FILE_OP_ORDER_Write(&head, *io_ppResp, total);
    if (!data.empty()) {
        memcpy(*io_ppResp + TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE, data.data(), data.size());
    }
    *out_piLen = total;
    return true;
}

// Opens without following a symbolic link at the last path step and accepts only a regular file of
// 1 byte up to kMaxHostFileSize (64 MiB). An empty, oversized or unreadable file gives false, so a
// read answered as done always carries data.
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* out) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= kMaxHostFileSize;
    if (ok) {
        try {
            out->resize(static_cast<size_t>(st.st_size));
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    size_t got = 0;
    while (ok && got < out->size()) {
        const ssize_t n = read(fd, out->data() + got, out->size() - got);
        // A read interrupted by a signal is retried, not treated as the end.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // The file shrank while it was read: take what is there.
            out->resize(got);
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    // False as well when nothing at all could be read.
    return ok && !out->empty();
}

// Loops over partial writes until all n bytes are out. A signal interruption is retried, and a
// zero or failing write gives false.
bool WriteAll(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Writes a temporary file of mode 0600 beside the target and renames it over the target.
bool SaveWholeFile(const std::string& folder, const std::string& name, const unsigned char* data,
                   size_t len) {
    // mkostemp replaces the trailing XXXXXX with unique characters, so "cfg.json" becomes a
    // sibling such as "cfg.json.tmp.<6 chars>" in the same folder, and the rename stays on one
    // file system.
    std::string tmpl = folder + "/" + name + ".tmp.XXXXXX";
    // mkostemp rewrites the template in place, so it needs a writable, zero-terminated copy.
    std::vector<char> path(tmpl.begin(), tmpl.end());
    path.push_back('\0');
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The data is flushed before the rename, so the target name never shows a partly written file.
    // close runs even when an earlier step failed.
    bool ok = fchmod(fd, S_IRUSR | S_IWUSR) == 0 && WriteAll(fd, data, len) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok) {
        ok = rename(path.data(), (folder + "/" + name).c_str()) == 0;
    }
    if (!ok) {
        // On any failure the temporary file is removed and the target keeps its old contents.
        unlink(path.data());
        return false;
    }
    // Flushing the folder makes the rename itself durable. A folder that cannot be opened does not
    // turn the save into a failure.
    const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

} // namespace

// 1 for a name of 1 to TBX_D_MPI_MON_FILE_NAME_SIZE - 1 characters made only of letters, digits
// and _ - . @ +. A slash can never pass, so a name cannot reach outside the folder. ".." anywhere,
// for example "a..b", is refused.
int TBX_F_MPI_MON_SFI_CheckFileName(const char* in_sName) {
    if (in_sName == nullptr) {
        return 0;
    }
    // Bounded, so a name without a terminator in the field is never read past the field size.
    const size_t n = strnlen(in_sName, TBX_D_MPI_MON_FILE_NAME_SIZE);
    if (n == 0 || n >= TBX_D_MPI_MON_FILE_NAME_SIZE || strstr(in_sName, "..") != nullptr) {
        return 0;
    }
    for (size_t i = 0; i < n; ++i) {
        const char c = in_sName[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-' || c == '.' || c == '@' || c == '+';
        if (!ok) {
            return 0;
        }
    }
    return 1;
}

// Takes the order's total length from the data-length word at byte 76 of the head. With a data
// length of 100, for example, it passes 80 + 100 = 180 bytes. It relies on the buffer really
// holding that many, as GetOpFileOrder checks.
int TBX_F_MPI_MON_SFI_DoOpFileOrder(const char* in_sFolder, const unsigned char* in_pOrderBuf,
                                    unsigned char** io_ppRespBuf, int* io_piRespCap, int* out_piRespLen) {
    if (in_pOrderBuf == nullptr) {
        return 0;
    }
    // An order as GetOpFileOrder hands it out: its buffer is the head and the data its length
    // word counts (checked when it was taken).
    const uint64_t len =
        TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE + static_cast<uint64_t>(Get32(in_pOrderBuf + 76));
    return TBX_F_MPI_MON_SFI_DoOpFileOrderEx(in_sFolder, in_pOrderBuf,
                                             len > INT_MAX ? INT_MAX : static_cast<int>(len), io_ppRespBuf,
                                             io_piRespCap, out_piRespLen);
}

// Returns 1 whenever an answer was built, not when the order succeeded. A bad length word, a bad
// name, an unknown op type or a failed read or save all answer with the failure result. Only bad
// arguments or a failed allocation give 0 without an answer.
int TBX_F_MPI_MON_SFI_DoOpFileOrderEx(const char* in_sFolder, const unsigned char* in_pOrderBuf,
                                      int in_iOrderLen, unsigned char** io_ppRespBuf, int* io_piRespCap,
                                      int* out_piRespLen) {
    if (in_sFolder == nullptr || in_pOrderBuf == nullptr ||
        in_iOrderLen < TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE || io_ppRespBuf == nullptr ||
        io_piRespCap == nullptr || out_piRespLen == nullptr) {
        return 0;
    }
    _TBX_S_MPI_MON_FILE_OP_ORDER order;
    // Only the fixed head is parsed here; the save data is used in place after it.
    TBX_F_MPI_MON_FILE_OP_ORDER_Read(in_pOrderBuf, TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE, &order);
    std::vector<unsigned char> data;
    uint32_t result = TBX_D_MPI_MON_FILE_OP_RESULT_FAIL;
    // A length word past the buffer the order came in: failed, nothing read or saved.
    if (order.dwDataLen > static_cast<uint32_t>(in_iOrderLen - TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE)) {
        Log("TBX_F_MPI_MON_SFI_DoOpFileOrder dwDataLen error.");
        return BuildResp(order, result, data, io_ppRespBuf, io_piRespCap, out_piRespLen) ? 1 : 0;
    }
    // The name field may fill all 64 bytes without a zero: that is no name at all.
    const bool nameOk = memchr(in_pOrderBuf + 8, 0, TBX_D_MPI_MON_FILE_NAME_SIZE) != nullptr &&
                        TBX_F_MPI_MON_SFI_CheckFileName(order.sFileName) == 1;
    if (nameOk && order.iOpType == TBX_D_MPI_MON_FILE_OP_READ) {
        if (ReadWholeFile(std::string(in_sFolder) + "/" + order.sFileName, &data)) {
            result = TBX_D_MPI_MON_FILE_OP_RESULT_DONE;
        } else {
            // ReadWholeFile may have left part of a file in data, and a failed read must answer
            // with no data.
            data.clear();
        }
    } else if (nameOk && order.iOpType == TBX_D_MPI_MON_FILE_OP_SAVE) {
        // A save answers with an empty data part whether it succeeds or not.
        if (SaveWholeFile(in_sFolder, order.sFileName, in_pOrderBuf + TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE,
                          order.dwDataLen)) {
            result = TBX_D_MPI_MON_FILE_OP_RESULT_DONE;
        }
    }
    return BuildResp(order, result, data, io_ppRespBuf, io_piRespCap, out_piRespLen) ? 1 : 0;
}

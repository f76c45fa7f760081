/*
 * Serves file orders on a thread of its own. Run polls the order queue and hands each order to
 * Answer. Answer carries the order out against the folder through DoOpFileOrder and gives the
 * answer back with ReturnOpFileResp. Run then releases the order's buffer. While the thread runs,
 * tests flip atomic switches to delay answers, drop them, fail saves, zero order ids or reverse
 * batches, and they read the counters. Saved names are kept under a mutex. The remaining functions
 * print stored records as single lines in the same form the codec prints, so tests can compare
 * vectors of strings.
 */
#include "filestore_host_helper.h"

#include "test_support.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace filestore_test {

// thread_ is the last member declared, so folder_, run_, m_ and saved_ are already built when Run
// starts on the new thread.
TestFileHost::TestFileHost(std::string folder) : folder_(std::move(folder)), thread_([this] { Run(); }) {}

// Run sees the cleared flag after its current wait, at most 50 ms when idle or a batch's waits
// when reversing. The join happens before any member is destroyed.
TestFileHost::~TestFileHost() {
    run_ = false;
    thread_.join();
}

std::vector<std::string> TestFileHost::SavedNames() {
    std::lock_guard<std::mutex> lk(m_);
    // This returns a copy taken under the lock, so the caller can walk it while the host thread
    // keeps appending.
    return saved_;
}

void TestFileHost::Answer(unsigned char* order) {
    // The count includes orders that are dropped or fail later, so tests can count the orders that
    // reached the host.
    orders++;
    _TBX_S_MPI_MON_FILE_OP_ORDER head;
    // Only the head is parsed here. The operation type and the file name are enough to count,
    // record and choose how to answer.
    TBX_F_MPI_MON_FILE_OP_ORDER_Read(order, TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE, &head);
    if (head.iOpType == TBX_D_MPI_MON_FILE_OP_SAVE) {
        saves++;
        std::lock_guard<std::mutex> lk(m_);
        // The name is recorded before the drop check, so a save that is never answered still shows
        // up in saves and SavedNames.
        saved_.push_back(head.sFileName);
    }
    // Returning without an answer leaves the order waiting until its time-out. Run still releases
    // the order buffer after this returns.
    if (dropNext.load() > 0) {
        dropNext--;
        return;
    }
    unsigned char* resp = nullptr;
    int cap = 0;
    int len = 0;
    // The head just read is reused, so the failed answer keeps the order's id and name. Only the
    // type, the result and the data length change, and the folder is never touched.
    if (head.iOpType == TBX_D_MPI_MON_FILE_OP_SAVE && failSaves.load()) {
        // Answer without touching the file.
        head.iOpType = TBX_D_MPI_MON_FILE_OP_SAVE_RESP;
        head.dwResult = TBX_D_MPI_MON_FILE_OP_RESULT_FAIL;
        head.dwDataLen = 0;
        resp = static_cast<unsigned char*>(malloc(TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE));
        TBX_F_MPI_MON_FILE_OP_ORDER_Write(&head, resp, TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE);
        len = TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE;
    } else if (TBX_F_MPI_MON_SFI_DoOpFileOrder(folder_.c_str(), order, &resp, &cap, &len) != 1) {
        free(resp);
        return;
    }
    if (zeroIds.load()) {
        // Bytes 4 to 7 of the answer head hold the order id. Zeroing them gives an answer that
        // matches no waiting order.
        memset(resp + 4, 0, 4);
    }
    // The file operation has already happened at this point. A delay holds back only the answer,
    // not the change on disk.
    if (delayMs.load() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
    }
    TBX_F_MPI_MON_SFI_ReturnOpFileResp(resp);
    free(resp);
}

// The loop polls until the destructor clears run_, answering each order and then releasing its
// buffer.
void TestFileHost::Run() {
    while (run_) {
        std::vector<unsigned char*> batch;
        unsigned char* order = nullptr;
        // The 50 ms poll lets the loop check run_ regularly even when no orders come.
        if (TBX_F_MPI_MON_SFI_GetOpFileOrder(&order, 50) != 1) {
            continue;
        }
        batch.push_back(order);
        if (reverseBatches.load()) {
            // Whatever else arrives soon is answered before the first.
            while (batch.size() < 8 && TBX_F_MPI_MON_SFI_GetOpFileOrder(&order, 20) == 1) {
                batch.push_back(order);
            }
            // After reversing, the order that arrived last is answered first.
            std::reverse(batch.begin(), batch.end());
        }
        for (unsigned char* o : batch) {
            Answer(o);
            TBX_F_MPI_MON_SFI_ReleaseOpFileOrderBuf(o);
        }
    }
}

std::string CodecScript() {
    return tbxtest::SourceDir() + "/tests/client/filestore_codec.py";
}

int Mask() {
    return TBX_D_MPI_MON_MNLD_FILE_MASK;
}

namespace {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Output longer than 4095 characters is cut by vsnprintf, and the buffer always ends in a
// terminating zero.
std::string Format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char buf[4096];
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Each byte becomes two lowercase hex digits. A count of zero or less gives an empty string, so a
// record with no permissions prints "pop=".
std::string Hex(const uint8_t* p, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += Format("%02x", p[i]);
    }
    return out;
}

} // namespace

std::string DevLine(const _TBX_S_MPI_MON_MNLD_LOCAL_DEV& d) {
    return Format("dev id=%s type=%d vendor=%u conn=%s mode=%d p1=%d p2=%d srid=%s state=%d time=%lld",
                  d.sDevId, d.iDevType, d.dwVendorId, d.sConnParam, d.iConnMode, d.iParam1, d.iParam2,
                  d.sSrid, d.iDevState, static_cast<long long>(d.llStateTime));
}

std::string NodeLine(const _TBX_S_MPI_MON_MNLD_LOCAL_NODE& n) {
    return Format("node id=%u type=%u parent=%u name=%s dev=%s", n.dwNodeId, n.dwNodeType, n.dwParentNodeId,
                  n.sNodeName, n.sDevId);
}

std::string DevNodeLine(const _TBX_S_MPI_MON_DEV_NODE& n) {
    return Format(
        "devnode id=%u parent=%u type=%d kind=%u vendor=%u idtype=%u name=%s dev=%s flags=%u%u%u%u%u%u "
        "lon=%d lat=%d popnum=%d pop=%s prompt=%d",
        n.dwNodeId, n.dwParentNodeId, n.iNodeType, n.ucNodeKind, n.usVendorId, n.ucIdType, n.sNodeName,
        n.sDevId, n.ucIfPtz, n.ucIfVocTalk, n.ucIfLongLat, n.ucIfOnline, n.ucIfRecord, n.ucIfArming,
        n.iLongitude, n.iLatitude, n.iPopNum, Hex(n.ucPop, n.iPopNum).c_str(), n.iPromptId);
}

std::string DevParamLine(const _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM& d) {
    return Format("devparam id=%s mode=%d type=%d vendor=%u conn=%s flags=%u%u%u lon=%d lat=%d prompt=%d",
                  d.sDevId, d.iConnMode, d.iDevType, d.dwVendorId, d.sConnParam, d.ucIfPtz, d.ucIfVocTalk,
                  d.ucIfLongLat, d.iLongitude, d.iLatitude, d.iPromptId);
}

std::string ConfigLine(const _TBX_S_MPI_MON_CLIENT_CFG_DATA& c) {
    const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM& i = c.stPrInParam;
    // pwd prints whatever sits in the verifier field. Tests substitute the verifier text into the
    // codec's expected line before comparing.
    std::string line =
        Format("cfg ver=%u entry=%s:%u trans=%s:%u auth=%s:%u bustext=%s v=%u,%u user=%s pwd=%s client=%s",
               c.dwCfgVer, c.sEntrySrvAddr, c.usEntrySrvPort, c.sTransSrvAddr, c.usTransSrvPort,
               c.sAuthSrvAddr, c.usAuthSrvPort, c.sBusText, c.dwBusValue1, c.dwBusValue2, c.sUserId,
               c.sUserPwdVerifier, c.sClientId);
    line += Format(" clienttype=%d oldv=%d,%d", i.iClientType, i.iOldValue1, i.iOldValue2);
    // Labels and fields are printed in this fixed order. The codec must print the same labels in
    // the same order for the lines to match.
    const std::pair<const char*, const char*> texts[] = {
        {"old1", i.sOldText1},           {"devmodel", i.sDevModel}, {"old3", i.sOldText3},
        {"progver", i.sProgramVer},      {"old5", i.sOldText5},     {"old6", i.sOldText6},
        {"old7", i.sOldText7},           {"old8", i.sOldText8},     {"old9", i.sOldText9},
        {"old10", i.sOldText10},         {"owner", i.sClientOwner}, {"lang", i.sClientLanguage},
        {"custom", i.sClientCustomFlag}, {"token", i.sClientToken}, {"verno", i.sClientVerNo},
    };
    for (const auto& t : texts) {
        line += Format(" %s=%s", t.first, t.second);
    }
    // Only the first iPopNum permission bytes are printed, the same count DevNodeLine uses for its
    // own pop field.
    line += Format(" allpop=%u popnum=%d pop=%s", c.stPrOutParam.dwIfAllPop, c.stPrOutParam.iPopNum,
                   Hex(c.stPrOutParam.ucPop, c.stPrOutParam.iPopNum).c_str());
    return line;
}

// All devices come first, then all nodes, each in list order. This matches a codec read of the
// device file followed by the node file.
std::vector<std::string> ListLines(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST& l) {
    std::vector<std::string> out;
    for (const _TBX_S_MPI_MON_MNLD_LOCAL_DEV* d = l.pDevHead; d != nullptr; d = d->pNext) {
        out.push_back(DevLine(*d));
    }
    for (const _TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = l.pNodeHead; n != nullptr; n = n->pNext) {
        out.push_back(NodeLine(*n));
    }
    return out;
}

// A final newline gives no empty last line, an empty line between two newlines is kept as "", and
// empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

} // namespace filestore_test

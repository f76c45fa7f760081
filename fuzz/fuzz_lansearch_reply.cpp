// Datagrams that reach the LAN search come from anyone on the local network. The input is
// a run of datagrams, each as [source byte][16-bit little-endian length][bytes]; every one
// goes through the receive handler from its own exactly sized buffer, so a read past a
// datagram is caught. Afterwards the tables and the queued log lines must be well formed.
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_SearchDev.h"
#include "TBX_TOOLS_Queue.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

bool Terminated(const char* field, size_t size) {
    return std::memchr(field, 0, size) != nullptr;
}

void CheckRow(const _TBX_S_MPI_MON_SEARCH_DEV_DATA& r) {
    Check(r.dwVersion >= 1 && r.dwVersion <= 3);
    Check(r.iAdapterNum >= 0 && r.iAdapterNum <= TBX_D_MPI_MON_SEARCH_MAX_ADAPTER_NUM);
    Check(Terminated(r.sDevModel, sizeof r.sDevModel) && Terminated(r.sSRDevModel, sizeof r.sSRDevModel) &&
          Terminated(r.sExtDevModel, sizeof r.sExtDevModel) && Terminated(r.sDevName, sizeof r.sDevName) &&
          Terminated(r.sDevId, sizeof r.sDevId) && Terminated(r.sDevUserName, sizeof r.sDevUserName) &&
          Terminated(r.sCloudServerAddr, sizeof r.sCloudServerAddr) &&
          Terminated(r.sSecondIpaddr, sizeof r.sSecondIpaddr) && Terminated(r.sExtText, sizeof r.sExtText) &&
          Terminated(r.sV3Text, sizeof r.sV3Text));
    Check(r.iIfV3 == 0 || r.iIfV3 == 1);
    Check(r.iModeA >= 0 && r.iModeA <= 3);
    Check((r.iModeB >= 0 && r.iModeB <= 4) || r.iModeB == 99);
    Check(r.iIfV3 == 1 || (r.iModeA == 0 && r.iModeB == 0));
    if (r.dwVersion == 1) {
        Check(r.sExtDevModel[0] == 0 && r.usDevPort == 0 && r.iExtValue == 0 && r.usProtocolVer == 0);
    }
    for (int i = 0; i < TBX_D_MPI_MON_SEARCH_MAX_ADAPTER_NUM; ++i) {
        const _TBX_S_MPI_MON_SEARCH_ADAPTER& a = r.tAdapter[i];
        Check(Terminated(a.sAdapterName, sizeof a.sAdapterName) &&
              Terminated(a.sAdapterMac, sizeof a.sAdapterMac) && Terminated(a.sIpaddr, sizeof a.sIpaddr) &&
              Terminated(a.sNetmask, sizeof a.sNetmask) && Terminated(a.sGateway, sizeof a.sGateway));
        if (i >= r.iAdapterNum) {
            Check(a.sIpaddr[0] == 0 && a.iKind == 0);
        } else {
            Check(std::strlen(a.sAdapterMac) == 17);
        }
    }
}

void DrainLines(void* queue) {
    unsigned char* buf = nullptr;
    int len = 0;
    int cap = 0;
    while (TBX_F_TOOLS_QUEUE_GetDataEx(queue, &buf, &len, &cap, 0) == 1) {
        Check(len > 0 && buf[len - 1] == 0 &&
              std::strlen(reinterpret_cast<char*>(buf)) == static_cast<size_t>(len - 1));
    }
    TBX_F_TOOLS_QUEUE_FreeMemory(&buf);
}

} // namespace

namespace {

// One record serves many inputs (preparing a record costs a 4 MB table); its device table
// is emptied before each input the way a failed search broadcast empties it (the record
// has no socket), and the whole record is prepared afresh now and then.
_TBX_S_MPI_MON_SEARCH_DEV_MODULE* Record() {
    static _TBX_S_MPI_MON_SEARCH_DEV_MODULE m{};
    static int uses = 0;
    if (m.pWork == nullptr || ++uses % 500 == 0) {
        TBX_F_MPI_MON_SEARCH_StopDevSearchServer(&m);
        m = _TBX_S_MPI_MON_SEARCH_DEV_MODULE{};
        m.dwClientId = 0x01020304u; // log lines must carry it; a fixed value the seeds know
        Check(TBX_F_MPI_MON_SEARCH_InitData(&m) == 1);
        TBX_F_MPI_MON_SEARCH_TraceDevLogInfo(&m, "00-11-22-33-44-55", 1);
        TBX_F_MPI_MON_SEARCH_TraceSdkDevLogInfo(&m, 7, 1);
    }
    Check(TBX_F_MPI_MON_SEARCH_RequRefresh(&m) == 0);
    return &m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        TBX_F_LOG_SR_SetIfShowLog(0);
        TBX_F_LOG_SR_SetIfWriteLogToFile(0);
        return true;
    }();
    (void)quiet;
    _TBX_S_MPI_MON_SEARCH_DEV_MODULE& m = *Record();
    int n = -1;
    _TBX_S_MPI_MON_SEARCH_DEV_DATA* rows = nullptr;
    Check(TBX_F_MPI_MON_SEARCH_GetDevTable(&m, &n, &rows) == 1 && n == 0);
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t source = data[at];
        size_t len = static_cast<size_t>(data[at + 1] | (data[at + 2] << 8));
        at += 3;
        if (len > size - at) {
            len = size - at;
        }
        std::unique_ptr<unsigned char[]> exact(new unsigned char[len == 0 ? 1 : len]);
        if (len > 0) {
            std::memcpy(exact.get(), data + at, len);
        }
        char ip[16];
        std::snprintf(ip, sizeof ip, "10.0.0.%u", source);
        TBX_F_MPI_MON_SEARCH_DoRecvData(&m, exact.get(), static_cast<int>(len), ip, 28450);
        at += len;
    }
    Check(TBX_F_MPI_MON_SEARCH_GetDevTable(&m, &n, &rows) == 1);
    Check(n >= 0 && n <= TBX_D_MPI_MON_SEARCH_MAX_DEV_NUM && (n == 0) == (rows == nullptr));
    for (int i = 0; i < n; ++i) {
        CheckRow(rows[i]);
    }
    _TBX_S_MPI_MON_SEARCH_SDK_DEV_DATA* sdk = nullptr;
    Check(TBX_F_MPI_MON_SEARCH_GetSdkDevTable(&m, &n, &sdk) == 1);
    for (int i = 0; i < n; ++i) {
        Check(Terminated(sdk[i].sIpaddr, sizeof sdk[i].sIpaddr) &&
              Terminated(sdk[i].sText1, sizeof sdk[i].sText1) &&
              Terminated(sdk[i].sText2, sizeof sdk[i].sText2) &&
              Terminated(sdk[i].sText3, sizeof sdk[i].sText3));
    }
    DrainLines(m.hLogQueue);
    DrainLines(m.hSdkLogQueue);
    return 0;
}

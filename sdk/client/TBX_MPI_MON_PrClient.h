// Client engine: the client record and its lifetime, the process-wide environment's
// engine side, the work thread, and the texts of failed platform calls with the last error
// they set.
//
// A request to the platform server fails either in transport (no connection, timeout,
// ...) or with a non-zero server result. GetCallFailInfo turns a transport result into
// a text; SetRequFailMsg turns a server result into a last-error code and text. Texts
// are Chinese for language 0 and English for any other value; the operation name is
// given by the caller in the same language.
#pragma once

#include "TBX_MPI_MON_DataType.h"
#include "TBX_MPI_MON_MnLocalDevSave.h"
#include "TBX_MPI_MON_PwdVerifier.h"
#include "TBX_SYS_Clock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

// Message languages.
#define TBX_D_MPI_MON_MSG_LANGUAGE_CHINESE 0
#define TBX_D_MPI_MON_MSG_LANGUAGE_ENGLISH 1

// Transport results of a platform call that have a text of their own; any other
// non-zero result reads "Other error", the transaction client's own 250 (reply not
// copied), 251 (no reply in time) and 252 (request not sent) among them.
#define TBX_D_MPI_MON_CALL_SYSTEM_ERROR (-1)
#define TBX_D_MPI_MON_CALL_NO_CONNECT (-2)
#define TBX_D_MPI_MON_CALL_CREATE_TRANS_FAIL (-3)
#define TBX_D_MPI_MON_CALL_SEND_FAIL (-4)
#define TBX_D_MPI_MON_CALL_WAIT_TIMEOUT (-5)
#define TBX_D_MPI_MON_CALL_ALLOC_FAIL (-6)

// Writes "<name> call fail, [<result>]<reason>." (or the Chinese form) into out_sText,
// which holds in_iTextSize bytes; a longer text is cut at a character boundary. The caller
// sets the last error itself. 1, or 0 for a null or empty buffer.
int TBX_F_MPI_MON_CLT_PR_GetCallFailInfo(int in_iLanguage, const char* in_sOpName, int in_iRet,
                                         char* out_sText, int in_iTextSize);

// The last-error code of a server result and the text "<name> failed because: ...".
// 1, or 0 for a null or empty buffer (the code is set in any case when the pointer is
// given).
int TBX_F_MPI_MON_CLT_PR_GetRequFailInfo(uint32_t in_dwLanguage, uint32_t in_dwRet, const char* in_sOpName,
                                         int* out_piCode, char* out_sText, int in_iTextSize);

// Stores the last error of a server result for the calling thread, in the client's
// message language. Nothing happens when the text's buffer cannot be had.
void TBX_F_MPI_MON_CLT_PR_SetRequFailMsg(uint32_t in_dwMsgLanguage, uint32_t in_dwRet,
                                         const char* in_sOpName);

// Stores code and text as the calling thread's last error and logs "[code]text".
int TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(int in_iCode, const char* in_sText);

// ---- Client record -----------------------------------------------------------------

struct _TBX_S_NXTP_SYN_MODULE_DATA;
struct _TBX_S_NET_SELECT_MCSERVER_DATA;
struct _TBX_S_VP_COM_SERVER_DATA;

// Places of the record's queues.
#define TBX_D_MPI_MON_CLT_PUSH_QUEUE_SIZE 20000
#define TBX_D_MPI_MON_CLT_UP_ORDER_QUEUE_SIZE 10000
#define TBX_D_MPI_MON_CLT_NXTP_EVENT_QUEUE_SIZE 20000
#define TBX_D_MPI_MON_CLT_STATE_EVENT_QUEUE_SIZE 20000
#define TBX_D_MPI_MON_CLT_NET_EVENT_QUEUE_SIZE 20000
// Places of the environment's log queue.
#define TBX_D_MPI_MON_CLT_LOG_QUEUE_SIZE 500

#define TBX_D_MPI_MON_CLT_NET_PORT_NUM 100
#define TBX_D_MPI_MON_CLT_TRANS_WAIT_NUM 512

// Settings at creation.
#define TBX_D_MPI_MON_CLT_CALL_TIMEOUT_MS 15000
#define TBX_D_MPI_MON_CLT_STREAM_TIMEOUT_SEC 15
#define TBX_D_MPI_MON_CLT_STREAM_SRV_CALL_TIMEOUT_MS 15000
#define TBX_D_MPI_MON_CLT_DEV_CHECK_INTERVAL_SEC 30
// Device-state query interval when none is set, and the least interval a bus answer may set.
#define TBX_D_MPI_MON_CLT_QUERY_DEV_STATE_INTERVAL_SEC 30
#define TBX_D_MPI_MON_CLT_QUERY_DEV_STATE_MIN_SRV_INTERVAL_SEC 10

// Work thread: wait per pass, and the wait for it (and the engine's other threads) to end.
#define TBX_D_MPI_MON_CLT_WORK_WAIT_MS 100
#define TBX_D_MPI_MON_CLT_THREAD_EXIT_WAIT_MS 1000

// Indexes of the work thread's wait object.
#define TBX_D_MPI_MON_CLT_WAIT_UP_ORDER 0
#define TBX_D_MPI_MON_CLT_WAIT_NXTP_EVENT 1
#define TBX_D_MPI_MON_CLT_WAIT_STATE_EVENT 2
#define TBX_D_MPI_MON_CLT_WAIT_NET_EVENT 3
#define TBX_D_MPI_MON_CLT_WAIT_CHECK_RESULT 4

// Client states.
#define TBX_D_MPI_MON_CLT_STATE_NONE 0
#define TBX_D_MPI_MON_CLT_STATE_QUERY_SERVER 1
#define TBX_D_MPI_MON_CLT_STATE_CONNECTED 2
#define TBX_D_MPI_MON_CLT_STATE_LOGGED_IN 3

// Creation modes.
#define TBX_D_MPI_MON_CLT_MODE_VIDEO 0
#define TBX_D_MPI_MON_CLT_MODE_INTERCOM 1

#define TBX_D_MPI_MON_CLT_ADDR_SIZE 128

// Device list item: a node of the user's device tree.
typedef struct _TBX_S_MPI_MON_DEV_LIST_ITEM {
    _TBX_S_MPI_MON_DEV_NODE stNode;
    uint32_t dwDelFlag;
    struct _TBX_S_MPI_MON_DEV_LIST_ITEM* pNext;
} _TBX_S_MPI_MON_DEV_LIST_ITEM;

// Device parameter item: the parameter record and the fields of its connection string
// (connect modes 0, 2 and 3), the state of the direct checks and the time of the last one.
typedef struct _TBX_S_MPI_MON_DEV_PARAM_ITEM {
    _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM stParam;
    int32_t iVendorId; // field 0 of the string
    char sSrid[32];    // cloud id
    char sDevIp[TBX_D_MPI_MON_CLT_ADDR_SIZE];
    uint16_t usDevPort;
    char sUserName[32];
    char sUserPwd[32];
    int32_t iChNo;     // field 5
    int32_t iStreamNo; // field 7
    int32_t iDevState;
    int64_t llLastCheckMs; // clock of the record; 0 never checked
    struct _TBX_S_MPI_MON_DEV_PARAM_ITEM* pNext;
} _TBX_S_MPI_MON_DEV_PARAM_ITEM;

// One socket of the record's own socket server.
typedef struct _TBX_S_MPI_MON_CLT_NET_PORT_DATA {
    uint32_t dwPortId; // low 16 bits: the slot
    unsigned char* pRecvBuf;
    int iRecvBufCap;
    int iRecvLen;
} _TBX_S_MPI_MON_CLT_NET_PORT_DATA;

// One waiting transaction of the direct authentication flow.
typedef struct _TBX_S_MPI_MON_CLT_TRANS_WAIT_DATA {
    uint32_t dwInUse;
    void* hEvent;
    uint32_t dwTransId;
    uint32_t dwExtraId;
    uint32_t dwResult;
    unsigned char* pRecvBuf;
    int iRecvBufCap;
    int iRecvLen;
} _TBX_S_MPI_MON_CLT_TRANS_WAIT_DATA;

// Direct device check: a probe of one address and port and its work item.
#define TBX_D_MPI_MON_CLT_DSCT_RECORD_SIZE 132
#define TBX_D_MPI_MON_CLT_DSCT_ADDR_SIZE 128
#define TBX_D_MPI_MON_CLT_DSCT_QUEUE_SIZE 10000

typedef struct _TBX_S_MPI_MON_CLT_DSCT_RECORD {
    char sDevIpaddr[TBX_D_MPI_MON_CLT_DSCT_ADDR_SIZE]; // a name or a dotted address
    uint16_t usDevPort;
    int16_t sState; // results: 1 reachable, 0 not; requests: 0
} _TBX_S_MPI_MON_CLT_DSCT_RECORD;

typedef struct _TBX_S_MPI_MON_CLT_DSCT_WORK_ITEM {
    _TBX_S_MPI_MON_CLT_DSCT_RECORD stRecord;
    int iSocket; // -1 when no probe runs
    int64_t llStartMs;
    uint32_t dwDone;
    int64_t llDoneMs;
    struct _TBX_S_MPI_MON_CLT_DSCT_WORK_ITEM* pNext;
} _TBX_S_MPI_MON_CLT_DSCT_WORK_ITEM;

typedef struct _TBX_S_MPI_MON_CLT_DSCT_DATA {
    std::atomic<uint32_t> dwRunFlag{0};
    void* hThread = nullptr;
    void* hRequQueue = nullptr;
    void* hResultQueue = nullptr;
    _TBX_S_MPI_MON_CLT_DSCT_WORK_ITEM* pItemHead = nullptr; // check thread only
    unsigned char* pRecvBuf = nullptr;
    int iRecvBufCap = 0;
    int iRecvLen = 0;
    int64_t llLastTimerMs = 0;
} _TBX_S_MPI_MON_CLT_DSCT_DATA;

// Calls running on each platform-server connection. The connect step, a login moved to
// another server and the disconnection replace the record's connection while host threads
// may be inside calls on it: a replaced connection is stopped only once those calls have
// returned, and calls that start meanwhile take the new one.
typedef struct _TBX_S_MPI_MON_PLATFORM_LINK {
    std::mutex mutex;
    std::condition_variable released;
    std::vector<std::pair<_TBX_S_VP_COM_SERVER_DATA*, int>> held; // connection, calls on it
} _TBX_S_MPI_MON_PLATFORM_LINK;

typedef struct _TBX_S_MPI_MON_CLIENT_DATA _TBX_S_MPI_MON_CLIENT_DATA;
// Readers of the bus's cloud login state (0, 1, 2) and of the authentication server's
// address it learnt (16 bytes; 1 when it gave one).
typedef int (*TBX_PFN_MPI_MON_CLT_BUS_STATE)(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient);
typedef int (*TBX_PFN_MPI_MON_CLT_BUS_AUTH_ADDR)(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient, char* out_sAddr,
                                                 uint16_t* out_pusPort);

// What a record takes at its creation besides its server. The defaults are what a program
// runs on; tests give their own.
typedef struct _TBX_S_MPI_MON_CLT_PR_CREATE_OPTS {
    // The clock of every interval and time-out of the record (null function: monotonic).
    _TBX_S_SYS_CLOCK stClock{};
    // Replace the bus's own answers (null: ask the bus).
    TBX_PFN_MPI_MON_CLT_BUS_STATE pfnBusState = nullptr;
    TBX_PFN_MPI_MON_CLT_BUS_AUTH_ADDR pfnBusAuthAddr = nullptr;
    // The re-login monitor's pause between passes in ms (0 or less: 500).
    int32_t iLoginPassMs = 0;
    // Makes the n-th step of this creation that can fail (allocation, queue, mutex, list,
    // bus, check thread, wait object and its events, socket server, work thread) fail as it
    // would; 0 none.
    int32_t iFailStep = 0;
} _TBX_S_MPI_MON_CLT_PR_CREATE_OPTS;

// The client record: the handle of the client function interface. Created zeroed (all
// members value-initialised) by TBX_F_MPI_MON_CLT_PR_CreateClient.
typedef struct _TBX_S_MPI_MON_CLIENT_DATA {
    // Work thread.
    std::atomic<uint32_t> dwRunFlag;
    void* hThread;
    void* hWaitObj; // read events of the up-order, bus-event, state-event, socket-event and
                    // check-result queues, indexes 0 to 4

    // The platform-server connection in use: written under stPlatformLink's mutex, taken for a
    // call through TBX_C_MPI_MON_PlatformSrvHold and replaced with
    // TBX_F_MPI_MON_CLT_PR_ReplacePlatformSrv.
    std::atomic<_TBX_S_VP_COM_SERVER_DATA*> hPlatformSrv;
    _TBX_S_MPI_MON_PLATFORM_LINK stPlatformLink;
    std::atomic<uint32_t> dwOfflineMode; // 0 online

    // Redirect answer of the older login.
    uint32_t dwRedirectFlag;
    char sRedirectAddr[64];

    // Entry server given at creation, and the authentication server in use (the latter
    // changes while host threads read it: through TBX_F_MPI_MON_CLT_PR_GetAuthSrv and
    // TBX_F_MPI_MON_CLT_PR_SetAuthSrv, under hCfgMutex).
    char sEntrySrvAddr[TBX_D_MPI_MON_CLT_ADDR_SIZE];
    uint16_t usEntrySrvPort;
    char sAuthSrvAddr[TBX_D_MPI_MON_CLT_ADDR_SIZE];
    uint16_t usAuthSrvPort;

    // Login data of the current connection (31 characters each; the password 63), guarded by
    // hCfgMutex. The password stays in memory only, for the re-login monitor: the
    // configuration file keeps a verifier of it, never the password.
    int32_t iClientType;
    char sUserId[32];
    char sUserPwd[TBX_D_MPI_MON_CLIENT_CFG_PWD_SIZE];
    char sClientId[32];
    _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM stPrInParam;
    _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM stPrOutParam; // working result (hCfgMutex)
    // The key that seals the device parameter cache of sCacheKeyUser (the login that knew the
    // password made it), guarded by hCfgMutex; an empty user: no key.
    unsigned char ucCacheKey[TBX_D_MPI_MON_PWDV_CACHE_KEY_SIZE];
    char sCacheKeyUser[32];

    // Configuration block, stored as the configuration file; guarded by hCfgMutex because
    // the work thread (server notices), the re-login monitor and the host's threads (logins)
    // all change it.
    _TBX_S_MPI_MON_CLIENT_CFG_DATA stCfg;
    void* hCfgMutex;
    uint32_t dwIfReadCfg;
    uint32_t dwIfLoginByCache;

    // Push activation (the two values are read and written under hCfgMutex).
    uint32_t dwIfSendActivatePush;
    uint32_t dwPushSetting1;
    uint32_t dwPushSetting2;

    std::atomic<int32_t> iClientState;    // TBX_D_MPI_MON_CLT_STATE_*
    std::atomic<int32_t> iClientDiscause; // cause of client state 4
    std::atomic<uint32_t> dwLoginId;      // 0 when not logged in
    std::atomic<uint32_t> dwCharset;

    // Device list, guarded by hDevListMutex.
    _TBX_S_MPI_MON_DEV_LIST_ITEM* pDevListHead;
    _TBX_S_MPI_MON_DEV_LIST_ITEM* pDevListTail;
    int32_t iDevListNum;
    void* hDevListMutex;
    int64_t llDevStateUnsavedTime; // record clock (ms) of the first state change not saved yet
    std::atomic<uint32_t> dwIfDevListReady;

    // Re-login monitor (times in ms of the record's clock; a time of 0 means never).
    std::atomic<uint32_t> dwSlpsRunFlag;
    void* hSlpsThread;
    std::atomic<uint32_t> dwIfReLoginOk;
    std::atomic<int32_t> iSlpsState;
    std::atomic<int64_t> llSlpsStateTime;
    std::atomic<int64_t> llSlpsLastReconnectTime;
    std::atomic<int64_t> llSlpsLastConnCheckTime;
    std::atomic<uint32_t> dwIfRefreshDevList;
    std::atomic<int64_t> llSlpsLastRefreshTime;
    std::atomic<int64_t> llSlpsLastDnsProbeTime;
    std::atomic<uint32_t> dwSlpsDnsOk;       // the last probe resolved the entry server's name
    std::atomic<uint32_t> dwIfPushActivated; // the push activation of this login was sent

    // Queues: pushed messages, up-orders, bus events, state events, socket-server events.
    void* hPushMsgQueue;
    void* hUpOrderQueue;
    void* hNxtpEventQueue;
    void* hStateEventQueue;
    void* hNetEventQueue;

    // Direct authentication flow.
    uint32_t dwAuthPortId;
    int64_t llAuthStartTime;
    int32_t iAuthState;
    int64_t llAuthStateTime;
    int64_t llAuthHeartbeatSendTime;
    int64_t llAuthHeartbeatRecvTime;
    uint32_t dwAuthLoginId;
    int32_t iUserListDownState;
    int64_t llUserListDownStartTime;
    int64_t llUserListDownLastTime;
    uint32_t dwIfUserParamListReady;

    // Device parameter list, guarded by hDevParamListMutex.
    void* hDevParamListMutex;
    unsigned char* pUserNodeListBuf;
    int iUserNodeListCap;
    int iUserNodeListLen;
    int iUserNodeNum;
    _TBX_S_MPI_MON_DEV_PARAM_ITEM* pDevParamHead;
    _TBX_S_MPI_MON_DEV_PARAM_ITEM* pDevParamTail;
    int32_t iDevParamNum;

    // The record's own socket server (driven by the work thread) and its ports.
    _TBX_S_NET_SELECT_MCSERVER_DATA* hNetServer;
    _TBX_S_MPI_MON_CLT_NET_PORT_DATA stNetPort[TBX_D_MPI_MON_CLT_NET_PORT_NUM];

    // Waiting transactions of the direct flow.
    _TBX_S_MPI_MON_CLT_TRANS_WAIT_DATA stTransWait[TBX_D_MPI_MON_CLT_TRANS_WAIT_NUM];
    void* hTransMutex;
    uint32_t dwTransCounter;
    uint32_t dwTransExtraCounter;

    // Settings.
    std::atomic<uint32_t> dwMsgLanguage; // 0 Chinese, else English
    std::atomic<int32_t> iCallTimeout;   // ms
    std::atomic<int32_t> iStreamTimeoutSec;
    std::atomic<int32_t> iStreamSrvCallTimeout;  // ms
    std::atomic<int32_t> iQueryDevStateInterval; // s, 0 = 30
    std::atomic<int32_t> iDevCheckInterval;      // s
    int32_t iCfgTableNum;
    _TBX_S_MPI_MON_CLIENT_CFG_PARAM* pCfgTable;
    std::atomic<int32_t> iDebugFlag;
    // Vendor client flags, carried by every camera made afterwards into its connect order
    // (hCfgMutex).
    char sVendorClientFlag1[32];
    char sVendorClientFlag2[32];
    char sVendorClientFlag3[32];
    int32_t iVendorClientNum;

    // Address of the direct authentication flow.
    char sAuthFlowSrvAddr[TBX_D_MPI_MON_CLT_ADDR_SIZE];
    uint16_t usAuthFlowSrvPort;

    void* hStatReporter; // statistics reporter data

    _TBX_S_NXTP_SYN_MODULE_DATA* hNxtpSynSrv; // the protocol bus's synchronous layer
    unsigned char* pVendorMap;                // custom vendor map, 104-byte entries
    int iVendorMapNum;
    void* hLocalModeMutex; // guards stLocalList
    _TBX_S_MPI_MON_MNLD_LOCAL_LIST stLocalList;

    // Device-state queries through the bus, and the direct checks. dwQueryDevStateNow asks
    // the work thread for a query at its next step (after a re-login).
    std::atomic<uint32_t> dwQueryDevStateNow;
    uint32_t dwIfQueryDevStateStarted;
    int64_t llLastQueryDevStateMs;
    _TBX_S_MPI_MON_CLT_DSCT_DATA stDsct;

    // The work thread's receive buffer, shared by its queue handlers, and its timer step.
    unsigned char* pRecvBuf;
    int iRecvBufCap;
    int iRecvLen;
    int64_t llLastTimerStepMs;

    // From the creation's options: the clock of every interval and time-out of the record,
    // the readers of the bus's answers (null: the bus) and the re-login monitor's pause.
    _TBX_S_SYS_CLOCK stClock;
    TBX_PFN_MPI_MON_CLT_BUS_STATE pfnBusState;
    TBX_PFN_MPI_MON_CLT_BUS_AUTH_ADDR pfnBusAuthAddr;
    int32_t iLoginPassMs;
} _TBX_S_MPI_MON_CLIENT_DATA;

// The process-wide environment of the client interface.
typedef struct _TBX_S_MPI_MON_CLIENT_ENV_DATA {
    void* hLogQueue;
    std::atomic<int32_t> iNetState;
    std::atomic<int64_t> llNetStateTime; // s since 1970
    std::atomic<int32_t> iClientFlag;
    std::atomic<int32_t> iConnectSpecServer;
    _TBX_S_MPI_MON_CLIENT_DATA* pClientData;
    void* hEnvMutex;
    // The options of the records the environment creates (the defaults: a program's), read under
    // the environment mutex.
    _TBX_S_MPI_MON_CLT_PR_CREATE_OPTS stRecordOpts;
} _TBX_S_MPI_MON_CLIENT_ENV_DATA;

// The environment, none until the client interface initialises it.
extern _TBX_S_MPI_MON_CLIENT_ENV_DATA* pClientEnvData;

// Network state 1 with the current time, client flag 0, a log queue of 500 records and the
// environment mutex; 1, or 0 with nothing kept. Uninit frees queue and mutex.
int TBX_F_MPI_MON_CLT_PR_InitEnvData(_TBX_S_MPI_MON_CLIENT_ENV_DATA* io_pEnv);
void TBX_F_MPI_MON_CLT_PR_UninitEnvData(_TBX_S_MPI_MON_CLIENT_ENV_DATA* io_pEnv);

// Creates a client record: settings, queues and mutexes, the configuration file, the
// protocol bus, the device-state check thread, the socket server and the work thread.
// in_sServerAddr must be shorter than 128 characters and the port non-zero. Bus UDP port 0
// picks one at random. The record, or null with the last error set (1 or 9) and nothing
// left behind. No options (null) are the zero options.
_TBX_S_MPI_MON_CLIENT_DATA*
TBX_F_MPI_MON_CLT_PR_CreateClient(const char* in_sServerAddr, uint16_t in_usServerPort,
                                  int32_t in_iOfflineMode, uint16_t in_usBusUdpPort, uint16_t in_usMode,
                                  const _TBX_S_MPI_MON_CLT_PR_CREATE_OPTS* in_pOpts = nullptr);
// Stops and frees everything, in order: the work thread and socket server, the protocol
// bus, the platform connection (with the re-login monitor), the device-state check
// thread, then the data. Null is ignored.
void TBX_F_MPI_MON_CLT_PR_DestroyClient(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient);

// Records made by TBX_F_MPI_MON_CLT_PR_CreateClient and not destroyed yet. The interface
// functions take a handle only when it names such a record, so a handle kept after its
// record was destroyed is refused instead of read (using a record while another thread
// destroys it stays the host's fault).
int TBX_F_MPI_MON_CLT_PR_IsLiveClient(const _TBX_S_MPI_MON_CLIENT_DATA* in_pClient);

// Settings, the five queues and the mutexes; 1, or 0 with the last error set (what was
// made stays for UninitData). UninitData frees every part of the record's data.
int TBX_F_MPI_MON_CLT_PR_InitData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
void TBX_F_MPI_MON_CLT_PR_UninitData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);

// Loads the configuration block: 1 when the file holds a record of version 258 (the flag
// telling so is set), else 0 and the block is left as it was. Write stores it (record
// version 258, head version 257); 1 when the host saved it.
int TBX_F_MPI_MON_CLT_PR_ReadConfigFile(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
int TBX_F_MPI_MON_CLT_PR_WriteConfigFile(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
// The configuration steps of a creation: read the file (online and without the
// connect-special-server flag), reset it when it was saved for another entry server, and
// with that flag fill missing transfer and authentication servers with the entry server.
void TBX_F_MPI_MON_CLT_PR_LoadConfig(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int32_t in_iConnectSpecServer);

// Wait object, socket server and work thread; 1, or 0 with what was started stopped again.
int TBX_F_MPI_MON_CLT_PR_StartServer(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
void TBX_F_MPI_MON_CLT_PR_StopServer(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
// The work thread alone; QuitThread waits up to 1000 ms, then joins it.
int TBX_F_MPI_MON_CLT_PR_StartThread(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
void TBX_F_MPI_MON_CLT_PR_QuitThread(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);

// The work thread: while the run flag is set, DoEvent (one queue item, waiting up to
// in_iWaitMs) and DoTimer (the device-state queries and the direct checks).
void TBX_F_MPI_MON_CLT_PR_ThreadWork(void* in_pClient);
void TBX_F_MPI_MON_CLT_PR_DoEvent(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int in_iWaitMs);
void TBX_F_MPI_MON_CLT_PR_DoTimer(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
// Takes one item of the queue into the record's receive buffer without waiting; 1 when an
// item of at least one byte was taken (the work thread's queue handlers share this).
int TBX_F_MPI_MON_CLT_PR_TakeQueueData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, void* in_hQueue);
// Up-orders and socket-server events: one item taken from their queue.
void TBX_F_MPI_MON_CLT_PR_DoUpOrderQueue(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
void TBX_F_MPI_MON_CLT_PR_DoNetRecvQueue(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);

// The bus's callback for messages without a transaction and the socket server's callback:
// each copies the message onto its queue without waiting (a full queue drops it).
void TBX_F_MPI_MON_CLT_PR_NXTP_SYN_NotTransDataCallback(void* in_pUser, unsigned char* in_pData,
                                                        int in_iDataLen);
int TBX_F_NETCOM_MPI_MON_CLT_PR_EventCallback(void* in_pUser, const unsigned char* in_pData, int in_iDataLen);

// Device list and parameter list: create the mutex and clear the state.
int TBX_F_MPI_MON_CLT_PR_DevList_Init(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
int TBX_F_MPI_MON_CLT_PR_UserDevList_InitList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
// Frees the client configuration table.
void TBX_F_MPI_MON_PR_ReleaseConfigData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);

// A request over the record's platform connection with its call timeout (in_iTimeout
// when above 0). The transport result: 0 with the server's result and the reply (release
// it with TBX_F_VP_COM_TRANS_ReleaseDataBuf); non-zero with last error 6 and the text of
// the operation (in_sOpNameCn / in_sOpNameEn by the message language). A server result is
// the caller's to report.
int TBX_F_MPI_MON_CLT_PR_CallServer(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwFuncId,
                                    const void* in_pBody, int in_iBodyLen, const char* in_sOpNameCn,
                                    const char* in_sOpNameEn, uint32_t* out_pdwResult,
                                    unsigned char** io_ppReply, int* io_piReplyCap, int* out_piReplyLen,
                                    int in_iTimeout = 0);
// A call's hold on the record's platform connection: the connection in use when it was
// taken (null without one), which stays until the hold ends, even when another thread
// replaces the record's connection meanwhile.
class TBX_C_MPI_MON_PlatformSrvHold {
  public:
    explicit TBX_C_MPI_MON_PlatformSrvHold(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient);
    ~TBX_C_MPI_MON_PlatformSrvHold();
    TBX_C_MPI_MON_PlatformSrvHold(const TBX_C_MPI_MON_PlatformSrvHold&) = delete;
    TBX_C_MPI_MON_PlatformSrvHold& operator=(const TBX_C_MPI_MON_PlatformSrvHold&) = delete;
    _TBX_S_VP_COM_SERVER_DATA* get() const { return m_hSrv; }

  private:
    _TBX_S_MPI_MON_CLIENT_DATA* m_pClient;
    _TBX_S_VP_COM_SERVER_DATA* m_hSrv;
};
// Makes in_hSrv (null: none) the record's platform connection; calls that start from now on
// use it. The connection it replaces is stopped once the calls holding it have returned,
// before this returns. The caller holds no hold of its own.
void TBX_F_MPI_MON_CLT_PR_ReplacePlatformSrv(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                             _TBX_S_VP_COM_SERVER_DATA* in_hSrv);
// Stops the re-login monitor and the platform connection; login id 0, client state 0.
void TBX_F_MPI_MON_CLT_PR_DisconnectPlatform(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
// The authentication server in use (out_sAddr holds TBX_D_MPI_MON_CLT_ADDR_SIZE bytes), and
// its change.
void TBX_F_MPI_MON_CLT_PR_GetAuthSrv(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient, char* out_sAddr,
                                     uint16_t* out_pusPort);
void TBX_F_MPI_MON_CLT_PR_SetAuthSrv(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sAddr,
                                     uint16_t in_usPort);
// The sealing key of the user's device parameter cache, made from the account password
// (slow by design: call it without holding a lock); 1, or 0 with no key kept. Clear forgets
// it. GetCacheKey copies the key when it was made for the user (1), else 0.
int TBX_F_MPI_MON_CLT_PR_SetCacheKey(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sUserId,
                                     const char* in_sPwd);
void TBX_F_MPI_MON_CLT_PR_ClearCacheKey(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
int TBX_F_MPI_MON_CLT_PR_GetCacheKey(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient, const char* in_sUserId,
                                     unsigned char* out_pKey);
// The operation name of the record's message language.
const char* TBX_F_MPI_MON_CLT_PR_OpName(const _TBX_S_MPI_MON_CLIENT_DATA* in_pClient, const char* in_sCn,
                                        const char* in_sEn);
// The user id of the current login data (32 bytes), read under the lock.
void TBX_F_MPI_MON_CLT_PR_GetLoginUserId(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient, char* out_sUserId);
// The platform connection's callback for packets that answer no request (the packet from
// its 24-byte inner head on): handed to the push handlers.
int TBX_F_MPI_MON_TRANS_CALLBACK_RecvData(void* in_pUser, const unsigned char* in_pData, int in_iDataLen);
// The network state the environment reports (1 without an environment) and when it last
// changed (s since 1970).
int32_t TBX_F_MPI_MON_CLT_PR_EnvNetState(int64_t* out_pllStateTime);
// The bus's cloud login state (0, 1, 2) and the authentication server it learnt (1 when it
// gave one).
int TBX_F_MPI_MON_CLT_PR_BusConnState(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient);
int TBX_F_MPI_MON_CLT_PR_BusAuthSrvAddr(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient, char* out_sAddr,
                                        uint16_t* out_pusPort);

// 1 when the current step of the creation under way on this thread is the one its options
// make fail; called by each such step.
int TBX_F_MPI_MON_CLT_PR_FailStep();

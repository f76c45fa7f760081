// The shared client: the one object through which the application reaches the client core.
// Made on the first call of shareClient and kept for the life of the process.
//
// Every operation returns a 32-bit signed result, 0 for success. The properties are plain
// values: the application sets them before each call, from one thread at a time.
#pragma once

#include "DEVEvizuvFileService.h"
#include "KXSItemTypes.h"
#include "KXSProperty.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QTimer;
struct _TBX_S_MPI_MON_CLIENT_DATA;
struct _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM;
using KXSClientHandle = _TBX_S_MPI_MON_CLIENT_DATA*;

// The registration's texts, each in a zeroed field of its size.
struct KXSRegistrationFields {
    char clientId[100];
    char userId[32];
    char userName[64];
    char password[32];
    char email[64];
    char phoneNumber[64];
    char identityCar[32];
};

class DEVEvizuv {
  public:
    // The shared instance; the first call makes it, also when several threads call at once.
    static DEVEvizuv* shareClient();

    // The program version sent at login.
    static std::string programVersion();

    // Client type, push token and client version sent with every login.
    static constexpr int32_t kClientType = 7;
    static constexpr const char* kClientToken = "zavidoza";
    static constexpr const char* kClientVerNo = "v2.4.12";

    // Makes the core's environment (its log records go to its queue, the file-order queues)
    // and starts the file-service thread on the folder of the core's files; 0, or -1 when
    // either fails. A second call changes nothing.
    int initClient();
    // Ends the core's environment; 0. The file-service thread keeps polling.
    int unInitClient();
    // Makes the core's client record for address and port; the result is not looked at
    // (the login's connect step reports any failure).
    void startServer();

    // The connect step: the record for address and port (the properties; the arguments are
    // not read), English messages, the connection to the authentication server. 0, or the
    // core's code; client() is none after a failure.
    int connectServerWithAddress(const std::string& address, uint32_t port, int32_t mode);
    // Sets user and password, then loginEx with a scratch record for the rights.
    int loginWithUser(const std::string& user, const std::string& password);
    // The connect step, then the login; 0, 2 when the connect step failed, 12 when a text
    // does not fit its field, or the core's code. client() is none after a failure.
    int loginEx(_TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM* rights);
    // Logout of the record; 0, or -1 when there is no client.
    int logout();
    // 0.
    int disconnectServer();

    // 3 for any record, 0 for none.
    int getClientState() const;
    bool isLoginOK() const { return getClientState() == 3; }
    bool isConnected() const {
        const int state = getClientState();
        return state == 2 || state == 3;
    }
    int getClientDiscause() const;

    // The device prompt list: released, then read again from the core (which answers with an
    // empty one).
    void getDevicePrompt();
    void releaseDevicePrompt();
    static int devicePromptCount();

    // The calling thread's last error of the core (0 when it has none); a code other than 0
    // is written to the log with its text.
    int lastErrorCode() const;
    // The same, logged also when it is 0.
    void showLastErrorInfo() const;

    // What the application shows as the login mode (connectMode).
    int32_t currentLoginMode() const { return connectMode_; }

    // Kept for the application's calls; they have no effect.
    int getClientConfigTable() { return 0; }
    int releaseClientConfigTable() { return 0; }
    int updateClientInfo() { return 0; }
    int setPtzName() { return 0; }
    int ptzNameListQuery() { return 0; }
    int ptzNameListRelease() { return 0; }
    int ptzNameListMoveFirst() { return 0; }
    int ptzNameListGetNextDevNode() { return 0; }

    // ---- User: account requests ----------------------------------------------------------
    // Registration and the two forgotten-password requests run the connect step themselves
    // (they need no login): 2 when it fails, and nothing is sent.

    // Keys "ClientID", "UserID", "UserName", "Password", "Email", "PhoneNumber" and the
    // optional "IdentityCar" (set and not empty: the second registration form). 0, 2 server
    // not reachable, 9999 no dictionary, 12 a value too long for its field, else the last
    // error code.
    int registerAtDictionary(const std::map<std::string, std::string>* dictionary);
    // Needs a logged-in client. 0 or the last error code.
    int modifyUserPwd(const std::string& userId, const std::string& oldPwd, const std::string& newPwd);
    // On success the registered e-mail is appended to outEmail. 0, 2, or the last error code.
    int forgetEMailAtUser(const std::string& userId, std::string* outEmail);
    // Has the service mail a password reset. 0, 2, or the last error code.
    int forgetPasswordToEMailAtUser(const std::string& userId);

    // ---- Log -------------------------------------------------------------------------------
    // The core's debug flag for the client.
    void setDebug(bool flag);
    // The text of the core's next log record, waiting up to 30 s; "" when none came.
    std::string printErrorLog();
    // No effect.
    void logsFromServer() {}

    // ---- Alarm: arming and the alarm log ---------------------------------------------------
    // One request each, sent synchronously; 0 or the last error code (12 no client, 124 not
    // logged in). A "none" argument is a null pointer.

    // No types: 0 and nothing sent. With a token the request that carries it.
    int armSetAlarm(const std::string& devId, const std::string* armTypes, const std::string* token);
    int armSetAlarm(const std::string& devId, const std::string* armTypes) {
        return armSetAlarm(devId, armTypes, nullptr);
    }
    int armCancelAlarm(const std::string& devId);
    // A missing or empty parameter: 0 and nothing sent.
    int armSetNotifyParam(const std::string& devId, int32_t type, const std::string* param);
    int armCancelNotifyParam(const std::string& devId, int32_t type, const std::string* param);
    // Action type -1: 0 and nothing sent.
    int armSetAlarmAction(const std::string& devId, int32_t type, int32_t stopType, int32_t phoneSpaceTime,
                          int32_t totalTime, int32_t ptzCruiseId);
    int armCancelAlarmAction(const std::string& devId, int32_t type);
    // The flag gets the information's alarm-set word.
    int armQueryArmInfo(const std::string& devId, uint32_t* bIfSetAlarm);
    // Fills the item (its arrays are appended to); on failure it is left as it was.
    int armQueryArmInfo(const std::string& devId, KXSDeviceAlarmItem* alarmItem);
    int armCtrlAlarm(const std::string& devId, int32_t ctrlCode);
    // The text is set to the answer.
    int armQueryNotifyLanguage(int32_t kind, const std::string& token, std::string* outNotifyLanguage);
    int armSetNotifyLanguage(int32_t kind, const std::string& token, const std::string& notifyLanguage);
    // The core's list (release it with TBX_F_MPI_MON_CLT_ARM_AlarmRecord_ReleaseList), or null
    // with the last error set. Dates of year 0 are not sent.
    void* armQueryAlarmRecord(const std::string* devId, int32_t alarmType, const KXSDateTime& startDate,
                              const KXSDateTime& endDate);
    // Appends one item per record, numbered on from the array's count (alarmIndex from 1).
    int armQueryArmLog(const std::string* devId, int32_t armType, const KXSDateTime& startDate,
                       const KXSDateTime& endDate,
                       std::vector<std::shared_ptr<KXSDeviceAlarmRecordItem>>* outArmLogArray);
    int armQueryArmLog(const std::string& devId,
                       std::vector<std::shared_ptr<KXSDeviceAlarmRecordItem>>* outArmLogArray) {
        return armQueryArmLog(&devId, 0, KXSDateTime{}, KXSDateTime{}, outArmLogArray);
    }
    int armDelArmLog(const std::string& recordId);
    int armDelAllArmLog(const std::string& devId, uint32_t delMode);
    // No effect: the calls above use the client as it is.
    void loginClient() {}

    // The dictionary's values in their fields (a missing key: empty). False when a value
    // does not fit its field: nothing is cut, so no cut password or character is sent.
    static bool registrationFields(const std::map<std::string, std::string>& dictionary,
                                   KXSRegistrationFields* out);
    // The English text shown for an alarm-log entry's info text.
    static std::string alarmInfoText(const std::string& info);
    // The item of an alarm-log entry with its index and English info text.
    static std::shared_ptr<KXSDeviceAlarmRecordItem>
    alarmRecordItem(const _TBX_S_MPI_MON_ALARM_RECORD& record, int64_t alarmIndex);

    DEVEvizuvFileService& fileService() { return *fileService_; }

    // The device tree: the top-level nodes, each with its children (see deviceList).
    std::shared_ptr<const KXSDevNodeList> devListArray() const { return deviceList(); }

    // ---- Device tree, LAN devices and pushed updates (DEVEvizuvDevice.cpp) ----------------
    //
    // The tree is changed only on the GUI thread (a change asked for on another thread is
    // handed to it). A published list, the top level or any child list, is never changed
    // again: a change puts a new list in its place, so a thread walking a snapshot from
    // deviceList() always sees whole lists.

    // The account's tree from the core into the top level; 0 or the core's code.
    int fetchDeviceList();
    // The current top level; safe from any thread.
    std::shared_ptr<const KXSDevNodeList> deviceList() const;
    // The nodes under the parent, each directory and DVR with its children, into devices
    // (replaced whole); 0, or the core's code with devices unchanged.
    int devlistQuery(uint32_t parentNodeId, KXSDevNodeList& devices);

    // The numbers a device's request keeps in 16 bits: a port, a DVR's channel count and a
    // camera's channel (a change reads a channel of 65535 as "keep the channel").
    static constexpr int32_t kMaxPort = 65535;
    static constexpr int32_t kMaxChannelCount = 65535;
    static constexpr int32_t kMaxChannel = 65534;

    // Server-side changes; 0, 2 without a client (delete), 12 for a device id, user,
    // password or address that does not fit its field whole (names are cut at a character)
    // or a port or channel number above, or the core's code.
    int addDeviceNode(const KXSDevNodeItem& item);
    int addDeviceNodeEx(const KXSDevNodeItem& item) { return addDeviceNode(item); }
    int deleteDeviceNode(const KXSDevNodeItem& item);
    int modifyServerDevOrNodeName(const KXSDevNodeItem& item, const std::string& newName);
    int modifyDeviceConnectParam(const KXSDevNodeItem& item, const KXSDevNodeItem& newItem);
    // The node's connection fields from the core into the item.
    int queryDeviceNodeInfo(KXSDevNodeItem& item);
    // A vendor connection text into the item's connection fields.
    int getDevConnParam(const std::string& connParam, int32_t vendorId, KXSDevNodeItem& item);
    // Kept for the application's calls: no effect, the thread's last error code.
    int queryDeviceState() { return lastErrorCode(); }
    int queryDeviceIdByConnectParam() { return lastErrorCode(); }
    int getDevicePromptList() { return lastErrorCode(); }
    int coordinateSetDevCoor(const KXSDevNodeItem&, int32_t, int32_t) { return lastErrorCode(); }
    int coordinateDelDevCoor(const KXSDevNodeItem&) { return lastErrorCode(); }

    // LAN devices: the process-wide search (broadcast every 2 s) and the changes it allows.
    // Results: 0, 9998 (no search, no adapter, a failed device request), -1 (no item), 2 (no
    // client), or the core's code.
    int startSearchDevice();
    int stopSearchDevice();
    // Where every LAN broadcast of the process goes (the searches, the LAN device changes and
    // the bus's LAN broadcast channel): a dotted IPv4 broadcast address in place of
    // "255.255.255.255", for a run that must stay on this machine ("127.255.255.255"). Set
    // before startServer (the bus takes it when the core makes its record); 0, or 9998 for an
    // address that is no dotted IPv4 text (nothing changes).
    static int setLanBroadcastAddress(const std::string& address);
    // The search's rows as items, in the search's order, into devices (emptied first).
    int getSearchDevTable(std::vector<std::shared_ptr<KXSDeviceSearchItem>>* devices);
    int modifyDevIpaddr(const KXSDeviceSearchItem* item, const std::string& newIpaddr);
    int modifyDevIpaddr(const KXSDeviceSearchItem* item, const std::string& oldIpaddr,
                        const KXSDeviceSearchAdapterItem& newAdapter);
    int modifyDevName(const KXSDeviceSearchItem* item, const std::string& newDevName);
    int modifyDevName(const KXSDeviceSearchItem* item, const KXSDeviceSearchAdapterItem& newAdapter);
    int modifyDevPassword(const KXSDeviceSearchItem* item, const std::string& oldPassword,
                          const std::string& newPassword);

    // Appends the one vendor whose devices are added by vendor text (1008); 0. The vendor id
    // given is not read.
    int queryDevNodeMnVendorInfo(std::vector<std::shared_ptr<KXSDeviceVendor>>& vendors, int32_t vendorId);

    // Pushed updates: a 0.2 s timer on the GUI thread takes one pushed message per tick.
    void startPushMessage();
    void stopPushMessage();
    void updateDeviceList();
    // Takes at most one pushed message and applies it; true when one was taken. GUI thread.
    bool handlePushMessage();
    // Depth first: the node with the probe's nodeId; none when absent.
    static std::shared_ptr<KXSDevNodeItem> currentPustNodeItem(const KXSDevNodeList& array,
                                                               const KXSDevNodeItem& probe);
    // Depth first: the node whose nodeId is the item's parentNodeId. With remove, the
    // parent's child of the item's nodeId leaves the parent's list (a new list). GUI thread.
    static std::shared_ptr<KXSDevNodeItem> parentPustNodeItem(const KXSDevNodeList& array,
                                                              const KXSDevNodeItem& item, bool remove);
    // Patches after the views' own edits; each posts "kDeviceUpdateNotification". From any
    // thread: the change runs on the GUI thread.
    void ManualUpdateAddDeviceUI(std::shared_ptr<KXSDevNodeItem> item);
    void ManualUpdateDelDeviceUI(std::shared_ptr<KXSDevNodeItem> item);
    void ManualUpdatModifyeDeviceUI(std::shared_ptr<KXSDevNodeItem> item);
    static constexpr const char* kDeviceUpdateNotification = "kDeviceUpdateNotification";

    // One pushed message (type and data as the core gives them) onto the tree; true when
    // the tree was looked at (every message counts as taken). GUI thread.
    bool applyPushMessage(int32_t type, const unsigned char* data, size_t size);

    KXS_PROPERTY(std::string, address, setAddress);
    KXS_PROPERTY(uint32_t, port, setPort) = 0;
    KXS_PROPERTY(int32_t, connectMode, setConnectMode) = 0;
    KXS_PROPERTY(std::string, user, setUser);
    KXS_PROPERTY(std::string, password, setPassword);
    KXS_PROPERTY(int32_t, loginType, setLoginType) = 0;
    // The core's client record; the core's environment owns it.
    KXS_PROPERTY(KXSClientHandle, client, setClient) = nullptr;
    KXS_PROPERTY(std::string, deviceFlag, setDeviceFlag);
    KXS_PROPERTY(std::string, deviceMode, setDeviceMode);
    KXS_PROPERTY(std::string, customFlag, setCustomFlag);
    KXS_PROPERTY(std::string, language, setLanguage);

  private:
    DEVEvizuv();
    // The connect step of the requests that need no login: false with *result set (2 when
    // it failed, 0 when it left no client) when no request is to be sent.
    bool connectFirst(int* result);
    // lastErrorCode for a call that failed: never 0, so a failure is never taken for success.
    int failCode() const;
    ~DEVEvizuv() = default;
    DEVEvizuv(const DEVEvizuv&) = delete;
    DEVEvizuv& operator=(const DEVEvizuv&) = delete;

    // The published top level (see the Device section); replaced whole under treeLock_.
    void publishTree(std::shared_ptr<const KXSDevNodeList> top);
    // Runs the change on the GUI thread (at once when called there or with no event loop).
    void onGuiThread(std::function<void()> change);

    mutable std::mutex treeLock_;
    std::shared_ptr<const KXSDevNodeList> devListArray_ = std::make_shared<const KXSDevNodeList>();
    QTimer* time_ = nullptr;
    std::unique_ptr<DEVEvizuvFileService> fileService_;
};

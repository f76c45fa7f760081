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
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QTimer;
struct _TBX_S_MPI_MON_CLIENT_DATA;
struct _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM;
using KXSClientHandle = _TBX_S_MPI_MON_CLIENT_DATA*;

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

    // Server-side changes; 0, 2 without a client (delete), 12 for a device id, user,
    // password or address that does not fit its field whole (names are cut at a character),
    // or the core's code.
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

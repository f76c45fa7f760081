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
#include <memory>
#include <string>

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

    // The device tree: the top-level nodes, each with its children.
    std::shared_ptr<KXSDevNodeList> devListArray() const { return devListArray_; }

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

    std::shared_ptr<KXSDevNodeList> devListArray_;
    std::unique_ptr<DEVEvizuvFileService> fileService_;
};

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
using KXSClientHandle = _TBX_S_MPI_MON_CLIENT_DATA*;

class DEVEvizuv {
  public:
    // The shared instance; the first call makes it, also when several threads call at once.
    static DEVEvizuv* shareClient();

    // The program version sent at login.
    static std::string programVersion();

    // Sets up the core's side of the file orders and starts the file-service thread on
    // the folder of the core's files; 0, or -1 when either fails. A second call changes
    // nothing.
    int initClient();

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
    ~DEVEvizuv() = default;
    DEVEvizuv(const DEVEvizuv&) = delete;
    DEVEvizuv& operator=(const DEVEvizuv&) = delete;

    std::shared_ptr<KXSDevNodeList> devListArray_;
    std::unique_ptr<DEVEvizuvFileService> fileService_;
};

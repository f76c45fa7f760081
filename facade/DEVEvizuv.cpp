#include "DEVEvizuv.h"

#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_VerInfoRequ.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

namespace {

// Field sizes of the login's texts.
constexpr size_t kIdSize = 32;
constexpr size_t kClientIdSize = 128;
constexpr size_t kAddrSize = 128;

// The device prompt list of the process and its count (the core answers with an empty one).
std::mutex g_devicePromptLock;
void* g_devicePrompt = nullptr;
int g_devicePromptCount = 0;

// Copies the text with its terminating zero into the zero-filled field; false (the field
// left empty) when it does not fit. A text is never cut: a cut password or a cut UTF-8
// character would go to the server as something the user did not type.
bool PutField(char* field, size_t size, std::string_view text) {
    memset(field, 0, size);
    if (text.size() >= size || text.find('\0') != std::string_view::npos) {
        return false;
    }
    memcpy(field, text.data(), text.size());
    return true;
}

} // namespace

DEVEvizuv* DEVEvizuv::shareClient() {
    // Never destroyed: the core's threads wait on the file service until the process ends.
    static DEVEvizuv* instance = new DEVEvizuv();
    return instance;
}

std::string DEVEvizuv::programVersion() {
    return TBX_PROGRAM_VERSION;
}

DEVEvizuv::DEVEvizuv()
    : fileService_(std::make_unique<DEVEvizuvFileService>(DEVEvizuvFileService::defaultFolder())) {}

int DEVEvizuv::initClient() {
    if (TBX_F_MPI_MON_CLT_InitClientEnv() != 1) {
        return -1;
    }
    if (!fileService_->start()) {
        return -1;
    }
    // The thread polls the core's order queue, which exit destroys with the other statics:
    // it ends first (handlers registered after a static was made run before it goes).
    static const bool stopAtExit = [] {
        std::atexit([] { shareClient()->fileService().stop(); });
        return true;
    }();
    (void)stopAtExit;
    return 0;
}

int DEVEvizuv::unInitClient() {
    TBX_F_MPI_MON_CLT_UninitClientEnv();
    return 0;
}

void DEVEvizuv::startServer() {
    char addr[kAddrSize];
    if (!PutField(addr, sizeof addr, address_)) {
        TBX_F_LOG_SR_WriteLogF(2, "DEVEvizuv startServer address too long fail.");
        return;
    }
    TBX_F_MPI_MON_CLT_StartClient(addr, static_cast<uint16_t>(port_));
}

int DEVEvizuv::connectServerWithAddress(const std::string&, uint32_t, int32_t) {
    char addr[kAddrSize];
    // An address that does not fit goes to the core as it is: the core refuses it (12).
    const char* text = PutField(addr, sizeof addr, address_) ? addr : address_.c_str();
    KXSClientHandle handle = TBX_F_MPI_MON_CLT_CreateClient(text, static_cast<uint16_t>(port_), 0, 0);
    if (handle == nullptr) {
        // The core may have ended the record held before while trying for a new one.
        client_ = nullptr;
        return failCode();
    }
    client_ = handle;
    TBX_F_MPI_MON_CLT_SetMsgLanguage(client_, 1);
    if (TBX_F_MPI_MON_CLT_ConnectServer(client_, 4000) == 1) {
        return 0;
    }
    if (client_ != nullptr) {
        TBX_F_MPI_MON_CLT_DestroyClient(client_);
        client_ = nullptr;
    }
    return failCode();
}

int DEVEvizuv::loginWithUser(const std::string& user, const std::string& password) {
    user_ = user;
    password_ = password;
    _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM scratch{};
    return loginEx(&scratch);
}

int DEVEvizuv::loginEx(_TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM* rights) {
    if (connectServerWithAddress(address_, port_, connectMode_) != 0) {
        return 2;
    }
    char userId[kIdSize];
    char pwd[kIdSize];
    char clientId[kClientIdSize];
    _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in;
    memset(&in, 0, sizeof in);
    in.iClientType = kClientType;
    // Views only: the password is not copied once more.
    struct Field {
        char* field;
        size_t size;
        std::string_view text;
        const char* name;
    };
    const std::string version = programVersion();
    const Field fields[] = {
        {userId, sizeof userId, user_, "user"},
        {pwd, sizeof pwd, password_, "password"},
        {clientId, sizeof clientId, deviceFlag_, "deviceFlag"},
        {in.sDevModel, sizeof in.sDevModel, deviceMode_, "deviceMode"},
        {in.sProgramVer, sizeof in.sProgramVer, version, "programVersion"},
        {in.sClientLanguage, sizeof in.sClientLanguage, language_, "language"},
        {in.sClientCustomFlag, sizeof in.sClientCustomFlag, customFlag_, "customFlag"},
        {in.sClientToken, sizeof in.sClientToken, kClientToken, "token"},
        {in.sClientVerNo, sizeof in.sClientVerNo, kClientVerNo, "version"},
    };
    bool fits = true;
    for (const Field& f : fields) {
        if (!PutField(f.field, f.size, f.text)) {
            TBX_F_LOG_SR_WriteLogF(2, "DEVEvizuv loginEx %s too long fail.", f.name);
            fits = false;
        }
    }
    int result = 0;
    if (!fits) {
        result = 12;
    } else if (TBX_F_MPI_MON_CLT_LoginEx(client_, userId, pwd, clientId, &in, rights) == 1) {
        getDevicePrompt();
    } else {
        result = failCode();
    }
    memset(pwd, 0, sizeof pwd);
    if (result != 0) {
        // The core keeps the record; the next connect step takes it up again.
        client_ = nullptr;
    }
    return result;
}

int DEVEvizuv::logout() {
    if (client_ == nullptr) {
        return -1;
    }
    releaseDevicePrompt();
    TBX_F_MPI_MON_CLT_Logout(client_);
    TBX_F_MPI_MON_CLT_DestroyClient(client_);
    client_ = nullptr;
    return 0;
}

int DEVEvizuv::disconnectServer() {
    if (client_ != nullptr) {
        TBX_F_MPI_MON_CLT_DisconnectServer(client_);
    }
    return 0;
}

int DEVEvizuv::getClientState() const {
    return TBX_F_MPI_MON_CLT_GetClientState(client_);
}

int DEVEvizuv::getClientDiscause() const {
    return TBX_F_MPI_MON_CLT_GetClientDiscause(client_);
}

void DEVEvizuv::getDevicePrompt() {
    releaseDevicePrompt();
    std::lock_guard<std::mutex> guard(g_devicePromptLock);
    TBX_F_MPI_MON_CLT_GetDevPromptList(client_, &g_devicePromptCount, &g_devicePrompt);
}

void DEVEvizuv::releaseDevicePrompt() {
    std::lock_guard<std::mutex> guard(g_devicePromptLock);
    if (g_devicePrompt != nullptr) {
        TBX_F_MPI_MON_CLT_ReleaseDevPromptList(client_, g_devicePrompt);
        g_devicePrompt = nullptr;
    }
    g_devicePromptCount = 0;
}

int DEVEvizuv::devicePromptCount() {
    std::lock_guard<std::mutex> guard(g_devicePromptLock);
    return g_devicePromptCount;
}

int DEVEvizuv::lastErrorCode() const {
    char text[512] = {};
    int code = TBX_F_MPI_MON_CLT_GetLastError(client_, sizeof text, text);
    // The core answers -1 for a thread without an error.
    if (code == -1 && text[0] == '\0') {
        code = 0;
    }
    if (code != 0) {
        TBX_F_LOG_SR_WriteLogF(2, "Error(%4d):%s", code, text);
    }
    return code;
}

void DEVEvizuv::showLastErrorInfo() const {
    char text[512] = {};
    int code = TBX_F_MPI_MON_CLT_GetLastError(client_, sizeof text, text);
    if (code == -1 && text[0] == '\0') {
        code = 0;
    }
    TBX_F_LOG_SR_WriteLogF(2, "Error(%4d):%s", code, text);
}

int DEVEvizuv::failCode() const {
    const int code = lastErrorCode();
    return code != 0 ? code : -1;
}

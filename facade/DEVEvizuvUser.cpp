// The shared client's account requests (registration, password change, the registered e-mail,
// the password reset mail) and its access to the core's log.
#include "DEVEvizuv.h"

#include "KXSFieldText.h"
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_AccountMoreRequ.h"
#include "TBX_MPI_MON_Client.h"

#include <cstring>
#include <string_view>

namespace {

// This is the size of the user and password fields handed to the core, so PutText keeps at most 31
// characters plus the zero.
constexpr size_t kIdSize = 32;

// The text with its zero in the zeroed field; false (the field left empty) when it does not
// fit or holds a zero.
bool PutText(char* field, size_t size, std::string_view text) {
    memset(field, 0, size);
    // The >= leaves room for the zero: with size 32, a 31-character text fits and a 32-character
    // one is refused. An embedded zero is refused because the core would read the text cut short
    // there.
    if (text.size() >= size || text.find('\0') != std::string_view::npos) {
        return false;
    }
    memcpy(field, text.data(), text.size());
    return true;
}

// Zeroes the buffer in a way the compiler keeps: it held a password.
void Wipe(void* data, size_t size) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    while (size-- > 0) {
        *p++ = 0;
    }
}

} // namespace

// Each account request connects first with the stored address, port and mode. On false, *result
// holds what the caller returns: 2 when the connection call fails, and 0 when it succeeded but
// left no client_.
bool DEVEvizuv::connectFirst(int* result) {
    if (connectServerWithAddress(address_, port_, connectMode_) != 0) {
        *result = 2;
        return false;
    }
    if (client_ == nullptr) {
        *result = 0;
        return false;
    }
    return true;
}

bool DEVEvizuv::registrationFields(const std::map<std::string, std::string>& dictionary,
                                   KXSRegistrationFields* out) {
    // The whole struct is zeroed first, so a key missing from the dictionary leaves its field
    // empty.
    memset(out, 0, sizeof *out);
    struct Key {
        const char* key;
        char* field;
        size_t size;
    };
    const Key keys[] = {
        {"ClientID", out->clientId, sizeof out->clientId},
        {"UserID", out->userId, sizeof out->userId},
        {"UserName", out->userName, sizeof out->userName},
        {"Password", out->password, sizeof out->password},
        {"Email", out->email, sizeof out->email},
        {"PhoneNumber", out->phoneNumber, sizeof out->phoneNumber},
        {"IdentityCar", out->identityCar, sizeof out->identityCar},
    };
    bool fits = true;
    // Every key is tried even after one fails, so the log names each field that is too long, and
    // each such field stays zeroed by PutText.
    for (const Key& k : keys) {
        const auto it = dictionary.find(k.key);
        if (it != dictionary.end() && !PutText(k.field, k.size, it->second)) {
            TBX_F_LOG_SR_WriteLogF(2, "DEVEvizuv registerAtDictionary %s too long fail.", k.key);
            fits = false;
        }
    }
    return fits;
}

int DEVEvizuv::registerAtDictionary(const std::map<std::string, std::string>* dictionary) {
    int result = 0;
    if (!connectFirst(&result)) {
        return result;
    }
    if (dictionary == nullptr) {
        // The null check comes after connecting, so a failed connection's code takes precedence
        // over 9999.
        return 9999;
    }
    KXSRegistrationFields f;
    if (!registrationFields(*dictionary, &f)) {
        // The fields may hold the password, so they are wiped on both the failure path and after
        // the core call.
        Wipe(&f, sizeof f);
        return 12;
    }
    const int ok =
        f.identityCar[0] == '\0'
            ? TBX_F_MPI_MON_CLT_RegisterAccountByNoActive(client_, f.clientId, kClientType, f.userId,
                                                          f.password, f.email, f.userName, f.phoneNumber)
            : TBX_F_MPI_MON_CLT_RegisterAccountByNoActive_V2(client_, f.clientId, kClientType, f.userId,
                                                             f.password, f.email, f.userName, f.phoneNumber,
                                                             f.identityCar);
    Wipe(&f, sizeof f);
    return ok == 1 ? 0 : failCode();
}

int DEVEvizuv::modifyUserPwd(const std::string& userId, const std::string& oldPwd,
                             const std::string& newPwd) {
    char user[kIdSize];
    char oldField[kIdSize];
    char newField[kIdSize];
    int result = 0;
    // The checks stop at the first text that does not fit; result then becomes 12 and the core is
    // not called.
    if (!PutText(user, sizeof user, userId) || !PutText(oldField, sizeof oldField, oldPwd) ||
        !PutText(newField, sizeof newField, newPwd)) {
        TBX_F_LOG_SR_WriteLogF(2, "DEVEvizuv modifyUserPwd text too long fail.");
        result = 12;
    } else if (TBX_F_MPI_MON_CLT_ModifyUserPwd(client_, user, oldField, newField) != 1) {
        result = failCode();
    }
    // Both password fields are wiped whatever the outcome; user holds no password and is left as
    // it is.
    Wipe(oldField, sizeof oldField);
    Wipe(newField, sizeof newField);
    return result;
}

int DEVEvizuv::forgetEMailAtUser(const std::string& userId, std::string* outEmail) {
    int result = 0;
    if (!connectFirst(&result)) {
        return result;
    }
    char user[kIdSize];
    // A text that does not fit goes to the core as it is: the core refuses it (12).
    const char* id = PutText(user, sizeof user, userId) ? user : userId.c_str();
    // email starts zeroed, so any byte the core does not write reads as zero.
    char email[64] = {};
    if (TBX_F_MPI_MON_CLT_QueryRegEmail(client_, id, email) != 1) {
        return failCode();
    }
    if (outEmail != nullptr) {
        // The address is appended rather than assigned, so any earlier content of *outEmail is
        // kept.
        outEmail->append(KXSFieldText(email));
    }
    return 0;
}

int DEVEvizuv::forgetPasswordToEMailAtUser(const std::string& userId) {
    int result = 0;
    if (!connectFirst(&result)) {
        return result;
    }
    char user[kIdSize];
    const char* id = PutText(user, sizeof user, userId) ? user : userId.c_str();
    return TBX_F_MPI_MON_CLT_SendResetPasswordEmail(client_, id) == 1 ? 0 : failCode();
}

void DEVEvizuv::setDebug(bool flag) {
    TBX_F_MPI_MON_CLT_SetDebugFlag(client_, flag ? 1 : 0);
}

std::string DEVEvizuv::printErrorLog() {
    char text[1024] = {};
    int level = 0;
    // Any result other than 1 gives an empty string, so an empty string does not tell a failure
    // apart from an empty log.
    if (TBX_F_MPI_MON_CLT_GetLogData(sizeof text, &level, text, 30000) != 1) {
        return std::string();
    }
    return KXSFieldText(text);
}

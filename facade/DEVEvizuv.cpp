#include "DEVEvizuv.h"

#include "TBX_MPI_MON_MnLocalDevSave.h"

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
    // The two file-order queues; the core's environment set-up makes them along with the
    // rest of the environment (it leaves queues that exist as they are).
    if (TBX_F_MPI_MON_MNLD_DM_InitOpFileEnv() != 1) {
        return -1;
    }
    return fileService_->start() ? 0 : -1;
}

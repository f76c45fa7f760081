/*
 * Thin wrappers over MP4Maker's Ex calls: start stores the path and sets the flag before starting,
 * and stop clears the flag afterwards.
 */
#include "KXMP4Maker.h"

bool KXMP4Maker::start(const std::string& in_sPath) {
    m_sPath = in_sPath;
    m_bRecording = true;
    return startEx(in_sPath);
}

int KXMP4Maker::writeH264Frame(const uint8_t* in_pBytes, size_t in_ulLength) {
    return addH264FrameEx(in_pBytes, in_ulLength);
}

std::string KXMP4Maker::stop() {
    std::string path = stopEx();
    m_bRecording = false;
    return path;
}

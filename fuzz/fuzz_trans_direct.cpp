// The one-shot call's reader on untrusted bytes, fed in pieces (the first input byte sets
// the piece size): it finds the answer to function 0x3810F with ids 0 and a body, answers
// heartbeat requests and refuses broken streams, and never reads past what arrived.
#include "TBX_SMP_COM_TRANS_PrWork.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const size_t piece = 1 + data[0] % 64;
    const uint8_t* stream = data + 1;
    const size_t len = size - 1;
    std::vector<unsigned char> backlog;
    size_t fed = 0;
    while (fed < len) {
        const size_t n = len - fed < piece ? len - fed : piece;
        backlog.insert(backlog.end(), stream + fed, stream + fed + n);
        fed += n;
        uint32_t result = 0;
        std::vector<unsigned char> body;
        std::vector<std::vector<unsigned char>> echoes;
        const int rc = TBX_F_SMP_COM_TRANS_PR_DirectScan(&backlog, 0x3810F, 0, 0, &result, &body, &echoes);
        for (const auto& e : echoes) {
            if (e.size() < 40 || e[18] != 1 || e[19] != 0 || e[20] != 1 || e[21] != 0 || e[22] != 0 ||
                e[23] != 0) {
                abort();
            }
        }
        if (rc < 0 || rc == 1) {
            // An answer always brings at least one body byte.
            if (rc == 1 && (body.empty() || body.size() > fed)) {
                abort();
            }
            return 0;
        }
        if (rc != 0 || backlog.size() > fed) {
            abort();
        }
    }
    return 0;
}

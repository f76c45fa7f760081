// What the files of the local store share (TBX_MPI_MON_MnLocalDevSave.h is their interface):
//   TBX_MPI_MON_MnLocalFileOrder.cpp  the order queues, the exchange, the test seams
//   TBX_MPI_MON_MnLocalFileHost.cpp   an order performed in the host's folder
//   TBX_MPI_MON_MnLocalDevSave.cpp    store images, and the helpers below
//   TBX_MPI_MON_MnLocalConfig.cpp     the configuration file
//   TBX_MPI_MON_MnLocalUserCache.cpp  the per-user node and device parameter caches
//   TBX_MPI_MON_MnLocalListFile.cpp   the offline lists in their files
//   TBX_MPI_MON_MnLocalList.cpp       the offline lists in memory
#pragma once

#include "TBX_MPI_MON_MnLocalDevSave.h"

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

namespace tbxmnld {

// A log line of the store.
void Log(const std::string& text);

// Applies the mask byte in place.
void MaskBytes(unsigned char* p, size_t n);

// Copies the data into the caller's growable buffer; length 0 leaves it as it is.
bool HandOut(const unsigned char* data, int len, unsigned char** io_ppData, int* io_piCap, int* out_piLen);

// Kinds of order, each with its own counter for the low half of the order id.
enum OrderKind { kKindRead = 0, kKindReadV3 = 1, kKindReadV1 = 2, kKindSave = 3, kKindCount = 4 };

// Sends one order (head and image) and waits for its answer. 1 with the whole answer
// item (80 bytes or more, the order's id), or 0 after logging the failed step.
int Exchange(const char* fn, int opType, int kind, const char* name, const unsigned char* image, int imageLen,
             std::vector<unsigned char>* out_answer);

// Checks an answer item: the answer kind of the order, a result of 0 and a length that
// agrees with its data-length field. False after logging.
bool CheckAnswer(const char* fn, int opType, const std::vector<unsigned char>& answer);

// A growable buffer of ReadFileData and its kin, freed with the object.
struct DataBuf {
    unsigned char* p = nullptr;
    int cap = 0;
    int len = 0;
    ~DataBuf() { free(p); }
};

} // namespace tbxmnld

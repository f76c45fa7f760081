// The file service of the shared client: one thread that takes the client core's file
// orders (read or save a named file of the core's store), performs them in one private
// folder and answers each order once, carrying the order's id.
//
// The folder is made with mode 0700; files are made with 0600. A name that is not a bare
// file name of the store (a '/', "..", no terminating zero in its field) is answered as
// failed and touches nothing. A save writes a new file and renames it over the old one,
// so a save that cannot finish (a full disk) leaves the old file as it was.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

class DEVEvizuvFileService {
  public:
    explicit DEVEvizuvFileService(std::string folder);
    ~DEVEvizuvFileService();
    DEVEvizuvFileService(const DEVEvizuvFileService&) = delete;
    DEVEvizuvFileService& operator=(const DEVEvizuvFileService&) = delete;

    // "<XDG data folder>/<application>".
    static std::string defaultFolder();

    const std::string& folder() const { return folder_; }

    // Makes the folder and starts the thread (true also when it runs already); false when
    // the folder cannot be made.
    bool start();
    // Ends the thread after the order in hand (within the 100 ms poll of the order queue).
    void stop();
    bool isRunning() const { return isUpdateFileData_.load(); }
    // Set while the thread waits for or serves an order.
    bool isServingOrder() const { return isUpdataGetFileData_.load(); }

    // Performs one order (its head and data, orderLen bytes in all) and builds its answer:
    // the order's head with operation 2 (read) or 3 (save), the result (0 done, 1 failed)
    // and, for a read, the file's bytes. A missing file is made empty first. An order whose
    // data length runs past orderLen is answered as failed. False, with no answer, for an
    // order shorter than its head or of another operation.
    bool serveOrder(const unsigned char* order, size_t orderLen, std::vector<unsigned char>* answer) const;

  private:
    void loop();

    const std::string folder_;
    std::atomic<bool> isUpdateFileData_{false};
    std::atomic<bool> isUpdataGetFileData_{false};
    std::thread thread_;
};

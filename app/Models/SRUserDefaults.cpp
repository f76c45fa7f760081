/*
 * Chooses the settings store the application reads, and reads stored integers from it. A test can
 * put its own store in place with setStore. store() falls back to the standard store whenever none
 * is set.
 */
#include "SRUserDefaults.h"

#include <atomic>
#include <charconv>

namespace {

// Null means the standard store. The pointer is atomic, so a swap and a read on different threads
// each see a whole pointer.
std::atomic<tbxpf::UserDefaults*> g_store{nullptr};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

tbxpf::UserDefaults& SRUserDefaults::store() {
    tbxpf::UserDefaults* s = g_store.load();
    return s != nullptr ? *s : tbxpf::UserDefaults::standardUserDefaults();
}

tbxpf::UserDefaults* SRUserDefaults::setStore(tbxpf::UserDefaults* s) {
    return g_store.exchange(s);
}

std::optional<int64_t> SRUserDefaults::integer(const std::string& key) {
    const std::optional<std::string> text = store().stringForKey(key);
    if (!text) {
        return std::nullopt;
    }
    size_t begin = 0;
    size_t end = text->size();
    while (begin < end && isBlank((*text)[begin])) {
        ++begin;
    }
    while (end > begin && isBlank((*text)[end - 1])) {
        --end;
    }
    // from_chars accepts no leading '+', so one is skipped here. "+-5" is refused so that a second
    // sign is not read after the first.
    if (begin < end && (*text)[begin] == '+') {
        ++begin;
        if (begin < end && (*text)[begin] == '-') {
            return std::nullopt;
        }
    }
    int64_t value = 0;
    const char* first = text->data() + begin;
    const char* last = text->data() + end;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    // Text that is empty after trimming, a value too large for 64 bits, or trailing characters
    // such as "12abc" all give none. For example, " -42 " trims to "-42" and gives -42.
    if (first == last || ec != std::errc() || ptr != last) {
        return std::nullopt;
    }
    return value;
}

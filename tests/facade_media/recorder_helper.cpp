/*
 * Feeds packets to a player's recorder as frame records and reads the recorder's files back
 * through ffprobe, ffmpeg and mp4_boxes.py by parsing their text output. Finished records what the
 * recorder reports under one mutex, because recordings can be closed and reported on the feeding
 * thread while the test reads from another. Boxes returns the box lister's lines, and BoxField,
 * BoxSpan and TopLevel pick values out of those lines.
 */
#include "recorder_helper.h"

#include "test_support.h"

#include <sstream>

namespace rectest {

void Feed(KXSPlayerRecorder& recorder, const std::vector<mediatest::Packet>& packets, size_t from, size_t to,
          uint32_t codecType, uint32_t headRate, int width, int height) {
    // The range is clamped to the packets there are, and from >= to feeds nothing.
    for (size_t i = from; i < to && i < packets.size(); ++i) {
        MediaDataFramePtr frame = MediaData_FRAME_Copy(packets[i].bytes.data(), packets[i].bytes.size());
        frame->codecType = codecType;
        frame->frameRate = headRate;
        // Key packets become frame type 1 and all others 2.
        frame->frameType = packets[i].key ? 1 : 2;
        // The pts is the packet's index in the whole vector, so a caller that loops over the
        // packets again repeats pts values.
        frame->pts = i;
        frame->width = width;
        frame->height = height;
        // The size goes both into the record and into the call's own arguments.
        recorder.localRecordHandle(frame.get(), width, height);
    }
}

void Finished::attach(KXSPlayerRecorder& recorder) {
    // Both delegates take the same lock, so get() and failures() return whole copies even while
    // the recorder reports from another thread.
    recorder.setDelegate([this](const std::string& path) {
        std::lock_guard<std::mutex> guard(lock);
        paths.push_back(path);
    });
    recorder.setFailureDelegate([this](int32_t cause, const std::string& path) {
        std::lock_guard<std::mutex> guard(lock);
        failed.emplace_back(cause, path);
    });
}

std::vector<std::pair<int32_t, std::string>> Finished::failures() {
    std::lock_guard<std::mutex> guard(lock);
    return failed;
}

std::vector<std::string> Finished::get() {
    std::lock_guard<std::mutex> guard(lock);
    return paths;
}

std::map<std::string, std::string> Probe(const std::string& path) {
    std::string out;
    // The exit status is ignored; stderr is merged into the output, so any error text is kept
    // under the "error" key.
    tbxtest::RunCommand(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=codec_name,codec_tag_string,width,height,nb_read_frames,r_frame_rate,duration "
        "-of default=nw=1 '" +
            path + "' 2>&1",
        &out);
    std::map<std::string, std::string> values;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            // Lines have the form key=value; a repeated key keeps its last value.
            values[line.substr(0, eq)] = line.substr(eq + 1);
        } else if (!line.empty()) {
            // Lines without '=' are joined under "error" with no separator.
            values["error"] += line;
        }
    }
    return values;
}

std::vector<std::pair<size_t, bool>> ProbePackets(const std::string& path) {
    std::string out;
    tbxtest::RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=size,flags -of csv=p=0 '" +
                            path + "'",
                        &out);
    std::vector<std::pair<size_t, bool>> packets;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) {
            continue;
        }
        // The flags column holds 'K' for key packets; the search starts at the comma so the size
        // field is never matched.
        packets.emplace_back(std::stoul(line.substr(0, comma)), line.find('K', comma) != std::string::npos);
    }
    return packets;
}

std::string DecodeErrors(const std::string& path, int* status) {
    std::string out;
    *status = tbxtest::RunCommand("ffmpeg -nostdin -v error -xerror -i '" + path + "' -f null - 2>&1", &out);
    return out;
}

std::vector<std::string> Boxes(const std::string& path) {
    std::string out;
    const int status = tbxtest::RunCommand(
        "python3 '" + tbxtest::SourceDir() + "/tests/facade_media/mp4_boxes.py' '" + path + "' 2>&1", &out);
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    // "error exit N" is added only when the script failed without printing its own leading "error"
    // line, so callers can always test lines[0].
    if (status != 0 && (lines.empty() || lines[0].rfind("error", 0) != 0)) {
        lines.insert(lines.begin(), "error exit " + std::to_string(status));
    }
    return lines;
}

std::string BoxField(const std::vector<std::string>& boxes, const std::string& name, const std::string& key) {
    for (const std::string& line : boxes) {
        // This is a prefix test on the name plus a space, so "mvhd" does not match a line for any
        // other box whose name starts with it.
        if (line.rfind(name + " ", 0) != 0) {
            continue;
        }
        std::istringstream in(line.substr(name.size() + 1));
        std::string kv;
        while (in >> kv) {
            if (kv.rfind(key + "=", 0) == 0) {
                return kv.substr(key.size() + 1);
            }
        }
        // Only the first line with that name is searched; when the key is missing there, "" is
        // returned without looking further.
        return "";
    }
    return "";
}

std::pair<uint64_t, uint64_t> BoxSpan(const std::vector<std::string>& boxes, const std::string& path) {
    for (const std::string& line : boxes) {
        std::istringstream in(line);
        std::string word, p;
        uint64_t offset = 0, size = 0;
        in >> word >> p >> offset >> size;
        if (word == "box" && p == path) {
            return {offset, size};
        }
    }
    return {0, 0};
}

std::vector<std::string> TopLevel(const std::vector<std::string>& boxes) {
    std::vector<std::string> top;
    for (const std::string& line : boxes) {
        std::istringstream in(line);
        std::string word, path, offset;
        in >> word >> path >> offset;
        // A path without '/' is a top-level box: "box mdat 28 …" becomes "mdat@28".
        if (word == "box" && path.find('/') == std::string::npos) {
            top.push_back(path + "@" + offset);
        }
    }
    return top;
}

} // namespace rectest

// FFmpeg format input and output: the RTSP reader and the MP4 remuxer.
#include "TQVideoDecodeInternal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

// Returns -3 for bad arguments, an open failure or missing stream information, and -4 when the
// input has no video stream. Otherwise it returns the chosen video stream index, which
// GetRTSPNextFrame then filters on.
int PlayRTSP(tag_L264Decode* ctx, const char* url) {
    if (ctx == nullptr || url == nullptr) {
        return -3;
    }
    // Closes any earlier input first, so a context holds at most one.
    StopRTSP(ctx);
    AVDictionary* options = nullptr;
    // Asks for RTSP over TCP; inputs that do not know the option leave it unused. The dictionary
    // is freed right after opening, whatever entries are left in it.
    av_dict_set(&options, "rtsp_transport", "tcp", 0);
    AVFormatContext* fc = nullptr;
    const int opened = avformat_open_input(&fc, url, nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        return -3;
    }
    if (avformat_find_stream_info(fc, nullptr) < 0) {
        // The input is closed on each failure after opening, so sFormatCtx is set only for a
        // usable input.
        avformat_close_input(&fc);
        return -3;
    }
    const int index = av_find_best_stream(fc, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        avformat_close_input(&fc);
        return -4;
    }
    ctx->sFormatCtx = fc;
    ctx->iVideoindex = index;
    return index;
}

int StopRTSP(tag_L264Decode* ctx) {
    if (ctx == nullptr) {
        return 0;
    }
    // avformat_close_input nulls sFormatCtx. The function returns 1 even when nothing was open.
    if (ctx->sFormatCtx != nullptr) {
        avformat_close_input(&ctx->sFormatCtx);
    }
    ctx->iVideoindex = -1;
    return 1;
}

int RTSPFrameRateNum(tag_L264Decode* ctx) {
    if (ctx == nullptr || ctx->sFormatCtx == nullptr || ctx->iVideoindex < 0) {
        return 0;
    }
    const AVStream* st = ctx->sFormatCtx->streams[ctx->iVideoindex];
    // Uses avg_frame_rate first and the stream's r_frame_rate when that is unknown; returns 0 when
    // neither is usable.
    AVRational rate = st->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) {
        rate = st->r_frame_rate;
    }
    if (rate.num <= 0 || rate.den <= 0) {
        return 0;
    }
    // Rounds to the nearest whole rate: 30000/1001 gives (30000 + 500) / 1001 = 30.
    return static_cast<int>((rate.num + rate.den / 2) / rate.den);
}

int GetRTSPNextFrame(tag_L264Decode* ctx, uint8_t** out, int* outLen, int* outKey) {
    if (ctx == nullptr || out == nullptr || outLen == nullptr || outKey == nullptr ||
        ctx->sFormatCtx == nullptr) {
        return 0;
    }
    *out = nullptr;
    *outLen = 0;
    *outKey = 0;
    AVPacket* pkt = av_packet_alloc();
    if (pkt == nullptr) {
        return 0;
    }
    int result = 0;
    // Packets of other streams and empty ones are skipped. The loop stops at the first video
    // packet, or returns 0 at end of input or on a read error.
    while (av_read_frame(ctx->sFormatCtx, pkt) >= 0) {
        if (pkt->stream_index != ctx->iVideoindex || pkt->size <= 0) {
            av_packet_unref(pkt);
            continue;
        }
        // Rounds the size up to a multiple of 8: 13 bytes become 16, with the last 3 zeroed by
        // calloc. The reported length is the padded one.
        const size_t padded = (static_cast<size_t>(pkt->size) + 7) & ~static_cast<size_t>(7);
        uint8_t* buf = static_cast<uint8_t*>(calloc(1, padded));
        if (buf != nullptr) {
            memcpy(buf, pkt->data, static_cast<size_t>(pkt->size));
            *out = buf;
            *outLen = static_cast<int>(padded);
            *outKey = (pkt->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
            // When calloc fails, the packet just read is dropped and 0 is returned.
            result = 1;
        }
        av_packet_unref(pkt);
        break;
    }
    av_packet_free(&pkt);
    return result;
}

namespace {

// Holds one input of the remux: its chosen stream, the matching output stream and whether the
// input has run out.
struct RemuxInput {
    AVFormatContext* fc = nullptr;
    int inIndex = -1;
    int outIndex = -1;
    int64_t count = 0; // packets written, for the timestamps a raw stream lacks
    bool done = false;
};

bool OpenRemuxInput(const char* path, AVMediaType type, RemuxInput* in) {
    // On a failure after opening, fc stays open; Remux closes it in its cleanup.
    if (avformat_open_input(&in->fc, path, nullptr, nullptr) < 0) {
        fprintf(stderr, "Could not open input file.\n");
        return false;
    }
    if (avformat_find_stream_info(in->fc, nullptr) < 0) {
        fprintf(stderr, "Failed to retrieve input stream information\n");
        return false;
    }
    in->inIndex = av_find_best_stream(in->fc, type, -1, -1, nullptr, 0);
    if (in->inIndex < 0) {
        fprintf(stderr, "Could not find %s stream in input file.\n",
                type == AVMEDIA_TYPE_VIDEO ? "video" : "audio");
        return false;
    }
    return true;
}

bool AddOutputStream(AVFormatContext* out, RemuxInput* in) {
    const AVStream* ist = in->fc->streams[in->inIndex];
    AVStream* ost = avformat_new_stream(out, nullptr);
    if (ost == nullptr) {
        fprintf(stderr, "Failed allocating output stream\n");
        return false;
    }
    if (avcodec_parameters_copy(ost->codecpar, ist->codecpar) < 0) {
        fprintf(stderr, "Failed to copy codec parameters\n");
        return false;
    }
    // Tag 0 lets the output muxer pick its own codec tag, since the input container's tag may not
    // be valid in the output.
    ost->codecpar->codec_tag = 0;
    // Only a hint: avformat_write_header may change the output time base, which is why packets are
    // rescaled to ost->time_base when written.
    ost->time_base = ist->time_base;
    in->outIndex = ost->index;
    return true;
}

// Reads the input's next packet of its chosen stream with timestamps filled from the frame rate
// where the input has none; false at the end.
bool NextPacket(RemuxInput* in, AVPacket* pkt) {
    while (av_read_frame(in->fc, pkt) >= 0) {
        if (pkt->stream_index != in->inIndex) {
            av_packet_unref(pkt);
            continue;
        }
        const AVStream* ist = in->fc->streams[in->inIndex];
        // For example, 25 fps in a 1/90000 time base gives a frameDuration of 3600, so the packet
        // with count 2 gets pts and dts 7200. Missing rates default to 25 fps. count grows for
        // every packet returned, with or without its own timestamps.
        if (pkt->pts == AV_NOPTS_VALUE) {
            AVRational rate = ist->r_frame_rate;
            if (rate.num <= 0 || rate.den <= 0) {
                rate = AVRational{25, 1};
            }
            const int64_t frameDuration = av_rescale_q(1, av_inv_q(rate), ist->time_base);
            pkt->pts = in->count * frameDuration;
            pkt->dts = pkt->pts;
            pkt->duration = frameDuration;
        }
        ++in->count;
        return true;
    }
    // Also reached on a read error, which ends the input just like end of file.
    in->done = true;
    return false;
}

int Remux(const char* videoPath, const char* audioPath, const char* outPath) {
    if (videoPath == nullptr || outPath == nullptr) {
        return -1;
    }
    RemuxInput inputs[2];
    // Without an audio path, only the video input is read and the second RemuxInput stays empty.
    const int nInputs = audioPath != nullptr ? 2 : 1;
    AVFormatContext* out = nullptr;
    AVPacket* pending[2] = {av_packet_alloc(), av_packet_alloc()};
    int result = -1;
    // Each step runs only after all earlier ones succeeded; the cleanup at the end frees whatever
    // was created.
    bool ok = pending[0] != nullptr && pending[1] != nullptr;
    ok = ok && OpenRemuxInput(videoPath, AVMEDIA_TYPE_VIDEO, &inputs[0]);
    ok = ok && (nInputs == 1 || OpenRemuxInput(audioPath, AVMEDIA_TYPE_AUDIO, &inputs[1]));
    if (ok && avformat_alloc_output_context2(&out, nullptr, nullptr, outPath) < 0) {
        fprintf(stderr, "Could not create output context\n");
        ok = false;
    }
    for (int i = 0; ok && i < nInputs; ++i) {
        ok = AddOutputStream(out, &inputs[i]);
    }
    // Formats with AVFMT_NOFILE do their own I/O, so no file is opened for them here (and none is
    // closed below).
    if (ok && !(out->oformat->flags & AVFMT_NOFILE) && avio_open(&out->pb, outPath, AVIO_FLAG_WRITE) < 0) {
        fprintf(stderr, "Could not open output file '%s'\n", outPath);
        ok = false;
    }
    if (ok && avformat_write_header(out, nullptr) < 0) {
        fprintf(stderr, "Error occurred when opening output file\n");
        ok = false;
    }
    if (ok) {
        bool have[2] = {false, false};
        for (;;) {
            // Each input keeps at most one packet waiting in pending, and is read again only after
            // that packet is written.
            for (int i = 0; i < nInputs; ++i) {
                if (!have[i] && !inputs[i].done) {
                    have[i] = NextPacket(&inputs[i], pending[i]);
                }
            }
            // The input whose next packet comes first in time goes next.
            int pick = -1;
            for (int i = 0; i < nInputs; ++i) {
                if (!have[i]) {
                    continue;
                }
                // av_compare_ts compares across the two inputs' time bases; on a tie the earlier
                // input (video) is kept.
                if (pick < 0 ||
                    av_compare_ts(pending[i]->dts, inputs[i].fc->streams[inputs[i].inIndex]->time_base,
                                  pending[pick]->dts,
                                  inputs[pick].fc->streams[inputs[pick].inIndex]->time_base) < 0) {
                    pick = i;
                }
            }
            if (pick < 0) {
                break;
            }
            AVPacket* p = pending[pick];
            have[pick] = false;
            const AVStream* ist = inputs[pick].fc->streams[inputs[pick].inIndex];
            const AVStream* ost = out->streams[inputs[pick].outIndex];
            // Converts from the input's time base to the output's; e.g. 3600 in 1/90000 becomes
            // 512 in 1/12800.
            av_packet_rescale_ts(p, ist->time_base, ost->time_base);
            p->stream_index = inputs[pick].outIndex;
            p->pos = -1;
            // av_interleaved_write_frame takes over the packet's data and leaves the packet blank,
            // so pending[pick] can be reused for the next read.
            if (av_interleaved_write_frame(out, p) < 0) {
                fprintf(stderr, "Error muxing packet\n");
                ok = false;
                break;
            }
        }
        // The trailer is written whenever the header was, including after a muxing error; a
        // failing trailer makes the result -1.
        if (av_write_trailer(out) < 0) {
            ok = false;
        }
        result = ok ? 0 : -1;
    }
    // Runs on every path; closing a null input or freeing a null packet does nothing.
    for (int i = 0; i < 2; ++i) {
        avformat_close_input(&inputs[i].fc);
        av_packet_free(&pending[i]);
    }
    if (out != nullptr) {
        if (!(out->oformat->flags & AVFMT_NOFILE)) {
            avio_closep(&out->pb);
        }
        avformat_free_context(out);
    }
    return result;
}

} // namespace

// Video only; the function below also takes an audio file for the same output.
int TQVIDEODECODE_MP4FILE_Write(const char* videoPath, const char* outPath) {
    return Remux(videoPath, nullptr, outPath);
}

int TQVIDEODECODE_WriteMp4File(const char* videoPath, const char* audioPath, const char* outPath) {
    return Remux(videoPath, audioPath, outPath);
}

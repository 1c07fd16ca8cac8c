// Video files (AVI, MPEG, WMV and whatever else FFmpeg demuxes) through FFmpeg: the first frame
// of the first video stream, as the pack shows a video.
//
// FFmpeg reports failures as negative return codes and logs through one process-wide callback:
// its log is switched off, each call is checked and a failure raises EIEException.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "PictorIO.h"
#include "PictorIO_Internal.h"

namespace pictor::io {

namespace {

using detail::Fail;

// A video codec can describe a still frame in very few bits (skipped macroblocks): a frame
// larger than this many pixels a byte of the file is refused.
constexpr uint64_t MaxVideoPixelsPerByte = 4096;
// Packets read while looking for the first picture: enough for any real stream's start.
constexpr int MaxPackets = 4096;

// Discards every FFmpeg log message; SilenceLog installs it.
void QuietLog(void*, int, const char*, va_list) {}

// FFmpeg's log level and callback are shared by the whole process, so call_once sets them a single
// time, even when several threads read videos at once.
void SilenceLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_QUIET);
        av_log_set_callback(QuietLog);
    });
}

// Builds the message from what plus FFmpeg's text for code; when av_strerror leaves the text
// empty, only what is shown.
[[noreturn]] void FailAv(const char* what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    Fail(std::string("video: ") + what + (text[0] ? std::string(" (") + text + ")" : std::string()));
}

// The file held in memory that FFmpeg reads through the custom I/O; pos is the next byte to hand
// out and SeekInput keeps it within 0..size.
struct TInput {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

// Copies at most len bytes from pos and reports the end as AVERROR_EOF rather than 0. Example:
// size 100, pos 90, len 64 copies 10 bytes; the next call returns AVERROR_EOF.
int ReadPacket(void* opaque, uint8_t* buf, int len) {
    auto* in = static_cast<TInput*>(opaque);
    if (in->pos >= in->size) return AVERROR_EOF;
    const size_t n = std::min(static_cast<size_t>(len), in->size - in->pos);
    std::memcpy(buf, in->data + in->pos, n);
    in->pos += n;
    return static_cast<int>(n);
}

// AVSEEK_SIZE asks for the total size without moving; the AVSEEK_FORCE bit is masked off so a
// forced seek works like a plain one. A target outside 0..size returns -1 and leaves pos as it
// was.
int64_t SeekInput(void* opaque, int64_t offset, int whence) {
    auto* in = static_cast<TInput*>(opaque);
    if (whence == AVSEEK_SIZE) return static_cast<int64_t>(in->size);
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = static_cast<int64_t>(in->pos); break;
        case SEEK_END: base = static_cast<int64_t>(in->size); break;
        default: return -1;
    }
    const int64_t pos = base + offset;
    if (pos < 0 || pos > static_cast<int64_t>(in->size)) return -1;
    in->pos = static_cast<size_t>(pos);
    return pos;
}

// Owns each FFmpeg object, so every Fail below releases whatever was built so far. The I/O buffer
// is freed through io->buffer, the pointer the context holds at that time.
struct TAv {
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* sws = nullptr;
    ~TAv() {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

} // namespace

std::unique_ptr<TIEBitmap> ReadVideoFrame(const uint8_t* data, size_t size) {
    SilenceLog();
    TInput in{data, size};
    TAv av;
    constexpr int BufferSize = 1 << 16;
    auto* buffer = static_cast<uint8_t*>(av_malloc(BufferSize));
    if (!buffer) Fail("not enough memory");
    // Write flag 0 and no write callback: a read-only context over in.
    av.io = avio_alloc_context(buffer, BufferSize, 0, &in, ReadPacket, nullptr, SeekInput);
    // Until avio_alloc_context succeeds, the buffer belongs to no context, so it is freed here.
    if (!av.io) {
        av_free(buffer);
        Fail("not enough memory");
    }
    av.format = avformat_alloc_context();
    if (!av.format) Fail("not enough memory");
    av.format->pb = av.io;
    // Tells avformat_close_input to leave pb alone; TAv frees it itself.
    av.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    av.format->probesize = 1 << 20;
    av.format->max_analyze_duration = 5 * AV_TIME_BASE;
    int rc = avformat_open_input(&av.format, nullptr, nullptr, nullptr);
    if (rc < 0) FailAv("not a video file", rc); // on failure the context was freed
    rc = avformat_find_stream_info(av.format, nullptr);
    if (rc < 0) FailAv("cannot read the streams", rc);
    const AVCodec* decoder = nullptr;
    const int stream = av_find_best_stream(av.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder) Fail("video: no video stream that can be decoded");
    const AVCodecParameters* par = av.format->streams[stream]->codecpar;
    detail::CheckImageSize(par->width, par->height, "video");
    // Example: 1920 x 1080 is 2,073,600 pixels, so the file needs at least 507 bytes (506 x 4096
    // falls short).
    if (uint64_t(par->width) * uint64_t(par->height) > uint64_t(size) * MaxVideoPixelsPerByte)
        Fail("video frame size (" + std::to_string(par->width) + " x " + std::to_string(par->height) +
             ") larger than its data can fill");
    av.codec = avcodec_alloc_context3(decoder);
    if (!av.codec) Fail("not enough memory");
    rc = avcodec_parameters_to_context(av.codec, par);
    if (rc < 0) FailAv("invalid stream parameters", rc);
    av.codec->thread_count = 1;
    // The decoder enforces the same limit on the frames it actually produces, whose size may
    // differ from the stream's parameters.
    av.codec->max_pixels = std::min<int64_t>(int64_t(size) * int64_t(MaxVideoPixelsPerByte), TIEBitmap::MaxPixels - 1);
    rc = avcodec_open2(av.codec, decoder, nullptr);
    if (rc < 0) FailAv("cannot open the decoder", rc);
    av.packet = av_packet_alloc();
    av.frame = av_frame_alloc();
    if (!av.packet || !av.frame) Fail("not enough memory");

    // Each pass reads one packet, feeds it to the decoder if it belongs to the chosen stream, then
    // asks for a frame; EAGAIN means more input is needed. Once reading fails, a null packet
    // flushes the decoder, and the next answer other than a frame ends the loop. Packets of every
    // stream count towards MaxPackets.
    bool got = false, draining = false;
    for (int packets = 0; !got && packets < MaxPackets;) {
        if (!draining) {
            rc = av_read_frame(av.format, av.packet);
            if (rc < 0) {
                draining = true;
                avcodec_send_packet(av.codec, nullptr); // flush: frames held back come out
            } else {
                ++packets;
                if (av.packet->stream_index == stream) avcodec_send_packet(av.codec, av.packet);
                av_packet_unref(av.packet);
            }
        }
        rc = avcodec_receive_frame(av.codec, av.frame);
        if (rc == 0) got = true;
        else if (rc == AVERROR(EAGAIN) && !draining) continue;
        else if (draining || rc != AVERROR(EAGAIN)) break;
    }
    if (!got) Fail("video: no frame could be decoded");
    // Checked again because these sizes come from the decoder, not the container.
    const int w = av.frame->width, h = av.frame->height;
    detail::CheckImageSize(w, h, "video");
    if (av.frame->format < 0) Fail("video: unknown pixel format");
    // Converts the decoded pixel format to blue, green, red bytes at the same size.
    av.sws = sws_getContext(w, h, static_cast<AVPixelFormat>(av.frame->format), w, h, AV_PIX_FMT_BGR24,
                            SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (!av.sws) Fail("video: unsupported pixel format");
    auto bmp = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    // One plane: the rows are written at ScanLine(0) plus y times RowLen.
    uint8_t* dst[4] = {bmp->ScanLine(0), nullptr, nullptr, nullptr};
    int dstStride[4] = {bmp->RowLen(), 0, 0, 0};
    // sws_scale returns the number of rows it wrote; fewer than h means the conversion failed.
    if (sws_scale(av.sws, av.frame->data, av.frame->linesize, 0, h, dst, dstStride) != h)
        Fail("video: cannot convert the frame");
    return bmp;
}

} // namespace pictor::io

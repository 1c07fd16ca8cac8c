// Video files (AVI, MPEG program and transport streams, MPEG video, ASF/WMV) through FFmpeg: the
// first frame of the first video stream, as the pack shows a video.
//
// FFmpeg reports failures as negative return codes and logs through one process-wide callback:
// its log is switched off, each call is checked and a failure raises EIEException.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "platform/pictor/IEGlobals.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Budget.h"
#include "platform/pictor/PictorIO_Internal.h"

namespace pictor::io {

namespace {

using detail::Fail;

// A video codec can describe a still frame in very few bits (skipped macroblocks): a frame
// larger than this many pixels a byte of its stream's data is refused.
constexpr uint64_t MaxVideoPixelsPerByte = 4096;
// Packets read while looking for the first picture: enough for any real stream's start.
constexpr int MaxPackets = 4096;
// Every picture the decoder sets up before the first frame comes out is work paid by the bytes
// of the packets sent to it so far: their pixels may not pass this many a byte. A P-frame whose
// key frame was cut out is decoded at full size and never shown, from a few dozen bytes (2048 x
// 2048 from 36 bytes: 116,000 a byte). The flattest honest streams made here needed at most
// 11,479 (x264's flat 7680 x 4320 with B-frames: three pictures from 8.7 KB before the first
// frame; 4,854 at 1920 x 1080, 9,009 at 3840 x 2160); this is about three times that.
constexpr uint64_t MaxWorkPixelsPerByte = 32768;
// And at most this many pictures without a frame, however many bytes pay: a stream cut just after
// a key frame shows the next one, x264's default interval (250 pictures) and the deepest reorder
// H.264 allows (16) from its cut, with room. Real P-frames pay for themselves (a few hundred to a
// few thousand pixels a byte); a static scene's do not and is refused sooner.
constexpr uint64_t MaxPicturesWithoutFrame = 300;
// Bytes of the file looked at to tell its container.
constexpr int64_t ProbeBytes = 1 << 20;

// Only the containers the Open dialog names: the others include playlists and scripts (concat,
// HLS, image sequences) that read further files, and a video file must show its own picture.
constexpr const char* VideoContainers = "avi,mpeg,mpegts,mpegvideo,asf";

void QuietLog(void*, int, const char*, va_list) {}

void SilenceLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_QUIET);
        av_log_set_callback(QuietLog);
    });
}

[[noreturn]] void FailAv(const char* what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    Fail(std::string("video: ") + what + (text[0] ? std::string(" (") + text + ")" : std::string()));
}

struct TInput {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

int ReadPacket(void* opaque, uint8_t* buf, int len) {
    auto* in = static_cast<TInput*>(opaque);
    if (in->pos >= in->size) return AVERROR_EOF;
    const size_t n = std::min(static_cast<size_t>(len), in->size - in->pos);
    std::memcpy(buf, in->data + in->pos, n);
    in->pos += n;
    return static_cast<int>(n);
}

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

// Every file a demuxer would open besides the one given (a playlist's entries, a script's files,
// a network address) is refused: FFmpeg reads only the bytes handed to the reader.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// Bytes of a decoded frame of w x h in the decoder's pixel format (4:2:0 when it is not known yet),
// its rows and height rounded as FFmpeg's frame pool lays them out.
uint64_t FrameBytes(int64_t w, int64_t h, int format) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format < 0 ? AV_PIX_FMT_YUV420P : AVPixelFormat(format));
    const int bits = desc ? av_get_padded_bits_per_pixel(desc) : 12;
    const uint64_t alignedW = uint64_t(w + 63) / 64 * 64, alignedH = uint64_t(h + 31) / 32 * 32;
    return alignedW * alignedH * uint64_t(bits > 0 ? bits : 12) / 8;
}

// What reading the first picture takes besides the frames: the 24-bit bitmap it is converted into
// and the decoder's tables of the picture's macroblocks (H.264 keeps motion vectors, reference
// indices and block types of every macroblock beside each picture, some 250 bytes a macroblock).
uint64_t BesidesTheFrames(int64_t w, int64_t h, AVCodecID codec) {
    const uint64_t macroblocks = uint64_t(w + 15) / 16 * (uint64_t(h + 15) / 16);
    const uint64_t tables = codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC ? macroblocks * 256 : macroblocks * 16;
    return detail::BitmapBytes(w, h, ie24RGB) + tables;
}

// What the decoder costs, counted as it asks for frame buffers: each picture it sets up is
// checked against the work its packets pay for and the memory the process may hold (the frames
// it holds beside the bitmap still to come) before the picture is allocated.
struct TDecoderCost {
    uint64_t held = 0;
    detail::TVideoWork* work = nullptr;
    std::string refusal;
};

struct THeldBuffer {
    TDecoderCost* memory;
    AVBufferRef* pooled;
    uint64_t bytes;
};

void ReleaseHeldBuffer(void* opaque, uint8_t*) {
    auto* held = static_cast<THeldBuffer*>(opaque);
    held->memory->held -= held->bytes;
    av_buffer_unref(&held->pooled);
    delete held;
}

// A picture of w x h set up while no frame has come out: refused when its pixels, beside the
// ones set up before, pass what the packets sent so far pay for, or there have been too many.
bool PaidFor(detail::TVideoWork& work, int w, int h) {
    const uint64_t pixels = uint64_t(std::max(w, 0)) * uint64_t(std::max(h, 0));
    if (work.pictures >= MaxPicturesWithoutFrame || work.pixels + pixels > work.packetBytes * MaxWorkPixelsPerByte)
        return false;
    ++work.pictures;
    work.pixels += pixels;
    return true;
}

int CheckedFrameBuffer(AVCodecContext* codec, AVFrame* frame, int flags) {
    auto* memory = static_cast<TDecoderCost*>(codec->opaque);
    if (codec->codec_type != AVMEDIA_TYPE_VIDEO) return avcodec_default_get_buffer2(codec, frame, flags);
    if (!PaidFor(*memory->work, frame->width, frame->height)) {
        const detail::TVideoWork& work = *memory->work;
        memory->refusal = "video: no frame could be decoded (" + std::to_string(work.pictures) + " pictures of " +
                          std::to_string(frame->width) + " x " + std::to_string(frame->height) + " from " +
                          std::to_string(work.packetBytes) + " bytes without one to show)";
        return AVERROR_INVALIDDATA;
    }
    try {
        detail::CheckImageMemory(frame->width, frame->height,
                                 memory->held + FrameBytes(frame->width, frame->height, frame->format) +
                                     BesidesTheFrames(frame->width, frame->height, codec->codec_id),
                                 "video");
    } catch (const EIEException& e) {
        memory->refusal = e.Message();
        return AVERROR(ENOMEM);
    }
    const int rc = avcodec_default_get_buffer2(codec, frame, flags);
    if (rc < 0) return rc;
    // Each plane's pooled buffer is wrapped, so that its bytes count until the decoder lets go.
    for (AVBufferRef*& buf : frame->buf) {
        if (!buf) continue;
        auto* held = new (std::nothrow) THeldBuffer{memory, buf, buf->size};
        AVBufferRef* wrapped = held ? av_buffer_create(buf->data, buf->size, ReleaseHeldBuffer, held, 0) : nullptr;
        if (!wrapped) {
            delete held;
            av_frame_unref(frame);
            return AVERROR(ENOMEM);
        }
        buf = wrapped;
        memory->held += held->bytes;
    }
    return 0;
}

struct TAv {
    TDecoderCost cost; // outlives the decoder, whose frames report to it
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* sws = nullptr;
    std::vector<AVPacket*> readAhead;
    ~TAv() {
        for (AVPacket*& p : readAhead) av_packet_free(&p);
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

// A picture of w x h from `bytes` of its stream's data: refused when the data cannot describe it.
void CheckFilledByData(int64_t w, int64_t h, uint64_t bytes) {
    detail::CheckImageSize(w, h, "video");
    if (uint64_t(w) * uint64_t(h) > bytes * MaxVideoPixelsPerByte)
        Fail("video frame size (" + std::to_string(w) + " x " + std::to_string(h) + ") larger than its data can fill");
}

// The picture size the stream's own headers give (an H.264 parameter set, an MPEG sequence header),
// as the codec's parser reads them without decoding: {0, 0} where it tells none. The container's
// figure may differ from it, and the decoder sets up pictures of this one.
std::pair<int, int> HeaderPictureSize(const AVCodecParameters* par, const std::vector<AVPacket*>& packets) {
    AVCodecParserContext* parser = av_parser_init(par->codec_id);
    AVCodecContext* scratch = parser ? avcodec_alloc_context3(nullptr) : nullptr;
    std::pair<int, int> size{0, 0};
    if (scratch && avcodec_parameters_to_context(scratch, par) >= 0) {
        parser->flags |= PARSER_FLAG_COMPLETE_FRAMES; // each packet holds whole frames
        for (size_t i = 0; i < packets.size() && size.first <= 0; ++i) {
            uint8_t* out = nullptr;
            int outSize = 0;
            av_parser_parse2(parser, scratch, &out, &outSize, packets[i]->data, packets[i]->size, AV_NOPTS_VALUE,
                             AV_NOPTS_VALUE, 0);
            const int w = std::max(parser->width, parser->coded_width), h = std::max(parser->height, parser->coded_height);
            if (w > 0 && h > 0) size = {w, h};
        }
    }
    avcodec_free_context(&scratch);
    if (parser) av_parser_close(parser);
    return size;
}

} // namespace

std::unique_ptr<TIEBitmap> ReadVideoFrame(const uint8_t* data, size_t size) {
    detail::TVideoWork work;
    return detail::ReadVideoFrame(data, size, work);
}

std::unique_ptr<TIEBitmap> detail::ReadVideoFrame(const uint8_t* data, size_t size, TVideoWork& work) {
    SilenceLog();
    TInput in{data, size};
    TAv av;
    work = {};
    av.cost.work = &work;
    constexpr int BufferSize = 1 << 16;
    auto* buffer = static_cast<uint8_t*>(av_malloc(BufferSize));
    if (!buffer) detail::FailShortOfMemory();
    av.io = avio_alloc_context(buffer, BufferSize, 0, &in, ReadPacket, nullptr, SeekInput);
    if (!av.io) {
        av_free(buffer);
        detail::FailShortOfMemory();
    }
    av.format = avformat_alloc_context();
    if (!av.format) detail::FailShortOfMemory();
    av.format->pb = av.io;
    av.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    av.format->probesize = ProbeBytes;
    av.format->max_analyze_duration = 5 * AV_TIME_BASE;
    av.format->io_open = RefuseNestedOpen;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", VideoContainers, 0);
    // The file comes through the reader's own callbacks: no protocol is needed, so none may open.
    av_dict_set(&options, "protocol_whitelist", "", 0);
    int rc = avformat_open_input(&av.format, nullptr, nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) FailAv("not a video file", rc); // on failure the context was freed

    // Every declared picture is checked before anything decodes (nothing here decodes a stream to
    // learn about it), against the whole file as its data.
    for (unsigned i = 0; i < av.format->nb_streams; ++i) {
        const AVCodecParameters* par = av.format->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && par->width > 0 && par->height > 0)
            CheckFilledByData(par->width, par->height, size);
    }
    // Only the first video stream that can be decoded is read; every other stream, also one that
    // appears later (MPEG streams are found as their packets come), is skipped by the demuxer.
    int stream = -1;
    const AVCodec* decoder = nullptr;
    unsigned streamsSeen = 0;
    auto chooseStream = [&] {
        for (; streamsSeen < av.format->nb_streams; ++streamsSeen) {
            AVStream* st = av.format->streams[streamsSeen];
            if (stream < 0 && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                decoder = avcodec_find_decoder(st->codecpar->codec_id);
                if (decoder) {
                    stream = int(streamsSeen);
                    continue;
                }
            }
            st->discard = AVDISCARD_ALL;
        }
    };
    chooseStream();
    av.packet = av_packet_alloc();
    av.frame = av_frame_alloc();
    if (!av.packet || !av.frame) detail::FailShortOfMemory();

    // The stream's packets are read ahead until their bytes would let the data bound pass any
    // picture: the first picture must come from them, so they bound its size.
    constexpr uint64_t BoundlessBytes = uint64_t(TIEBitmap::MaxPixels) / MaxVideoPixelsPerByte;
    uint64_t streamBytes = 0;
    int packets = 0;
    bool ended = false;
    while (packets < MaxPackets && streamBytes < BoundlessBytes) {
        rc = av_read_frame(av.format, av.packet);
        if (rc < 0) {
            ended = true;
            break;
        }
        ++packets;
        chooseStream();
        if (av.packet->stream_index != stream || stream < 0) {
            av_packet_unref(av.packet);
            continue;
        }
        streamBytes += uint64_t(av.packet->size);
        AVPacket* kept = av_packet_alloc();
        if (!kept) detail::FailShortOfMemory();
        av_packet_move_ref(kept, av.packet);
        av.readAhead.push_back(kept);
    }
    if (stream < 0) Fail("video: no video stream that can be decoded");
    const AVCodecParameters* par = av.format->streams[stream]->codecpar;
    // Parsing the packets may have told the codec more exactly (MPEG-1 from MPEG-2).
    decoder = avcodec_find_decoder(par->codec_id);
    if (!decoder) Fail("video: no video stream that can be decoded");
    // The decoder refuses larger pictures itself, before it sets up anything of their size: what
    // the data can fill, what a bitmap may hold (and the decoder's option can say), and what a
    // 24-bit bitmap alone could be given.
    const uint64_t maxPixels =
        std::min({streamBytes * MaxVideoPixelsPerByte, uint64_t(TIEBitmap::MaxPixels), uint64_t(INT_MAX),
                  uint64_t(std::max<int64_t>(IEPictureMemory(), 0)) / 3});
    // The picture the container declares and the one the stream's headers declare must both be
    // filled by the stream's data and fit in memory before the decoder sets anything up.
    int64_t declaredPixels = 0;
    for (const auto& [w, h] : {std::pair<int, int>{par->width, par->height}, HeaderPictureSize(par, av.readAhead)}) {
        if (w <= 0 || h <= 0) continue;
        CheckFilledByData(w, h, streamBytes);
        detail::CheckImageMemory(w, h, FrameBytes(w, h, par->format) + BesidesTheFrames(w, h, par->codec_id), "video");
        declaredPixels = std::max(declaredPixels, int64_t(w) * h);
    }
    av.codec = avcodec_alloc_context3(decoder);
    if (!av.codec) detail::FailShortOfMemory();
    rc = avcodec_parameters_to_context(av.codec, par);
    if (rc < 0) FailAv("invalid stream parameters", rc);
    av.codec->thread_count = 1; // frame threads would each hold a picture
    av.codec->max_pixels = int64_t(maxPixels);
    av.codec->opaque = &av.cost;
    av.codec->get_buffer2 = CheckedFrameBuffer;
    rc = avcodec_open2(av.codec, decoder, nullptr);
    if (rc < 0) FailAv("cannot open the decoder", rc);

    // The pictures set up before a frame comes out are paid by the packets sent (CheckedFrameBuffer);
    // the load's time is checked once a packet as well.
    detail::TWorkBudget budget("video", declaredPixels);
    const auto send = [&](AVPacket* p) {
        work.packetBytes += uint64_t(p->size);
        avcodec_send_packet(av.codec, p);
    };
    bool got = false, draining = false;
    size_t nextReadAhead = 0;
    while (!got) {
        budget.Check();
        if (!draining) {
            if (nextReadAhead < av.readAhead.size()) {
                AVPacket* p = av.readAhead[nextReadAhead++];
                send(p);
                av_packet_free(&p);
                av.readAhead[nextReadAhead - 1] = nullptr;
            } else if (!ended && packets < MaxPackets && av_read_frame(av.format, av.packet) >= 0) {
                ++packets;
                chooseStream();
                if (av.packet->stream_index == stream) send(av.packet);
                av_packet_unref(av.packet);
            } else {
                draining = true;
                avcodec_send_packet(av.codec, nullptr); // flush: frames held back come out
            }
        }
        if (!av.cost.refusal.empty()) Fail(av.cost.refusal);
        rc = avcodec_receive_frame(av.codec, av.frame);
        if (!av.cost.refusal.empty()) Fail(av.cost.refusal);
        if (rc == 0) got = true;
        else if (draining || rc != AVERROR(EAGAIN)) break;
    }
    if (!got) Fail("video: no frame could be decoded");
    const int w = av.frame->width, h = av.frame->height;
    CheckFilledByData(w, h, streamBytes);
    detail::CheckImageMemory(w, h, av.cost.held + BesidesTheFrames(w, h, av.codec->codec_id), "video");
    if (av.frame->format < 0) Fail("video: unknown pixel format");
    av.sws = sws_getContext(w, h, static_cast<AVPixelFormat>(av.frame->format), w, h, AV_PIX_FMT_BGR24,
                            SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (!av.sws) Fail("video: unsupported pixel format");
    auto bmp = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    uint8_t* dst[4] = {bmp->ScanLine(0), nullptr, nullptr, nullptr};
    int dstStride[4] = {bmp->RowLen(), 0, 0, 0};
    if (sws_scale(av.sws, av.frame->data, av.frame->linesize, 0, h, dst, dstStride) != h)
        Fail("video: cannot convert the frame");
    return bmp;
}

} // namespace pictor::io

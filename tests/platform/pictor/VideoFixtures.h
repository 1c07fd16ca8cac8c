// Short clips made by FFmpeg's own encoders and muxers, for the video reader's tests and fuzz
// seeds. Empty on failure.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/pictor/IEBitmap.h"

namespace videofixture {

using pictor::TIEBitmap;

// Encodes the frames at a fine quantiser (2) into a file of the muxer's format.
inline std::vector<uint8_t> EncodeClip(const std::string& path, const char* muxer, AVCodecID id,
                                const std::vector<const TIEBitmap*>& frames) {
    av_log_set_level(AV_LOG_QUIET);
    const int w = frames[0]->Width(), h = frames[0]->Height();
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, muxer, path.c_str()) < 0) return {};
    const AVCodec* enc = avcodec_find_encoder(id);
    if (!enc) {
        avformat_free_context(oc);
        return {};
    }
    AVStream* st = avformat_new_stream(oc, nullptr);
    AVCodecContext* c = avcodec_alloc_context3(enc);
    c->width = w;
    c->height = h;
    c->time_base = AVRational{1, 25};
    c->framerate = AVRational{25, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->gop_size = 12;
    c->max_b_frames = 0;
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * 2;
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    bool ok = avcodec_open2(c, enc, nullptr) >= 0;
    avcodec_parameters_from_context(st->codecpar, c);
    st->time_base = c->time_base;
    ok = ok && avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
    ok = ok && avformat_write_header(oc, nullptr) >= 0;
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_BGR24, w, h, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    AVPacket* pkt = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(c, pkt) == 0) {
            av_packet_rescale_ts(pkt, c->time_base, st->time_base);
            pkt->stream_index = st->index;
            av_interleaved_write_frame(oc, pkt);
        }
    };
    for (size_t i = 0; ok && i < frames.size(); ++i) {
        AVFrame* f = av_frame_alloc();
        f->format = AV_PIX_FMT_YUV420P;
        f->width = w;
        f->height = h;
        av_frame_get_buffer(f, 0);
        const uint8_t* src[1] = {frames[i]->ScanLine(0)};
        const int stride[1] = {frames[i]->RowLen()};
        sws_scale(sws, src, stride, 0, h, f->data, f->linesize);
        f->pts = static_cast<int64_t>(i);
        ok = avcodec_send_frame(c, f) >= 0;
        drain();
        av_frame_free(&f);
    }
    if (ok) {
        avcodec_send_frame(c, nullptr);
        drain();
        av_write_trailer(oc);
    }
    if (oc->pb) avio_closep(&oc->pb);
    av_packet_free(&pkt);
    sws_freeContext(sws);
    avcodec_free_context(&c);
    avformat_free_context(oc);
    if (!ok) return {};
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace videofixture

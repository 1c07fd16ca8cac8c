// Short clips made by FFmpeg's own encoders and muxers, and flat H.264 pictures written bit by bit
// and muxed by FFmpeg, for the video reader's tests and fuzz seeds. Empty on failure.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/pictor/IEBitmap.h"

namespace videofixture {

using pictor::TIEBitmap;

// Sends `count` frames (frameAt(i) gives the i-th, 24-bit, of the open encoder's size) to the
// encoder as 4:2:0 and hands each packet it gives back to put, the last ones after a flush: false
// when the encoder refused. Frames made one at a time need not all be held.
template <typename FrameAt, typename Put>
bool EncodeFramesOf(AVCodecContext* c, size_t count, FrameAt frameAt, Put put) {
    const int w = c->width, h = c->height;
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_BGR24, w, h, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    // A full-range encoder (Motion JPEG) is handed full-range samples, the others studio range.
    if (sws && c->color_range == AVCOL_RANGE_JPEG) {
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
        sws_setColorspaceDetails(sws, coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
    }
    AVPacket* pkt = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(c, pkt) == 0) {
            put(pkt);
            av_packet_unref(pkt);
        }
    };
    bool ok = sws && pkt;
    for (size_t i = 0; ok && i < count; ++i) {
        AVFrame* f = av_frame_alloc();
        f->format = AV_PIX_FMT_YUV420P;
        f->width = w;
        f->height = h;
        av_frame_get_buffer(f, 0);
        const TIEBitmap& frame = frameAt(i);
        const uint8_t* src[1] = {frame.ScanLine(0)};
        const int stride[1] = {frame.RowLen()};
        sws_scale(sws, src, stride, 0, h, f->data, f->linesize);
        f->pts = static_cast<int64_t>(i);
        ok = avcodec_send_frame(c, f) >= 0;
        drain();
        av_frame_free(&f);
    }
    if (ok) {
        avcodec_send_frame(c, nullptr);
        drain();
    }
    av_packet_free(&pkt);
    sws_freeContext(sws);
    return ok;
}

template <typename Put>
bool EncodeFrames(AVCodecContext* c, const std::vector<const TIEBitmap*>& frames, Put put) {
    return EncodeFramesOf(c, frames.size(), [&](size_t i) -> const TIEBitmap& { return *frames[i]; }, put);
}

// An encoder's context for frames of width x height, 25 a second, 4:2:0.
inline AVCodecContext* NewEncoder(const AVCodec* enc, int width, int height) {
    AVCodecContext* c = avcodec_alloc_context3(enc);
    c->width = width;
    c->height = height;
    c->time_base = AVRational{1, 25};
    c->framerate = AVRational{25, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // Motion JPEG is coded in full range: FFmpeg's encoder refuses to open otherwise.
    if (enc->id == AV_CODEC_ID_MJPEG) c->color_range = AVCOL_RANGE_JPEG;
    return c;
}

// Encodes the frames at a fine quantiser (2) into a file of the muxer's format.
inline std::vector<uint8_t> EncodeClip(const std::string& path, const char* muxer, AVCodecID id,
                                const std::vector<const TIEBitmap*>& frames) {
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, muxer, path.c_str()) < 0) return {};
    const AVCodec* enc = avcodec_find_encoder(id);
    if (!enc) {
        avformat_free_context(oc);
        return {};
    }
    AVStream* st = avformat_new_stream(oc, nullptr);
    AVCodecContext* c = NewEncoder(enc, frames[0]->Width(), frames[0]->Height());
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
    ok = ok && EncodeFrames(c, frames, [&](AVPacket* pkt) {
             av_packet_rescale_ts(pkt, c->time_base, st->time_base);
             pkt->stream_index = st->index;
             av_interleaved_write_frame(oc, pkt);
         });
    if (ok) av_write_trailer(oc);
    if (oc->pb) avio_closep(&oc->pb);
    avcodec_free_context(&c);
    avformat_free_context(oc);
    if (!ok) return {};
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bits of an H.264 syntax structure, most significant first.
struct TH264Bits {
    std::vector<uint8_t> bytes;
    int used = 8;
    void Put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            bytes.back() |= uint8_t(((value >> i) & 1) << (7 - used++));
        }
    }
    void Ue(uint32_t v) { // Exp-Golomb: (bits of v+1) - 1 zeros, then v+1
        int n = 0;
        while ((uint64_t(v) + 1) >> (n + 1)) ++n;
        Put(0, n);
        Put(v + 1, n + 1);
    }
    void Trailing() {
        Put(1, 1);
        used = 8;
    }
};

// Appends a NAL unit: start code, header byte, payload with emulation prevention.
inline void PutH264Nal(std::vector<uint8_t>& out, uint8_t header, const std::vector<uint8_t>& payload) {
    out.insert(out.end(), {0, 0, 0, 1, header});
    int zeros = 0;
    for (uint8_t b : payload) {
        if (zeros == 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
}

// The SPS and PPS of a baseline CAVLC stream of width x height (multiples of 16): frame numbers of
// 4 bits, picture order = decoding order, one reference frame, deblocking control present.
inline std::vector<uint8_t> H264ParameterSets(int width, int height) {
    std::vector<uint8_t> out;
    TH264Bits sps;
    sps.Put(66, 8); // baseline
    sps.Put(0, 8);
    sps.Put(52, 8); // level
    sps.Ue(0);      // seq_parameter_set_id
    sps.Ue(0);      // log2_max_frame_num - 4
    sps.Ue(2);      // picture order = decoding order
    sps.Ue(1);      // reference frames
    sps.Put(0, 1);  // no gaps in frame_num
    sps.Ue(uint32_t(width / 16 - 1));
    sps.Ue(uint32_t(height / 16 - 1));
    sps.Put(1, 1); // frames only
    sps.Put(1, 1); // direct 8x8 inference
    sps.Put(0, 1); // no cropping
    sps.Put(0, 1); // no VUI
    sps.Trailing();
    PutH264Nal(out, 0x67, sps.bytes);
    TH264Bits pps;
    pps.Ue(0);     // pic_parameter_set_id
    pps.Ue(0);     // seq_parameter_set_id
    pps.Put(0, 1); // CAVLC
    pps.Put(0, 1);
    pps.Ue(0);     // one slice group
    pps.Ue(0);
    pps.Ue(0);
    pps.Put(0, 3); // no weighted prediction
    pps.Ue(0);     // pic_init_qp - 26 (se 0)
    pps.Ue(0);     // pic_init_qs - 26
    pps.Ue(0);     // chroma_qp_index_offset
    pps.Put(1, 1); // deblocking control present
    pps.Put(0, 2);
    pps.Trailing();
    PutH264Nal(out, 0x68, pps.bytes);
    return out;
}

// An H.264 stream (Annex B: start codes, SPS, PPS, one IDR slice) of a flat grey picture of
// width x height (multiples of 16): baseline CAVLC, every macroblock intra 16x16 with DC
// prediction and no coefficients, one byte each, so any size costs little to write. With
// maxSliceBytes the slice's macroblocks stop after that many bytes (a picture its data cannot fill,
// which the decoder conceals).
inline std::vector<uint8_t> FlatH264(int width, int height, size_t maxSliceBytes = SIZE_MAX) {
    std::vector<uint8_t> out = H264ParameterSets(width, height);
    TH264Bits slice;
    slice.Ue(0);    // first_mb_in_slice
    slice.Ue(7);    // I slice, all of the picture
    slice.Ue(0);    // pic_parameter_set_id
    slice.Put(0, 4); // frame_num
    slice.Ue(0);    // idr_pic_id
    slice.Put(0, 2); // dec_ref_pic_marking of an IDR picture
    slice.Ue(0);    // slice_qp_delta (se 0)
    slice.Ue(1);    // no deblocking
    const size_t macroblocks = size_t(width / 16) * size_t(height / 16);
    // mb_type 3 (intra 16x16, DC, no coded blocks) "00100", chroma DC "1", qp delta 0 "1", no DC
    // coefficients "1".
    for (size_t i = 0; i < macroblocks && slice.bytes.size() < maxSliceBytes; ++i) slice.Put(0x27, 8);
    slice.Trailing();
    PutH264Nal(out, 0x65, slice.bytes);
    return out;
}

// The packets of a stream of width x height whose key frame was cut out: `count` P-frames that skip
// every macroblock, so each is decoded at full size against a reference that never came and none
// is shown. The first packet carries the parameter sets; with padding, each packet ends in a filler
// NAL unit of that many bytes.
inline std::vector<std::vector<uint8_t>> SkippedH264(int width, int height, size_t count, size_t padding = 0) {
    std::vector<std::vector<uint8_t>> packets;
    const uint32_t macroblocks = uint32_t(width / 16) * uint32_t(height / 16);
    for (size_t i = 0; i < count; ++i) {
        std::vector<uint8_t> packet = i == 0 ? H264ParameterSets(width, height) : std::vector<uint8_t>();
        TH264Bits slice;
        slice.Ue(0);                      // first_mb_in_slice
        slice.Ue(5);                      // P slice, all of the picture
        slice.Ue(0);                      // pic_parameter_set_id
        slice.Put(uint32_t(i + 1) & 15, 4); // frame_num, as if after a key frame
        slice.Put(0, 1);                  // num_ref_idx_active_override_flag
        slice.Put(0, 1);                  // ref_pic_list_modification_flag_l0
        slice.Put(0, 1);                  // adaptive_ref_pic_marking_mode_flag
        slice.Ue(0);                      // slice_qp_delta (se 0)
        slice.Ue(1);                      // no deblocking
        slice.Ue(macroblocks);            // mb_skip_run: every macroblock
        slice.Trailing();
        PutH264Nal(packet, 0x41, slice.bytes);
        if (padding) {
            std::vector<uint8_t> filler(padding, 0xFF);
            filler.push_back(0x80); // trailing bits
            PutH264Nal(packet, 0x0C, filler);
        }
        packets.push_back(std::move(packet));
    }
    return packets;
}

// The packets of `count` frames of width x height (frameAt(i) gives the i-th, 24-bit) encoded by
// libavcodec's encoder of that name with its options ("key=value:key=value", e.g. a preset,
// B-frames, a key-frame interval), on `threads` threads (1: the same bits on every machine); Annex
// B with the parameter sets in key frames. Empty when libavcodec has no such encoder.
template <typename FrameAt>
std::vector<std::vector<uint8_t>> EncoderPackets(const char* encoder, int width, int height, size_t count, FrameAt frameAt,
                                                 const char* options, int threads = 1) {
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* enc = avcodec_find_encoder_by_name(encoder);
    if (!enc || count == 0) return {};
    AVCodecContext* c = NewEncoder(enc, width, height);
    c->thread_count = threads;
    AVDictionary* opts = nullptr;
    av_dict_parse_string(&opts, options, "=", ":", 0);
    std::vector<std::vector<uint8_t>> packets;
    bool ok = avcodec_open2(c, enc, &opts) >= 0;
    av_dict_free(&opts);
    ok = ok && EncodeFramesOf(c, count, frameAt, [&](AVPacket* pkt) { packets.emplace_back(pkt->data, pkt->data + pkt->size); });
    avcodec_free_context(&c);
    if (!ok) return {};
    return packets;
}

// The packets of a clip of the frames encoded by x264 (see EncoderPackets).
inline std::vector<std::vector<uint8_t>> X264Packets(const std::vector<const TIEBitmap*>& frames, const char* options) {
    if (frames.empty()) return {};
    return EncoderPackets("libx264", frames[0]->Width(), frames[0]->Height(), frames.size(),
                          [&](size_t i) -> const TIEBitmap& { return *frames[i]; }, options);
}

// The NAL units of an Annex B packet whose type (the header's low five bits) keep accepts, in order.
template <typename Keep>
std::vector<uint8_t> H264NalsWhere(const std::vector<uint8_t>& packet, Keep keep) {
    std::vector<size_t> starts; // the first byte after each start code
    for (size_t i = 0; i + 3 <= packet.size(); ++i)
        if (packet[i] == 0 && packet[i + 1] == 0 && packet[i + 2] == 1) starts.push_back(i + 3);
    std::vector<uint8_t> out;
    for (size_t n = 0; n < starts.size(); ++n) {
        size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : packet.size();
        while (end > starts[n] && packet[end - 1] == 0) --end; // a four-byte start code's zero
        if (end > starts[n] && keep(packet[starts[n]] & 0x1F)) {
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), packet.begin() + ptrdiff_t(starts[n]), packet.begin() + ptrdiff_t(end));
        }
    }
    return out;
}

// An encoder's H.264 packets with the key frame's slices cut out of the first, its parameter sets
// kept, as a stream cut just after its key frame.
inline std::vector<std::vector<uint8_t>> WithoutTheKeyFrame(std::vector<std::vector<uint8_t>> packets) {
    const std::vector<uint8_t> parameterSets = H264NalsWhere(packets[0], [](int type) { return type == 7 || type == 8; });
    packets.erase(packets.begin());
    packets[0].insert(packets[0].begin(), parameterSets.begin(), parameterSets.end());
    return packets;
}

// A stream of the muxer's file: its codec, declared size and packets (each one frame, the first a
// key frame).
struct TStream {
    AVCodecID codec;
    int width, height;
    std::vector<std::vector<uint8_t>> packets;
};

// Writes the streams' packets, interleaved, into a file of the muxer's format at path.
inline std::vector<uint8_t> MuxPackets(const std::string& path, const char* muxer, const std::vector<TStream>& streams) {
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, muxer, path.c_str()) < 0) return {};
    for (const TStream& s : streams) {
        AVStream* st = avformat_new_stream(oc, nullptr);
        st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        st->codecpar->codec_id = s.codec;
        st->codecpar->width = s.width;
        st->codecpar->height = s.height;
        st->codecpar->format = AV_PIX_FMT_YUV420P;
        st->time_base = AVRational{1, 25};
        st->avg_frame_rate = AVRational{25, 1};
    }
    bool ok = avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
    ok = ok && avformat_write_header(oc, nullptr) >= 0;
    AVPacket* pkt = av_packet_alloc();
    for (size_t frame = 0; ok; ++frame) {
        bool any = false;
        for (size_t i = 0; ok && i < streams.size(); ++i) {
            if (frame >= streams[i].packets.size()) continue;
            any = true;
            const std::vector<uint8_t>& data = streams[i].packets[frame];
            ok = av_new_packet(pkt, int(data.size())) >= 0;
            if (!ok) break;
            std::copy(data.begin(), data.end(), pkt->data);
            pkt->stream_index = int(i);
            pkt->pts = pkt->dts = av_rescale_q(int64_t(frame), AVRational{1, 25}, oc->streams[i]->time_base);
            pkt->duration = av_rescale_q(1, AVRational{1, 25}, oc->streams[i]->time_base);
            if (frame == 0) pkt->flags |= AV_PKT_FLAG_KEY;
            ok = av_interleaved_write_frame(oc, pkt) >= 0;
        }
        if (!any) break;
    }
    ok = ok && av_write_trailer(oc) >= 0;
    if (oc->pb) avio_closep(&oc->pb);
    av_packet_free(&pkt);
    avformat_free_context(oc);
    if (!ok) return {};
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An AVI of `count` H.264 streams of one flat width x height picture each (see FlatH264).
inline std::vector<uint8_t> FlatH264Avi(const std::string& path, int count, int width, int height,
                                        size_t maxSliceBytes = SIZE_MAX) {
    const std::vector<uint8_t> picture = FlatH264(width, height, maxSliceBytes);
    return MuxPackets(path, "avi", std::vector<TStream>(size_t(count), TStream{AV_CODEC_ID_H264, width, height, {picture}}));
}

} // namespace videofixture

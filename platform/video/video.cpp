/*
 * Plays video frame by frame behind one decoder interface, with one decoder that refuses to open,
 * one that paints computed colours and one that reads files through FFmpeg and queues their sound.
 * For each frame a caller can ask Wait whether it is still too early, let DoFrame fill the picture
 * in memory, take it with CopyToBuffer and step on with NextFrame. Frames count from 1, and a
 * current frame one past the frame count marks the end. Clock turns frame numbers into due times.
 * WriteTestVideo encodes the synthetic decoder's colours into an AVI file.
 */
#include "platform/video/video.h"

#include "platform/error/error.h"
#include "platform/sound/sound.h"
#include "platform/system/system.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace plat::video {
namespace {

// ---- frame time and copying, shared by the decoders ----------------------------------

class Clock {
public:
    // Stores the moment frame 1 would have been due, so that the given frame is due right now.
    // With frame 11 at 25 fps, start lies 10 * 40000 microseconds in the past, and frame 12 falls
    // due 40000 microseconds from now. A pause in force is dropped.
    void Restart(int frame, double fps) {
        frameMicros = fps > 0 ? 1e6 / fps : 40000.0;
        start = static_cast<double>(ElapsedMicroseconds()) - (frame - 1) * frameMicros;
        pausedAt = -1;
    }
    // While paused, every frame counts as early, so a caller that waits on this stays on its
    // picture.
    bool Early(int frame) const {
        if (pausedAt >= 0) return true;
        return static_cast<double>(ElapsedMicroseconds()) < start + (frame - 1) * frameMicros;
    }
    void Pause(bool on) {
        const double now = static_cast<double>(ElapsedMicroseconds());
        // A second Pause(true) must not move the recorded moment, or the time between the two
        // calls would be missing from the shift on resuming.
        if (on && pausedAt < 0) pausedAt = now;
        if (!on && pausedAt >= 0) {
            // Moving the origin by the length of the pause keeps the frames from all falling due
            // at once afterwards.
            start += now - pausedAt;
            pausedAt = -1;
        }
    }

private:
    double frameMicros = 40000.0;
    double start = 0;
    // Negative while the clock runs, else the time at which the pause began.
    double pausedAt = -1;
};

// Copies a frame of bytes blue, green, red, unused into the buffer's layout.
void CopyBgra(const std::vector<uint8_t>& src, int w, int h, void* dest, int pitch, int height, int x, int y,
              int type) {
    // Bytes per pixel of the target; an unknown surface type leaves the buffer untouched.
    int bpp = 0;
    switch (type) {
        case kSurface24:
        case kSurface24R: bpp = 3; break;
        case kSurface32:
        case kSurface32R: bpp = 4; break;
        case kSurface555:
        case kSurface565: bpp = 2; break;
        default: return;
    }
    // A negative position is refused, not clipped. The size check also covers a decoder whose
    // picture has not been allocated yet.
    if (!dest || pitch <= 0 || height <= 0 || x < 0 || y < 0 || src.size() < static_cast<size_t>(w) * h * 4) return;
    // Clips at the right and bottom edges: a pitch of 640 bytes at 2 bytes per pixel holds 320
    // pixels, so x = 300 leaves 20 columns. A position beyond the edge makes the count zero or
    // negative, and the loops then do nothing.
    const int maxW = pitch / bpp - x;
    const int cw = std::min(w, maxW);
    const int ch = std::min(h, height - y);
    for (int row = 0; row < ch; ++row) {
        const uint8_t* s = src.data() + static_cast<size_t>(row) * w * 4;
        uint8_t* d = static_cast<uint8_t*>(dest) + static_cast<size_t>(row + y) * pitch + static_cast<size_t>(x) * bpp;
        for (int col = 0; col < cw; ++col, s += 4, d += bpp) {
            const uint8_t b = s[0], g = s[1], r = s[2];
            switch (type) {
                case kSurface24: d[0] = b, d[1] = g, d[2] = r; break;
                case kSurface24R: d[0] = r, d[1] = g, d[2] = b; break;
                case kSurface32: d[0] = b, d[1] = g, d[2] = r, d[3] = 0xFF; break;
                case kSurface32R: d[0] = r, d[1] = g, d[2] = b, d[3] = 0xFF; break;
                case kSurface555: {
                    // Keeps the top five bits of each channel: red 200, green 100, blue 50 become
                    // 25, 12, 6, packed as 0x6586. memcpy is used because an odd pitch or buffer
                    // address can leave d unaligned for a 16-bit write.
                    const uint16_t v = static_cast<uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
                    std::memcpy(d, &v, 2);
                    break;
                }
                // Only kSurface565 gets here, as the first switch has returned for unknown types.
                // Green keeps six bits: 200, 100, 50 become 25, 25, 6, packed as 0xCB26.
                default: {
                    const uint16_t v = static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
                    std::memcpy(d, &v, 2);
                    break;
                }
            }
        }
    }
}

// ---- null ------------------------------------------------------------------------

class NullDecoder : public Decoder {
public:
    // Fails for every path, with a reason in the last error. The other methods report an empty
    // video, and Wait returns false, so a loop waiting on it ends at once.
    bool Open(const std::string&) override {
        SetLastError("no video decoder");
        return false;
    }
    void Close() override {}
    int Width() const override { return 0; }
    int Height() const override { return 0; }
    int FrameCount() const override { return 0; }
    int CurrentFrame() const override { return 0; }
    void Goto(int) override {}
    void DoFrame() override {}
    void NextFrame() override {}
    bool Wait() override { return false; }
    void CopyToBuffer(void*, int, int, int, int, int) override {}
    void Pause(bool) override {}
    void SetVolume(int) override {}
};

// ---- synthetic -------------------------------------------------------------------

class SyntheticDecoder : public Decoder {
public:
    SyntheticDecoder(int w, int h, int frames, double fps) : w(w), h(h), frames(frames), fps(fps) {}
    // The path is ignored; the size and frame count given to the constructor are checked here, not
    // there. The picture starts black until the first DoFrame.
    bool Open(const std::string&) override {
        if (w <= 0 || h <= 0 || frames <= 0) {
            SetLastError("the synthetic video has no frames");
            return false;
        }
        open = true;
        current = 1;
        clock.Restart(1, fps);
        pixels.assign(static_cast<size_t>(w) * h * 4, 0);
        return true;
    }
    void Close() override { open = false; }
    int Width() const override { return open ? w : 0; }
    int Height() const override { return open ? h : 0; }
    int FrameCount() const override { return open ? frames : 0; }
    int CurrentFrame() const override { return open ? current : 0; }
    void Goto(int frame) override {
        current = std::clamp(frame, 1, frames);
        clock.Restart(current, fps);
    }
    void DoFrame() override {
        // Past the end the last picture stays in place.
        if (current > frames) return;
        uint8_t r, g, b;
        SyntheticColor(current, r, g, b);
        for (size_t i = 0; i < pixels.size(); i += 4) pixels[i] = b, pixels[i + 1] = g, pixels[i + 2] = r, pixels[i + 3] = 0;
    }
    // Stops at frames + 1, the end mark: a video of 10 frames stays at 11 however often this is
    // called.
    void NextFrame() override { current = std::min(current + 1, frames + 1); }
    bool Wait() override { return clock.Early(current); }
    void CopyToBuffer(void* dest, int pitch, int height, int x, int y, int type) override {
        CopyBgra(pixels, w, h, dest, pitch, height, x, y, type);
    }
    void Pause(bool paused) override { clock.Pause(paused); }
    void SetVolume(int) override {}

private:
    int w, h, frames;
    double fps;
    bool open = false;
    int current = 0;
    Clock clock;
    std::vector<uint8_t> pixels;
};

// ---- FFmpeg ------------------------------------------------------------------------

// Containers a video file may use; anything else is refused.
constexpr const char* kFormats = "avi,bink,matroska,webm,mov,mp4,m4a,3gp,3g2,mj2";

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

// Two counters drive this decoder: current is the frame to show, decoded the number of frames
// taken from the codec since the start of the file. NextFrame and Goto move current, and DoFrame
// decodes until decoded has caught up. The codec only runs forward, so going back means starting
// again from the beginning.
class FfmpegDecoder : public Decoder {
public:
    ~FfmpegDecoder() override { Close(); }

    bool Open(const std::string& path) override {
        // Releases an earlier video first, so one decoder can open several files in turn; every
        // failure below goes through Fail, which releases what has been built so far.
        Close();
        fmt = avformat_alloc_context();
        if (!fmt) return Fail("out of memory");
        // Both lists must be set before the open, which applies them. They are duplicated with
        // av_strdup because the context owns its option strings and frees them itself.
        fmt->protocol_whitelist = av_strdup("file");
        fmt->format_whitelist = av_strdup(kFormats);
        // The explicit protocol keeps a path with a colon in it, such as "a:b.avi", from being
        // read as a protocol name.
        const std::string url = "file:" + path;
        int rc = avformat_open_input(&fmt, url.c_str(), nullptr, nullptr);
        if (rc < 0) {
            fmt = nullptr;  // freed by the failed open
            return Fail("cannot open: " + AvError(rc));
        }
        if ((rc = avformat_find_stream_info(fmt, nullptr)) < 0) return Fail("no stream information: " + AvError(rc));
        videoIndex = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (videoIndex < 0) return Fail("no video stream");
        AVStream* vs = fmt->streams[videoIndex];
        if (!OpenCodec(vs, video)) return Fail("no decoder for the video stream");
        width = video->width;
        height = video->height;
        if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return Fail("unsupported frame size");
        // The average rate is preferred, then the stream's base rate. 25 fps stands in when
        // neither is usable or the result is outside 0.1 to 1000.
        AVRational rate = vs->avg_frame_rate.num > 0 ? vs->avg_frame_rate : vs->r_frame_rate;
        fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 25.0;
        if (!(fps > 0.1 && fps < 1000.0)) fps = 25.0;
        // Counts from a damaged header may be anything: at most a day of frames.
        const double maxFrames = 86400.0 * fps;
        // nb_frames is 0 when the container does not state it; the count then comes from the
        // duration in microseconds: 12000000 * 25 / 1000000 = 300 frames.
        double count = static_cast<double>(vs->nb_frames);
        if (count <= 0 && fmt->duration > 0) count = static_cast<double>(fmt->duration) * fps / AV_TIME_BASE;
        if (!(count >= 1.0)) return Fail("unknown frame count");
        // The cap also keeps the conversion to int in range: at just under 1000 fps a day has
        // fewer than 86.4 million frames.
        frames = static_cast<int>(std::min(count, maxFrames));
        // The scaler aborts the program on formats it cannot read.
        if (video->pix_fmt == AV_PIX_FMT_NONE || !sws_isSupportedInput(video->pix_fmt))
            return Fail("unsupported pixel format");
        // Source and target have the same size, so this converts only the pixel format.
        scaler = sws_getContext(width, height, video->pix_fmt, width, height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr,
                                nullptr, nullptr);
        if (!scaler) return Fail("unsupported pixel format");
        // Remembered because the codec's format can change in mid-stream, while the scaler is
        // built for this one only.
        scalerFormat = video->pix_fmt;
        pixels.assign(static_cast<size_t>(width) * height * 4, 0);
        // The scaler writes whole aligned blocks: its target has aligned rows
        // and room beyond the last one; the rows are copied into the picture.
        scaledPitch = (width * 4 + 63) & ~63;
        // A width of 100 needs 400 bytes a row, which the pitch rounds up to 448.
        scaled = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(scaledPitch) * (height + 2) + 256));
        if (!scaled) return Fail("out of memory");
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        audioIndex = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, videoIndex, nullptr, 0);
        // Sound is optional: without an open sound device, a usable codec or a working resampler
        // the video still opens and plays silently.
        if (audioIndex >= 0 && sound::IsOpen() && OpenCodec(fmt->streams[audioIndex], audio)) {
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            // Converts whatever the file holds to interleaved 16-bit stereo but keeps the sample
            // rate, so the sound stream is opened at that same rate.
            if (swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_S16, audio->sample_rate, &audio->ch_layout,
                                    audio->sample_fmt, audio->sample_rate, 0, nullptr) < 0 ||
                swr_init(resampler) < 0 || audio->sample_rate < 1000 || audio->sample_rate > 192000) {
                swr_free(&resampler);
                // This sets audio to null, which is what makes DecodeVideoFrame skip sound packets
                // even though audioIndex still names the stream.
                avcodec_free_context(&audio);
            } else {
                stream = sound::OpenStream(2, audio->sample_rate);
                // The volume survives Close, so a value set before Open takes effect here.
                sound::StreamSetGain(stream, static_cast<float>(volume) / 65000.0f);
            }
        } else {
            audioIndex = -1;
        }
        // Nothing is decoded yet; the first DoFrame produces frame 1.
        current = 1;
        decoded = 0;
        clock.Restart(1, fps);
        return true;
    }

    // May run on a closed or half-opened decoder, since the release calls accept null. Most of
    // them also clear the pointer they are given; sws_freeContext does not, so scaler is reset by
    // hand. With width and height at 0, CopyToBuffer copies nothing even though the old picture's
    // memory is kept.
    void Close() override {
        if (stream >= 0) sound::CloseStream(stream);
        stream = -1;
        swr_free(&resampler);
        sws_freeContext(scaler);
        scaler = nullptr;
        av_freep(&scaled);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (fmt) avformat_close_input(&fmt);
        fmt = nullptr;
        frames = width = height = current = decoded = 0;
        ended = false;
    }

    int Width() const override { return width; }
    int Height() const override { return height; }
    int FrameCount() const override { return frames; }
    int CurrentFrame() const override { return current; }

    // Prepares the target without converting it; the next DoFrame does that. From decoded = 50,
    // Goto(80) decodes on to 79, while Goto(20) rewinds and decodes 19 frames. A target equal to
    // decoded rewinds too, because the codec cannot hand out the same frame twice.
    void Goto(int target) override {
        if (!fmt) return;
        target = std::clamp(target, 1, frames);
        if (target <= decoded) {
            // Back to the start and decode forward (short videos only).
            av_seek_frame(fmt, videoIndex, 0, AVSEEK_FLAG_BACKWARD);
            // The codecs still hold frames from the old position, and after the end of the file
            // they would go on reporting the end until flushed.
            avcodec_flush_buffers(video);
            if (audio) avcodec_flush_buffers(audio);
            decoded = 0;
            ended = false;
        }
        // Passing false skips the conversion and leaves the sound of the skipped part unqueued.
        while (decoded < target - 1 && DecodeVideoFrame(false)) {
        }
        current = target;
        // Restarted after the decoding, so the time spent on it does not make the target late.
        clock.Restart(current, fps);
    }

    // Catches up when frames were stepped over: with decoded = 10 and current = 13, frames 11 and
    // 12 are decoded only, and 13 is converted too. A repeated call for the same frame does
    // nothing.
    void DoFrame() override {
        if (!fmt || current > frames) return;
        while (decoded < current && DecodeVideoFrame(decoded + 1 == current)) {
        }
    }

    // If the header promises 100 frames but the stream ends after 90, DoFrame fails on frame 91
    // and sets ended; the next call here then jumps from 91 to 101, the end mark.
    void NextFrame() override {
        current = std::min(current + 1, frames + 1);
        // A stream that ended early ends the video.
        if (ended && decoded < current) current = frames + 1;
    }

    bool Wait() override { return fmt && clock.Early(current); }

    void CopyToBuffer(void* dest, int pitch, int h, int x, int y, int type) override {
        CopyBgra(pixels, width, height, dest, pitch, h, x, y, type);
    }

    // Clock and sound stop and resume together, or they would drift apart by the length of the
    // pause.
    void Pause(bool paused) override {
        clock.Pause(paused);
        if (stream >= 0) sound::StreamPause(stream, paused);
    }

    // Maps 0 to 65000 linearly to a gain of 0 to 1, so 32500 gives 0.5. The value is kept even
    // without a stream, for the next Open.
    void SetVolume(int v) override {
        volume = std::clamp(v, 0, 65000);
        if (stream >= 0) sound::StreamSetGain(stream, static_cast<float>(volume) / 65000.0f);
    }

private:
    // Always returns false, so Open can record the reason, clean up and leave in one statement.
    bool Fail(const std::string& why) {
        SetLastError(why);
        Close();
        return false;
    }

    // On failure ctx is null, which the rest of the class reads as "no such codec"; the early
    // return relies on Close having cleared it before.
    bool OpenCodec(AVStream* st, AVCodecContext*& ctx) {
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec) return false;
        ctx = avcodec_alloc_context3(codec);
        if (!ctx || avcodec_parameters_to_context(ctx, st->codecpar) < 0 || avcodec_open2(ctx, codec, nullptr) < 0) {
            avcodec_free_context(&ctx);
            return false;
        }
        return true;
    }

    // Takes every frame the sound codec has ready. It borrows the frame object used for video,
    // which is free at this point because DecodeVideoFrame calls this only when the video codec
    // has no picture to give.
    void QueueAudio() {
        while (avcodec_receive_frame(audio, frame) == 0) {
            // An upper bound for the output in samples per channel, including what the resampler
            // has held back. The buffer needs twice that for stereo, and only the count really
            // converted is queued.
            const int maxOut = swr_get_out_samples(resampler, frame->nb_samples);
            if (maxOut <= 0) continue;
            std::vector<int16_t> out(static_cast<size_t>(maxOut) * 2);
            uint8_t* outPtr = reinterpret_cast<uint8_t*>(out.data());
            const int got = swr_convert(resampler, &outPtr, maxOut, const_cast<const uint8_t**>(frame->extended_data),
                                        frame->nb_samples);
            if (got > 0 && stream >= 0) sound::StreamQueue(stream, out.data(), static_cast<uint32_t>(got));
        }
    }

    // Decodes the next video frame; `keep` converts it into the picture.
    bool DecodeVideoFrame(bool keep) {
        for (;;) {
            // The codec is asked for a finished frame before it is fed, since one packet may yield
            // none or several. AVERROR(EAGAIN) means it needs more input; any other error, the
            // normal end included, finishes the stream.
            const int rc = avcodec_receive_frame(video, frame);
            if (rc == 0) {
                ++decoded;
                // A frame of another size or pixel format than the stream
                // announced (a damaged stream) is not converted.
                if (keep && frame->width == width && frame->height == height && frame->format == scalerFormat) {
                    // BGRA is a packed format, so only the first of the four planes is used.
                    uint8_t* dst[4] = {scaled, nullptr, nullptr, nullptr};
                    int dstPitch[4] = {scaledPitch, 0, 0, 0};
                    // A conversion that yields fewer rows leaves the previous picture unchanged.
                    if (sws_scale(scaler, frame->data, frame->linesize, 0, height, dst, dstPitch) == height)
                        for (int row = 0; row < height; ++row)
                            std::memcpy(pixels.data() + static_cast<size_t>(row) * width * 4,
                                        scaled + static_cast<size_t>(row) * scaledPitch,
                                        static_cast<size_t>(width) * 4);
                }
                return true;
            }
            if (rc != AVERROR(EAGAIN)) {
                ended = true;
                return false;
            }
            const int read = av_read_frame(fmt, packet);
            if (read < 0) {
                // A null packet makes the codec release the frames it still holds back; the loop
                // goes on to collect them until the codec reports its end. A read error takes the
                // same way out but leaves a message.
                avcodec_send_packet(video, nullptr);  // drain
                if (read != AVERROR_EOF) SetLastError("damaged video: " + AvError(read));
                continue;
            }
            if (packet->stream_index == videoIndex) {
                const int sent = avcodec_send_packet(video, packet);
                // A packet the codec rejects is reported and dropped, and decoding continues with
                // the next one.
                if (sent < 0 && sent != AVERROR(EAGAIN)) {
                    SetLastError("damaged video frame: " + AvError(sent));
                }
            } else if (packet->stream_index == audioIndex && audio && keep) {
                if (avcodec_send_packet(audio, packet) == 0) QueueAudio();
            }
            // Each packet read holds a reference to its data, which must be given back before the
            // next read.
            av_packet_unref(packet);
        }
    }

    AVFormatContext* fmt = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    SwsContext* scaler = nullptr;
    int scalerFormat = AV_PIX_FMT_NONE;
    uint8_t* scaled = nullptr;
    int scaledPitch = 0;
    SwrContext* resampler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int videoIndex = -1;
    int audioIndex = -1;
    int width = 0, height = 0, frames = 0;
    double fps = 25.0;
    // From 1 to frames while playing, frames + 1 at the end, 0 when closed.
    int current = 0;
    int decoded = 0;
    bool ended = false;
    int volume = 65000;
    sound::StreamId stream = -1;
    Clock clock;
    std::vector<uint8_t> pixels;
};

}  // namespace

// Shared by the synthetic decoder and WriteTestVideo, so a frame number stands for the same colour
// in both. Frame 1 gives 37, 244, 200 and frame 2 gives 74, 233, 40. Red wraps modulo 256 but, as
// 37 is odd, does not repeat within 256 frames.
void SyntheticColor(int frame, uint8_t& r, uint8_t& g, uint8_t& b) {
    r = static_cast<uint8_t>((frame * 37) & 0xFF);
    g = static_cast<uint8_t>(255 - ((frame * 11) & 0xFF));
    b = static_cast<uint8_t>(frame & 1 ? 200 : 40);
}

std::unique_ptr<Decoder> CreateNullDecoder() { return std::make_unique<NullDecoder>(); }
// The values are checked only by Open.
std::unique_ptr<Decoder> CreateSyntheticDecoder(int width, int height, int frames, double fps) {
    return std::make_unique<SyntheticDecoder>(width, height, frames, fps);
}
std::unique_ptr<Decoder> CreateFfmpegDecoder() {
    // Damage is reported through the results, not printed by the library.
    av_log_set_level(AV_LOG_QUIET);
    return std::make_unique<FfmpegDecoder>();
}

// ---- writing a test video -------------------------------------------------------------

bool WriteTestVideo(const std::string& path, int width, int height, int frames, int fps, bool withSound) {
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "avi", path.c_str()) < 0 || !out) {
        SetLastError("no AVI muxer");
        return false;
    }
    std::string error;
    bool ok = false;
    AVCodecContext* venc = nullptr;
    AVCodecContext* aenc = nullptr;
    AVFrame* pic = av_frame_alloc();
    AVFrame* snd = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    AVStream* vst = nullptr;
    AVStream* ast = nullptr;
    // Writes out all packets an encoder has ready, which may be none. Times are converted from the
    // encoder's units to the stream's, which the muxer may change when it writes the header. The
    // write takes over the packet's data, leaving pkt empty for the next turn.
    auto drain = [&](AVCodecContext* enc, AVStream* st) {
        while (avcodec_receive_packet(enc, pkt) == 0) {
            av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
            pkt->stream_index = st->index;
            av_interleaved_write_frame(out, pkt);
        }
    };
    // Runs once; each break leaves for the shared cleanup below with the reason in error.
    do {
        const AVCodec* vc = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        if (!vc) { error = "no MPEG-4 encoder"; break; }
        vst = avformat_new_stream(out, nullptr);
        venc = avcodec_alloc_context3(vc);
        venc->width = width;
        venc->height = height;
        // One time unit per frame, so a picture's timestamp is simply its index from 0.
        venc->time_base = AVRational{1, fps};
        venc->framerate = AVRational{fps, 1};
        venc->pix_fmt = AV_PIX_FMT_YUV420P;
        venc->gop_size = 10;
        venc->bit_rate = 2000000;
        // Encodes at a fixed fine quantiser, which keeps the decoded colours close to the computed
        // ones.
        venc->flags |= AV_CODEC_FLAG_QSCALE;
        venc->global_quality = FF_QP2LAMBDA * 2;
        venc->thread_count = 1;
        if (out->oformat->flags & AVFMT_GLOBALHEADER) venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(venc, vc, nullptr) < 0) { error = "cannot open the MPEG-4 encoder"; break; }
        // Has to follow avcodec_open2, which fills in codec data that the stream's header needs.
        avcodec_parameters_from_context(vst->codecpar, venc);
        vst->time_base = venc->time_base;
        if (withSound) {
            const AVCodec* ac = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
            ast = avformat_new_stream(out, nullptr);
            aenc = avcodec_alloc_context3(ac);
            aenc->sample_fmt = AV_SAMPLE_FMT_S16;
            aenc->sample_rate = 22050;
            AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
            av_channel_layout_copy(&aenc->ch_layout, &mono);
            aenc->time_base = AVRational{1, 22050};
            if (avcodec_open2(aenc, ac, nullptr) < 0) { error = "cannot open the PCM encoder"; break; }
            avcodec_parameters_from_context(ast->codecpar, aenc);
            ast->time_base = aenc->time_base;
        }
        if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) { error = "cannot create " + path; break; }
        if (avformat_write_header(out, nullptr) < 0) { error = "cannot write the header"; break; }
        pic->format = AV_PIX_FMT_YUV420P;
        pic->width = width;
        pic->height = height;
        av_frame_get_buffer(pic, 0);
        // Sound per picture, rounded down: 882 samples at 25 fps. fps must be above 0.
        const int samplesPerFrame = 22050 / fps;
        int64_t samplePos = 0;
        for (int i = 1; i <= frames; ++i) {
            uint8_t r, g, b;
            SyntheticColor(i, r, g, b);
            // Converts to limited-range YUV, where luma starts at 16 and chroma is centred on 128.
            // Frame 1 with 37, 244, 200 becomes 168, 139, 40.
            const int yv = static_cast<int>(0.257 * r + 0.504 * g + 0.098 * b + 16);
            const int uv = static_cast<int>(-0.148 * r - 0.291 * g + 0.439 * b + 128);
            const int vv = static_cast<int>(0.439 * r - 0.368 * g - 0.071 * b + 128);
            // The encoder may still refer to the buffer of the previous picture; this gives the
            // frame a copy of its own in that case.
            av_frame_make_writable(pic);
            for (int yy = 0; yy < height; ++yy) std::memset(pic->data[0] + yy * pic->linesize[0], yv, static_cast<size_t>(width));
            // In 4:2:0 the two chroma planes have half the width and half the height of the luma
            // plane.
            for (int yy = 0; yy < height / 2; ++yy) {
                std::memset(pic->data[1] + yy * pic->linesize[1], uv, static_cast<size_t>(width / 2));
                std::memset(pic->data[2] + yy * pic->linesize[2], vv, static_cast<size_t>(width / 2));
            }
            pic->pts = i - 1;
            avcodec_send_frame(venc, pic);
            drain(venc, vst);
            if (aenc) {
                // The fields are set anew on every turn because av_frame_unref below resets them
                // along with the buffer.
                snd->format = AV_SAMPLE_FMT_S16;
                snd->sample_rate = 22050;
                av_channel_layout_copy(&snd->ch_layout, &aenc->ch_layout);
                snd->nb_samples = samplesPerFrame;
                av_frame_get_buffer(snd, 0);
                auto* s = reinterpret_cast<int16_t*>(snd->data[0]);
                // samplePos carries the phase from one block to the next, so the 440 Hz tone runs
                // on without clicks.
                for (int k = 0; k < samplesPerFrame; ++k)
                    s[k] = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(samplePos + k) / 22050.0));
                snd->pts = samplePos;
                samplePos += samplesPerFrame;
                avcodec_send_frame(aenc, snd);
                drain(aenc, ast);
                av_frame_unref(snd);
            }
        }
        // A null frame tells the encoder that no more input follows; the packets it held back must
        // be written before the trailer.
        avcodec_send_frame(venc, nullptr);
        drain(venc, vst);
        if (aenc) {
            avcodec_send_frame(aenc, nullptr);
            drain(aenc, ast);
        }
        ok = av_write_trailer(out) == 0;
        if (!ok) error = "cannot write the trailer";
    } while (false);
    // pb is null when the loop was left before the file was created. The file is closed here
    // because freeing the context does not do it.
    if (out->pb) avio_closep(&out->pb);
    avcodec_free_context(&venc);
    avcodec_free_context(&aenc);
    av_frame_free(&pic);
    av_frame_free(&snd);
    av_packet_free(&pkt);
    avformat_free_context(out);
    if (!ok) SetLastError(error.empty() ? "cannot write " + path : error);
    return ok;
}

}  // namespace plat::video

// The virtual card through the real alsa-lib: what it offers, what it delivers,
// and how it fails, the way JUCE's ALSA backend and arecord meet it.

#include "VirtualCards.h"
#include "vcard_check.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace
{

// Folder that main fills with the .asoundrc and points HOME at. The tests keep the unplug marker
// and the call log there too. It is empty until main assigns it, so nothing that runs before main
// may build a path from it.
std::string homeDir;

double secondsSince (Clock::time_point t) { return std::chrono::duration<double> (Clock::now() - t).count(); }

//==============================================================================
/** An open capture PCM that closes itself. */
struct Pcm
{
    // Declaring the copy constructor takes away the implicit default one, so it is asked for here.
    // Copies are deleted because the destructor closes the handle, and two owners would close it
    // twice.
    Pcm() = default;
    Pcm (const Pcm&) = delete;
    ~Pcm() { if (handle != nullptr) snd_pcm_close (handle); }

    // Returns alsa-lib's result, 0 or a negative errno. Call it once per Pcm: a second open would
    // overwrite the handle and leave the first one unclosed. Mode 0 blocks, which read() relies
    // on.
    int open (const char* id, int mode = 0) { return snd_pcm_open (&handle, id, SND_PCM_STREAM_CAPTURE, mode); }

    /** hw and sw parameters as a recorder sets them; `boundaryStop` as JUCE does. */
    int configure (snd_pcm_format_t format, unsigned channels, unsigned rate, snd_pcm_uframes_t period,
                   snd_pcm_uframes_t buffer, bool boundaryStop = false,
                   snd_pcm_access_t access = SND_PCM_ACCESS_RW_INTERLEAVED)
    {
        snd_pcm_hw_params_t* hw;
        snd_pcm_hw_params_alloca (&hw);
        int err;

        // snd_pcm_hw_params_any fills hw with all that the card can do, and each call after it
        // narrows that. The chain stops at the first refusal and returns its error. The 0
        // direction asks for exactly this rate and period, so a mismatch is an error and not a
        // nearby value.
        if ((err = snd_pcm_hw_params_any (handle, hw)) < 0
            || (err = snd_pcm_hw_params_set_access (handle, hw, access)) < 0
            || (err = snd_pcm_hw_params_set_format (handle, hw, format)) < 0
            || (err = snd_pcm_hw_params_set_channels (handle, hw, channels)) < 0
            || (err = snd_pcm_hw_params_set_rate (handle, hw, rate, 0)) < 0
            || (err = snd_pcm_hw_params_set_period_size (handle, hw, period, 0)) < 0
            || (err = snd_pcm_hw_params_set_buffer_size (handle, hw, buffer)) < 0
            || (err = snd_pcm_hw_params (handle, hw)) < 0)
            return err;

        // Needs the installed parameters, so it comes after snd_pcm_hw_params. Twelve channels of
        // S24_3LE give 36 bytes, of S24_LE 48, since the latter pads each sample to four bytes.
        // read() and channel() depend on this value, so configure must succeed before either is
        // called.
        frameBytes = (size_t) snd_pcm_frames_to_bytes (handle, 1);
        numChannels = channels;
        sampleFormat = format;

        // Without boundaryStop alsa-lib's defaults stay: the first read starts the stream, and a
        // full buffer stops it with an overrun.
        if (! boundaryStop)
            return 0;

        snd_pcm_sw_params_t* sw;
        snd_pcm_sw_params_alloca (&sw);
        snd_pcm_uframes_t boundary;

        // The fill level never reaches the boundary, so a stop threshold set there means an
        // overrun no longer stops the stream. With the start threshold at one period, a read of at
        // least that many frames starts it.
        if ((err = snd_pcm_sw_params_current (handle, sw)) < 0
            || (err = snd_pcm_sw_params_get_boundary (sw, &boundary)) < 0
            || (err = snd_pcm_sw_params_set_start_threshold (handle, sw, period)) < 0
            || (err = snd_pcm_sw_params_set_stop_threshold (handle, sw, boundary)) < 0)
            return err;

        return snd_pcm_sw_params (handle, sw);
    }

    /** Reads exactly n frames (blocking mode) and appends them; returns 0 or the error. */
    snd_pcm_sframes_t read (snd_pcm_uframes_t n)
    {
        // New frames go behind those of earlier reads, so one decode can span a stall or a
        // restart. snd_pcm_readi may deliver fewer frames than asked, hence the loop that moves
        // the target on by what has arrived.
        const size_t old = bytes.size();
        bytes.resize (old + n * frameBytes);
        snd_pcm_uframes_t done = 0;

        while (done < n)
        {
            const auto got = snd_pcm_readi (handle, bytes.data() + old + done * frameBytes, n - done);

            if (got < 0)
            {
                // Keeps the frames that did arrive and cuts off the unfilled rest. Otherwise its
                // zero bytes would be decoded as samples after a failed read.
                bytes.resize (old + done * frameBytes);
                return got;
            }

            done += (snd_pcm_uframes_t) got;
        }

        return 0;
    }

    /** Channel ch of everything read, in the pattern's 24-bit scale. */
    std::vector<int32_t> channel (unsigned ch) const
    {
        // The physical width is the storage step and the plain width the significant bits: S24_LE
        // has 4 bytes and 24 bits, S24_3LE 3 bytes and 24 bits.
        const int width = snd_pcm_format_physical_width (sampleFormat) / 8;
        const int bits = snd_pcm_format_width (sampleFormat);
        const bool isFloat = snd_pcm_format_float (sampleFormat) == 1;
        std::vector<int32_t> out;

        // Walks interleaved data: channel 2 of 12 in S16 starts at byte 4 and goes on at 28, 52
        // and so on.
        for (size_t pos = ch * (size_t) width; pos < bytes.size(); pos += frameBytes)
        {
            // JUCE reads S24_LE as a whole 32-bit word: the top byte must carry the sign
            int32_t word = 0;

            if (sampleFormat == SND_PCM_FORMAT_S24_LE)
                std::memcpy (&word, &bytes[pos], sizeof word);

            // For the other formats word is still 0 and passes. In S24_LE the bytes FF FF FF FF
            // are -1 and pass, while FF FF FF 00 read as 16777215, above 8388607, and become a
            // value that is not part of the pattern.
            const bool signExtended = word >= -(1 << 23) && word < (1 << 23);
            out.push_back (signExtended ? vcard::patternValueOf (&bytes[pos], bits, isFloat) : vcard::notAPatternValue);
        }

        return out;
    }

    // Owned by this struct and closed by the destructor; null means there is nothing to close.
    snd_pcm_t* handle = nullptr;
    size_t frameBytes = 0;
    unsigned numChannels = 0;
    snd_pcm_format_t sampleFormat = SND_PCM_FORMAT_UNKNOWN;
    // Raw interleaved bytes of every frame read so far, in sampleFormat; always a whole number of
    // frames.
    std::vector<uint8_t> bytes;
};

// alsa-lib hands over a malloc'ed string, or null when the device lacks that hint. It is copied,
// with null becoming empty, and freed here.
std::string hint (void* h, const char* key)
{
    char* s = snd_device_name_get_hint (h, key);
    std::string out = s != nullptr ? s : "";
    free (s);
    return out;
}

//==============================================================================
TEST (VcardOpen, ListedByDeviceHintsAsInputsNamedByTheirDescription)
{
    // The list ends with a null entry and belongs to the caller. It can be freed before the checks
    // because hint() has already copied the strings.
    void** hints = nullptr;
    ASSERT_EQ (snd_device_name_hint (-1, "pcm", &hints), 0);
    std::map<std::string, std::pair<std::string, std::string>> found;

    for (void** h = hints; *h != nullptr; ++h)
        found[hint (*h, "NAME")] = { hint (*h, "DESC"), hint (*h, "IOID") };

    snd_device_name_free_hint (hints);

    // asoundrcText appends "|IOIDInput" to the description. alsa-lib splits it there, so DESC
    // holds the bare name and IOID holds "Input". An id missing from the list would yield empty
    // strings here and fail the comparison.
    EXPECT_EQ (found["vc_two"], std::make_pair (std::string ("Vorlan Two"), std::string ("Input")));
    EXPECT_EQ (found["vc_wide"], std::make_pair (std::string ("Vorlan Wide 256"), std::string ("Input")));
}

TEST (VcardOpen, CaptureOnlyWithAFixedChannelCount)
{
    snd_pcm_t* playback = nullptr;
    EXPECT_LT (snd_pcm_open (&playback, "vc_two", SND_PCM_STREAM_PLAYBACK, 0), 0);

    // Equal minimum and maximum leave a recorder one possible channel count. The list covers one
    // channel up to 1024, the widest card allowed.
    for (const auto& [id, channels] : std::vector<std::pair<const char*, unsigned>> {
             { "vc_mono", 1 }, { "vc_two", 2 }, { "vc_twelve", 12 }, { "vc_wide", 256 }, { "vc_widest", 1024 } })
    {
        Pcm pcm;
        ASSERT_EQ (pcm.open (id, SND_PCM_NONBLOCK), 0) << id;
        snd_pcm_hw_params_t* hw;
        snd_pcm_hw_params_alloca (&hw);
        ASSERT_GE (snd_pcm_hw_params_any (pcm.handle, hw), 0);
        unsigned lo = 0, hi = 0;
        snd_pcm_hw_params_get_channels_min (hw, &lo);
        snd_pcm_hw_params_get_channels_max (hw, &hi);
        EXPECT_EQ (lo, channels) << id;
        EXPECT_EQ (hi, channels) << id;
    }

    // One channel above the limit; the refusal must come from the open itself, before any
    // parameters are negotiated.
    Pcm tooWide;
    EXPECT_LT (tooWide.open ("vc_bad"), 0) << "1025 channels must be refused";

    Pcm juceStyle;
    EXPECT_EQ (juceStyle.open ("vc_two", SND_PCM_ASYNC), 0) << "JUCE opens its devices with SND_PCM_ASYNC";
}

TEST (VcardOpen, OffersJuceFormatsAndOnlyTheConfiguredRates)
{
    Pcm pcm;
    ASSERT_EQ (pcm.open ("vc_twelve", SND_PCM_NONBLOCK), 0);
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca (&hw);

    // Refills hw with the full configuration space before each probe, so no answer depends on the
    // one before. The test functions return 0 when the value is possible.
    auto accepts = [&] (auto test) { return snd_pcm_hw_params_any (pcm.handle, hw) >= 0 && test() == 0; };

    for (auto f : { SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S24_3LE, SND_PCM_FORMAT_S24_LE, SND_PCM_FORMAT_S16_LE })
        EXPECT_TRUE (accepts ([&] { return snd_pcm_hw_params_test_format (pcm.handle, hw, f); })) << snd_pcm_format_name (f);

    for (auto f : { SND_PCM_FORMAT_S16_BE, SND_PCM_FORMAT_U8, SND_PCM_FORMAT_FLOAT64_LE })
        EXPECT_FALSE (accepts ([&] { return snd_pcm_hw_params_test_format (pcm.handle, hw, f); })) << snd_pcm_format_name (f);

    EXPECT_TRUE (accepts ([&] { return snd_pcm_hw_params_test_access (pcm.handle, hw, SND_PCM_ACCESS_RW_INTERLEAVED); }));

    // main gives this card only 48000 and 96000, so 44100 and 192000 are refused here although a
    // card without a rates list offers both, as the second half of the test shows.
    for (const auto& [rate, ok] : std::vector<std::pair<unsigned, bool>> {
             { 48000, true }, { 96000, true }, { 44100, false }, { 22050, false }, { 192000, false } })
        EXPECT_EQ (accepts ([&] { return snd_pcm_hw_params_test_rate (pcm.handle, hw, rate, 0); }), ok) << rate;

    // a recorder asking for exactly a refused rate gets an error, not another rate
    EXPECT_LT (snd_pcm_set_params (pcm.handle, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 12, 44100, 0, 100000), 0);
    // The refused call must leave the handle usable, so the same call with an offered rate now
    // succeeds. The 0 forbids resampling in alsa-lib, and the last argument is the latency in
    // microseconds, here 100 ms.
    EXPECT_EQ (snd_pcm_set_params (pcm.handle, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 12, 48000, 0, 100000), 0);

    Pcm defaults;
    ASSERT_EQ (defaults.open ("vc_two", SND_PCM_NONBLOCK), 0);

    for (const auto& [rate, ok] : std::vector<std::pair<unsigned, bool>> {
             { 44100, true }, { 48000, true }, { 88200, true }, { 96000, true }, { 176400, true }, { 192000, true },
             { 32000, false }, { 384000, false } })
        EXPECT_EQ (snd_pcm_hw_params_any (defaults.handle, hw) >= 0
                       && snd_pcm_hw_params_test_rate (defaults.handle, hw, rate, 0) == 0, ok) << rate;
}

//==============================================================================
struct FormatCase { snd_pcm_format_t format; snd_pcm_access_t access; };

// Holds no state and exists to carry the FormatCase parameter; each case opens a Pcm of its own.
class VcardFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P (VcardFormats, EveryChannelCarriesItsPatternExactly)
{
    Pcm pcm;
    ASSERT_EQ (pcm.open ("vc_twelve"), 0);
    // The 4800 frames read below are two and a half times the 1920-frame buffer, so the data must
    // stay right across its wrap-around.
    ASSERT_EQ (pcm.configure (GetParam().format, 12, 48000, 480, 1920, false, GetParam().access), 0);

    if (GetParam().access == SND_PCM_ACCESS_RW_NONINTERLEAVED)
    {
        // arecord --separate-channels reads this way
        const size_t width = (size_t) snd_pcm_format_physical_width (GetParam().format) / 8;
        // One buffer per channel, because snd_pcm_readn takes an array of pointers, one for each
        // channel, in place of a single interleaved block. Pcm::read and Pcm::channel know only
        // the interleaved layout, so this branch decodes by itself.
        std::vector<std::vector<uint8_t>> planes (12, std::vector<uint8_t> (4800 * width));
        std::vector<void*> pointers;
        for (auto& p : planes)
            pointers.push_back (p.data());
        ASSERT_EQ (snd_pcm_readn (pcm.handle, pointers.data(), 4800), 4800);

        for (unsigned ch = 0; ch < 12; ++ch)
        {
            std::vector<int32_t> values;
            for (size_t i = 0; i < 4800; ++i)
                values.push_back (vcard::patternValueOf (&planes[ch][i * width], snd_pcm_format_width (GetParam().format),
                                                        snd_pcm_format_float (GetParam().format) == 1));
            const auto track = vcard::decodeTrack (values, (int) ch);
            EXPECT_TRUE (track.clean) << "channel " << ch;
            EXPECT_EQ (track.firstFrame, 0);
        }
        return;
    }

    ASSERT_EQ (pcm.read (4800), 0);

    for (unsigned ch = 0; ch < 12; ++ch)
    {
        const auto values = pcm.channel (ch);
        const auto track = vcard::decodeTrack (values, (int) ch);
        EXPECT_TRUE (track.clean) << "channel " << ch;
        // First frame 0 and last frame 4799 show that the stream begins with the first read and
        // that nothing is lost at either end.
        EXPECT_EQ (track.firstFrame, 0);
        EXPECT_EQ (track.lastFrame, 4799);

        // Every format but S16 carries the 24-bit pattern, and every channel reaches
        // within 1/64 of full scale in both polarities.
        EXPECT_EQ (track.fine, GetParam().format != SND_PCM_FORMAT_S16_LE) << "channel " << ch;
        const auto [lowest, highest] = std::minmax_element (values.begin(), values.end());
        // Two steps of 65536 are 131072, which is 1/64 of 8388608. The lowest value must therefore
        // lie below -8257536 and the highest above 8257535.
        EXPECT_LT (*lowest, -8388608 + 2 * 65536) << "channel " << ch;
        EXPECT_GT (*highest, 8388607 - 2 * 65536) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (Vcard, VcardFormats, ::testing::Values (
    FormatCase { SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED },
    FormatCase { SND_PCM_FORMAT_S32_LE,   SND_PCM_ACCESS_RW_INTERLEAVED },
    FormatCase { SND_PCM_FORMAT_S24_3LE,  SND_PCM_ACCESS_RW_INTERLEAVED },
    FormatCase { SND_PCM_FORMAT_S24_LE,   SND_PCM_ACCESS_RW_INTERLEAVED },
    FormatCase { SND_PCM_FORMAT_S16_LE,   SND_PCM_ACCESS_RW_INTERLEAVED },
    FormatCase { SND_PCM_FORMAT_S16_LE,   SND_PCM_ACCESS_RW_NONINTERLEAVED },
    FormatCase { SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_NONINTERLEAVED }),
    [] (const auto& param)
    {
        // GoogleTest wants unique names made of letters, digits and underscores. S16_LE and
        // FLOAT_LE each occur with both layouts, so the layout is appended, as in S16_LE_planar.
        return std::string (snd_pcm_format_name (param.param.format))
               + (param.param.access == SND_PCM_ACCESS_RW_INTERLEAVED ? "_interleaved" : "_planar");
    });

// The pattern names 256 channels; a wider card repeats them, channel c carrying exactly the
// pattern of channel c mod 256.
TEST (VcardWide, EachChannelFrom256UpCarriesThePatternOfItsNumberMod256)
{
    Pcm pcm;
    ASSERT_EQ (pcm.open ("vc_widest"), 0);
    // A buffer of 0.4 s (near the card's 64 MiB): an emulated processor that generates 1024
    // channels slowly must not overrun it in the read, which is of the pattern, not the pace.
    ASSERT_EQ (pcm.configure (SND_PCM_FORMAT_S24_3LE, 1024, 48000, 960, 19200, false, SND_PCM_ACCESS_RW_INTERLEAVED), 0);
    ASSERT_EQ (pcm.read (960), 0);

    for (unsigned ch = 0; ch < 1024; ++ch)
    {
        const auto values = pcm.channel (ch);
        const auto track = vcard::decodeTrack (values, (int) (ch % 256));
        EXPECT_TRUE (track.clean) << "channel " << ch;
        EXPECT_TRUE (track.fine) << "channel " << ch;
        EXPECT_EQ (track.firstFrame, 0) << "channel " << ch;
        // Compares sample by sample as well as by decoding: channel 300 must equal channel 44.
        // Below 256 a channel is compared with itself.
        EXPECT_EQ (values, pcm.channel (ch % 256)) << "channel " << ch;
    }
}

//==============================================================================
TEST (VcardPacing, BlockingReadsTakeExactlyAsLongAsTheAudio)
{
    Pcm pcm;
    ASSERT_EQ (pcm.open ("vc_two"), 0);
    ASSERT_EQ (pcm.configure (SND_PCM_FORMAT_S16_LE, 2, 96000, 960, 3840), 0);

    // Taken before the read because that read starts the stream. 96000 frames at 96000 Hz last one
    // second.
    const auto start = Clock::now();
    ASSERT_EQ (pcm.read (96000), 0);
    const double elapsed = secondsSince (start);

    EXPECT_GE (elapsed, 0.999);   // cannot run ahead of the clock
    EXPECT_LT (elapsed, 1.05);
    EXPECT_TRUE (vcard::decodeTrack (pcm.channel (1), 1).clean);
}

TEST (VcardPacing, NonBlockingPollWakesOnlyWhenAPeriodIsReady)
{
    Pcm pcm;
    ASSERT_EQ (pcm.open ("vc_two", SND_PCM_NONBLOCK), 0);
    ASSERT_EQ (pcm.configure (SND_PCM_FORMAT_FLOAT_LE, 2, 48000, 480, 1920), 0);
    // Started by hand, because the test polls before it reads any further and a stream that is not
    // running never becomes ready.
    ASSERT_EQ (snd_pcm_start (pcm.handle), 0);

    std::vector<float> scratch (2 * 1920);
    // A period lasts 10 ms, so right after the start there is either nothing, reported as -EAGAIN,
    // or part of a period. Frames obtained here are counted below, while an error counts as 0.
    const auto early = snd_pcm_readi (pcm.handle, scratch.data(), 480);
    EXPECT_TRUE (early == -EAGAIN || (early >= 0 && early < 480)) << early << ": no period can be ready yet";

    const int count = snd_pcm_poll_descriptors_count (pcm.handle);
    std::vector<pollfd> fds ((size_t) count);
    ASSERT_EQ (snd_pcm_poll_descriptors (pcm.handle, fds.data(), (unsigned) count), count);

    const auto start = Clock::now();
    long frames = std::max<long> (early, 0);
    int wakeups = 0, ready = 0;

    while (secondsSince (start) < 1.0)
    {
        ASSERT_GT (poll (fds.data(), (nfds_t) count, 1000), 0) << "poll timed out";
        unsigned short revents = 0;
        // The raw events on the descriptors need not mean that audio is ready. alsa-lib translates
        // them, and only POLLIN in the translated result stands for a ready period.
        ASSERT_EQ (snd_pcm_poll_descriptors_revents (pcm.handle, fds.data(), (unsigned) count, &revents), 0);
        ++wakeups;

        if ((revents & POLLIN) == 0)
            continue;

        ++ready;
        const auto avail = snd_pcm_avail_update (pcm.handle);
        ASSERT_GE (avail, 480);
        // scratch holds 1920 stereo frames, a full buffer, so the read is capped at that size.
        const auto got = snd_pcm_readi (pcm.handle, scratch.data(), (snd_pcm_uframes_t) std::min<long> (avail, 1920));
        ASSERT_GT (got, 0);
        frames += got;
    }

    EXPECT_NEAR ((double) frames, 48000.0, 2 * 480.0);
    // One second holds 100 periods, but a delayed loop may take several in one read, so far fewer
    // wake-ups are accepted. The frame total above still has to match the clock within two
    // periods.
    EXPECT_GE (ready, 20);
    // With 100 ready wake-ups at most 202 in all are allowed, about one idle wake-up for each
    // useful one.
    EXPECT_LE (wakeups, 2 * ready + 2) << "poll must not spin while no period is ready";
}

//==============================================================================
TEST (VcardOverrun, NormalStopThresholdEndsAStalledReadWithEpipe)
{
    Pcm pcm;
    ASSERT_EQ (pcm.open ("vc_two"), 0);
    ASSERT_EQ (pcm.configure (SND_PCM_FORMAT_S16_LE, 2, 48000, 1024, 4096), 0);

    ASSERT_EQ (pcm.read (1024), 0);
    std::this_thread::sleep_for (std::chrono::milliseconds (200)); // 9600 frames, buffer holds 4096
    // The stall fills the buffer, and the default stop threshold then halts the stream. The failed
    // read adds no frames, so the recording still ends at frame 1023.
    EXPECT_EQ (pcm.read (1024), -EPIPE);
    EXPECT_EQ (snd_pcm_state (pcm.handle), SND_PCM_STATE_XRUN);

    // An overrun stream stays stopped until it is prepared again; the next read then starts it.
    ASSERT_EQ (snd_pcm_prepare (pcm.handle), 0);
    ASSERT_EQ (pcm.read (4800), 0);

    const auto track = vcard::decodeTrack (pcm.channel (0), 0);
    ASSERT_EQ (track.missing.size(), 1u);
    EXPECT_EQ (track.missing[0].first, 1024);
    // Both ends of a missing range are inclusive, hence the + 1. The sleep alone accounts for 9600
    // frames, and the upper bound leaves another 200 ms for a slow machine.
    const auto lost = track.missing[0].last - track.missing[0].first + 1;
    EXPECT_GE (lost, 9600);
    EXPECT_LT (lost, 9600 + 9600) << "restart counts frames from the wall clock";
    EXPECT_TRUE (track.repeated.empty());
    EXPECT_EQ (track.breaks.size(), 1u);
}

TEST (VcardOverrun, BoundaryStopThresholdDropsTheOldestFramesAndKeepsRunning)
{
    Pcm pcm;
    ASSERT_EQ (pcm.open ("vc_two"), 0);
    ASSERT_EQ (pcm.configure (SND_PCM_FORMAT_FLOAT_LE, 2, 48000, 1024, 4096, true), 0);

    // JUCE waits before its first read; like hardware, a stream that has not started never gets ready
    EXPECT_EQ (snd_pcm_wait (pcm.handle, 50), 0);
    ASSERT_EQ (pcm.read (1024), 0);
    std::this_thread::sleep_for (std::chrono::milliseconds (200));

    EXPECT_EQ (snd_pcm_avail_update (pcm.handle), 4096) << "a full buffer, never more";
    // Asks for more than the buffer holds, so the read runs from the frames kept during the stall
    // into fresh ones. The single gap checked below proves that the two join without a seam.
    ASSERT_EQ (pcm.read (4096 + 4800), 0);
    EXPECT_EQ (snd_pcm_state (pcm.handle), SND_PCM_STATE_RUNNING);

    const auto track = vcard::decodeTrack (pcm.channel (1), 1);
    ASSERT_EQ (track.missing.size(), 1u);
    EXPECT_EQ (track.missing[0].first, 1024);
    const auto lost = track.missing[0].last - track.missing[0].first + 1;
    // After the first 1024 frames the stall adds at least 9600, making 10624. The newest 4096
    // survive and start at frame 6528, so frames 1024 to 6527 are gone, which is 5504.
    EXPECT_GE (lost, 1024 + 9600 - 4096 - 1024) << "only the newest buffer survives the stall";
    EXPECT_LT (lost, 9600 + 4800);
    EXPECT_EQ (track.breaks.size(), 1u);
    EXPECT_TRUE (track.repeated.empty());
}

//==============================================================================
TEST (VcardFault, ReadsAndPollFailLikeAnUnpluggedDeviceAfterTheGivenTime)
{
    Pcm pcm;
    ASSERT_EQ (pcm.open ("vc_fail"), 0);
    ASSERT_EQ (pcm.configure (SND_PCM_FORMAT_S16_LE, 2, 48000, 480, 1920), 0);

    const auto start = Clock::now();
    snd_pcm_sframes_t err = 0;

    // Each read covers 10 ms, so the failure is noticed about one period after it happens. The 3 s
    // limit keeps the test from hanging should it never come.
    while (err == 0 && secondsSince (start) < 3.0)
        err = pcm.read (480);

    const double failedAfter = secondsSince (start);
    EXPECT_EQ (err, -ENODEV);
    // The lower tolerance is slightly more than one 10 ms period.
    EXPECT_GE (failedAfter, 0.3 - 0.011); // the first read starts the stream
    EXPECT_LT (failedAfter, 0.3 + 0.1);

    EXPECT_EQ (pcm.read (480), -ENODEV) << "every later read fails too";
    EXPECT_EQ (snd_pcm_state (pcm.handle), SND_PCM_STATE_DISCONNECTED);
    EXPECT_EQ (snd_pcm_wait (pcm.handle, 100), -ENODEV);
    EXPECT_LT (snd_pcm_recover (pcm.handle, -ENODEV, 1), 0) << "nothing brings it back";
    // After an overrun prepare revives the stream, but here it must go on failing, so a recorder
    // cannot take the loss of the device for an overrun.
    EXPECT_EQ (snd_pcm_prepare (pcm.handle), -ENODEV);

    // Room for a single descriptor is enough because the card exposes exactly one, which the next
    // check confirms.
    pollfd fd;
    ASSERT_EQ (snd_pcm_poll_descriptors (pcm.handle, &fd, 1), 1);
    ASSERT_EQ (poll (&fd, 1, 100), 1) << "poll returns at once";
    unsigned short revents = 0;
    snd_pcm_poll_descriptors_revents (pcm.handle, &fd, 1, &revents);
    EXPECT_NE (revents & POLLERR, 0);

    const auto track = vcard::decodeTrack (pcm.channel (0), 0);
    EXPECT_TRUE (track.clean) << "what came before the failure is intact";
    // 0.3 s at 48000 Hz is 14400 frames, give or take two periods. Pcm::read trims failed reads,
    // so only delivered frames are counted.
    EXPECT_NEAR ((double) track.samples, 0.3 * 48000, 960);
}

TEST (VcardFault, UnplugFileRemovesTheCardWhileItExists)
{
    // Must be the same path as the unplugFile main gives this card. A marker left behind by an
    // earlier run of the test would make the first open fail.
    const std::string marker = homeDir + "/unplugged";
    fs::remove (marker);

    Pcm pcm;
    ASSERT_EQ (pcm.open ("vc_unplug"), 0);
    ASSERT_EQ (pcm.configure (SND_PCM_FORMAT_S16_LE, 2, 48000, 480, 1920), 0);
    ASSERT_EQ (pcm.read (4800), 0);

    // The temporary stream is closed at the end of this statement, so the file exists before the
    // clock is read.
    std::ofstream (marker).put ('x');
    const auto unplugged = Clock::now();
    snd_pcm_sframes_t err = 0;

    while (err == 0 && secondsSince (unplugged) < 2.0)
        err = pcm.read (480);

    EXPECT_EQ (err, -ENODEV);
    EXPECT_LT (secondsSince (unplugged), 0.1);

    // A new open must fail as well, not just the running stream. Removing the marker is enough to
    // make the card open again.
    Pcm again;
    EXPECT_EQ (again.open ("vc_unplug"), -ENODEV);
    fs::remove (marker);
    Pcm back;
    EXPECT_EQ (back.open ("vc_unplug"), 0) << "plugged in again";
}

//==============================================================================
TEST (VcardSignals, SineHasEachChannelsLevelAndTheFrequency)
{
    for (auto format : { SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S16_LE })
    {
        Pcm pcm;
        ASSERT_EQ (pcm.open ("vc_sine"), 0);
        ASSERT_EQ (pcm.configure (format, 3, 48000, 480, 1920), 0);
        ASSERT_EQ (pcm.read (48000), 0);

        // Must match the levels main sets for vc_sine.
        const double levels[] = { 0.5, 0.25, 0.125 };

        for (unsigned ch = 0; ch < 3; ++ch)
        {
            double peak = 0;
            int rising = 0;
            double previous = 0;

            for (size_t i = 0; i < 48000; ++i)
            {
                // frameBytes / 3 is the size of one sample: in S16 a frame has 6 bytes, so channel
                // 2 of frame 10 is at byte 64.
                const uint8_t* p = &pcm.bytes[i * pcm.frameBytes + ch * (pcm.frameBytes / 3)];
                float f = 0;

                if (format == SND_PCM_FORMAT_FLOAT_LE)
                    std::memcpy (&f, p, sizeof f);

                // The cast to int16_t brings back the sign: bytes 00 C0 form 0xC000, which becomes
                // -16384 and then -0.5.
                const double x = format == SND_PCM_FORMAT_FLOAT_LE ? f : (int16_t) (p[0] | (p[1] << 8)) / 32768.0;
                peak = std::max (peak, std::abs (x));
                // Counts steps from below zero to zero or above, one per cycle, so one second at
                // 1000 Hz gives 1000. The tolerance of 1 covers the first cycle, which has no
                // negative sample before it if the sine starts at zero.
                rising += (previous < 0 && x >= 0) ? 1 : 0;
                previous = x;
            }

            EXPECT_NEAR (peak, levels[ch], 1e-3) << snd_pcm_format_name (format) << " channel " << ch;
            EXPECT_NEAR (rising, 1000, 1);
        }
    }
}

TEST (VcardSignals, SilenceIsAllZeros)
{
    Pcm pcm;
    ASSERT_EQ (pcm.open ("vc_silence"), 0);
    ASSERT_EQ (pcm.configure (SND_PCM_FORMAT_S24_3LE, 2, 48000, 480, 1920), 0);
    ASSERT_EQ (pcm.read (4800), 0);
    EXPECT_EQ (std::count (pcm.bytes.begin(), pcm.bytes.end(), 0), (long) pcm.bytes.size());
}

} // namespace

//==============================================================================
/** The events vc_logged recorded, in order, without their times; each line carries a time
    that never goes back and the PCM's name. */
std::vector<std::string> loggedCalls()
{
    std::ifstream file (homeDir + "/calls.log");
    std::vector<std::string> events;
    unsigned long long last = 0, ns = 0;
    std::string pcm, line;

    // A line such as "123 vc_logged wait RUNNING" yields the time, the name and " wait RUNNING";
    // substr then drops the leading space. Every line needs text after the name, since substr (1)
    // throws on an empty string.
    while (file >> ns >> pcm && std::getline (file, line))
    {
        EXPECT_GE (ns, last);
        EXPECT_EQ (pcm, "vc_logged");
        last = ns;
        events.push_back (line.substr (1));
    }

    return events;
}

TEST (VcardCallLog, RecordsEachWaitWithTheStateOfTheStream)
{
    {
        // The inner block closes the PCM before the log is read, so that "close" is in it.
        Pcm pcm;
        ASSERT_EQ (pcm.open ("vc_logged"), 0);
        ASSERT_EQ (pcm.configure (SND_PCM_FORMAT_FLOAT_LE, 2, 48000, 480, 1920, true), 0);
        ASSERT_EQ (snd_pcm_prepare (pcm.handle), 0);

        // A prepared capture stream never becomes ready: the wait sits out its timeout.
        EXPECT_EQ (snd_pcm_wait (pcm.handle, 30), 0);
        ASSERT_EQ (snd_pcm_start (pcm.handle), 0);
        EXPECT_EQ (snd_pcm_wait (pcm.handle, 1000), 1);
        std::vector<float> scratch (2 * 480);
        EXPECT_EQ (snd_pcm_readi (pcm.handle, scratch.data(), 480), 480);
    }

    const auto calls = loggedCalls();
    std::string trace;

    for (const auto& c : calls)
        trace += c + ", ";

    // What the open itself does (alsa-lib may prepare more than once) is left out.
    std::vector<std::string> fromTheFirstWait;

    // How often a running stream is waited on depends on timing, so a run of "wait RUNNING"
    // entries is reduced to one. If "wait PREPARED" was never logged, the list stays empty and the
    // comparison below fails.
    for (auto it = std::find (calls.begin(), calls.end(), "wait PREPARED"); it != calls.end(); ++it)
        if (*it != "wait RUNNING" || fromTheFirstWait.empty() || fromTheFirstWait.back() != "wait RUNNING")
            fromTheFirstWait.push_back (*it);

    EXPECT_EQ (calls.front(), "open") << trace;
    EXPECT_NE (std::find (calls.begin(), calls.end(), "hw_params"), calls.end()) << trace;
    EXPECT_EQ (fromTheFirstWait, (std::vector<std::string> { "wait PREPARED", "start", "wait RUNNING",
                                                             "first period", "close" })) << trace;
}

//==============================================================================
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // ALSA reads ~/.asoundrc once, on first use: the cards must be in place before.
    const char* given = std::getenv ("VCARD_TEST_HOME");
    homeDir = given != nullptr ? given : (fs::temp_directory_path() / ("vcard_alsa_" + std::to_string (::getpid()))).string();
    // Wipes the folder whether it is the temporary one or the one given in VCARD_TEST_HOME, so
    // that variable must not name a folder with anything worth keeping. A log from an earlier run
    // would otherwise mix with the new one.
    fs::remove_all (homeDir);
    fs::create_directories (homeDir);

    auto card = [] (const char* id, const char* name, int channels)
    {
        vcard::Card c;
        c.id = id;
        c.name = name;
        c.channels = channels;
        return c;
    };

    // The settings below address the cards by position, so new cards belong at the end of the
    // list.
    std::vector<vcard::Card> cards = { card ("vc_two", "Vorlan Two", 2), card ("vc_mono", "Vorlan Mono", 1),
                                       card ("vc_twelve", "Vorlan Twelve", 12), card ("vc_wide", "Vorlan Wide 256", 256),
                                       card ("vc_bad", "Too Wide", 1025), card ("vc_sine", "Sine", 3),
                                       card ("vc_silence", "Silence", 2), card ("vc_fail", "Failing", 2),
                                       card ("vc_unplug", "Unpluggable", 2), card ("vc_logged", "Logged", 2),
                                       card ("vc_widest", "Vorlan Widest", 1024) };
    cards[2].rates = { 48000, 96000 };
    cards[3].rates = { 48000 };
    cards[5].signal = "sine";
    cards[5].levels = { 0.5, 0.25, 0.125 };
    cards[6].signal = "silence";
    // The 0.3 s that the fault test expects.
    cards[7].failAfterMs = 300;
    cards[8].unplugFile = homeDir + "/unplugged";
    cards[9].callLog = homeDir + "/calls.log";

    // Without the cards every test would fail for the wrong reason, so none is run. The exit code
    // 2 differs from the 1 GoogleTest returns for failed tests.
    if (! vcard::writeAsoundrc (homeDir, VCARD_PLUGIN_PATH, cards))
        return 2;

    setenv ("HOME", homeDir.c_str(), 1);
    const int result = RUN_ALL_TESTS();

    // A folder named by the caller is kept, so its .asoundrc and call log can be looked at
    // afterwards.
    if (given == nullptr)
        fs::remove_all (homeDir);

    return result;
}

/*
    A capture-only ALSA device for tests: an external ("ioplug") PCM that delivers
    a known signal at exactly `rate` frames per second of CLOCK_MONOTONIC time.

    Frames are numbered from the first start of the opened PCM; the signal is a
    function of that number, so frames a reader loses (an overrun, or frames
    overwritten with the stop threshold at the boundary) show as a jump.
*/

#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include "vcard_signal.h"

// UNPLUG_POLL_MS bounds how long a waiting reader can sleep before the unplug file is looked at
// again.
enum { MAX_RATES = 32, MAX_FORMATS = 8, UNPLUG_POLL_MS = 20 };

// One opened PCM. Absolute frame numbers count from originNs and carry on over stops and restarts,
// while skipped, applAbs and hwAbs count from the latest start. The next frame to deliver is
// therefore cycleStart + skipped + applAbs.
typedef struct
{
    snd_pcm_ioplug_t io;

    /* configuration */
    unsigned channels;
    unsigned rates[MAX_RATES];
    unsigned numRates;
    unsigned formats[MAX_FORMATS];
    unsigned numFormats;
    vcard_signal_kind signal;
    double levels[VCARD_MAX_CHANNELS];
    double frequency;
    long long failAfterMs;   /* < 0: never */
    char* unplugFile;        /* the card is gone while this file exists */
    char* callLog;           /* where the calls that matter are recorded, one line each */
    char* pcmName;

    /* runtime; `lock` guards it because poll_revents runs outside ALSA's lock */
    pthread_mutex_t lock;
    // ALSA polls this descriptor. The timer is set to expire when a reader should wake, and no
    // code here reads it; setting it again is what clears an old expiry.
    int timerFd;
    snd_pcm_format_t format;
    unsigned rate;
    snd_pcm_uframes_t bufferSize, availMin, stopThreshold, boundary;
    double* scratch;         /* per frame of a transfer: what all channels share */
    uint64_t scratchFrame;   /* the frame number of scratch[0] */

    // everStarted and unplugged are never reset once set. xrun lasts until the next prepare or
    // start.
    int everStarted, running, xrun, unplugged;
    uint64_t originNs;       /* time of frame 0 */
    uint64_t cycleStart;     /* absolute frame at this start's hw position 0 */
    uint64_t skipped;        /* frames overwritten before the reader got them */
    uint64_t applAbs;        /* frames the reader consumed since this start */
    // The appl_ptr seen last time, kept to work out how far the reader has moved since.
    snd_pcm_uframes_t lastAppl;
    uint64_t hwAbs;          /* hw position since this start, as last reported */
    uint64_t deliveredSinceStart; /* frames transferred since the start, for the call log */
} vcard_t;

//==============================================================================
static uint64_t now_ns (void)
{
    struct timespec ts;
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return (uint64_t) ts.tv_sec * 1000000000ull + (uint64_t) ts.tv_nsec;
}

/* One line to the call log: "<CLOCK_MONOTONIC ns> <pcm> <event>". Each line is one
   O_APPEND write, so the lines of several PCMs and processes never interleave. */
static void log_call (const vcard_t* vc, const char* event)
{
    // Logging is optional, and a failure to open or write the log is ignored so that it cannot
    // disturb the stream.
    if (vc->callLog == NULL)
        return;

    char line[512];
    const int n = snprintf (line, sizeof line, "%llu %s %s\n", (unsigned long long) now_ns(),
                            vc->pcmName != NULL ? vc->pcmName : "?", event);
    const int fd = open (vc->callLog, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);

    if (fd < 0)
        return;

    // snprintf returns the length the full line would have had, so a longer line is cut to what
    // the buffer really holds.
    if (write (fd, line, (size_t) (n < (int) sizeof line ? n : (int) sizeof line - 1)) < 0) {}
    close (fd);
}

/* Frames completed between frame 0 and `ns`. */
static uint64_t frames_at (const vcard_t* vc, uint64_t ns)
{
    // Keeps the unsigned subtraction below from wrapping for a time before frame 0.
    if (ns <= vc->originNs)
        return 0;

    // The product needs more than 64 bits: at 192000 frames per second it would overflow after
    // about 27 hours. The division rounds down, so a frame counts only when it is complete.
    return (uint64_t) (((unsigned __int128) (ns - vc->originNs) * vc->rate) / 1000000000u);
}

/* The moment at which `frame` frames are complete. */
static uint64_t time_of (const vcard_t* vc, uint64_t frame)
{
    // Rounds up, so that frames_at gives at least `frame` at the returned time. At 48000 Hz frame
    // 1 is due at 20834 ns; at 20833 ns frames_at still returns 0. Rounding down would wake the
    // reader just before its data is there.
    const unsigned __int128 scaled = (unsigned __int128) frame * 1000000000u;
    return vc->originNs + (uint64_t) ((scaled + vc->rate - 1) / vc->rate);
}

// Takes an absolute CLOCK_MONOTONIC time. One that has already passed expires at once and makes
// the descriptor readable.
static void arm_at (vcard_t* vc, uint64_t ns)
{
    struct itimerspec spec;
    memset (&spec, 0, sizeof spec);
    spec.it_value.tv_sec = (time_t) (ns / 1000000000u);
    spec.it_value.tv_nsec = (long) (ns % 1000000000u);

    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0)
        spec.it_value.tv_nsec = 1; /* zero would disarm */

    timerfd_settime (vc->timerFd, TFD_TIMER_ABSTIME, &spec, NULL);
}

// An all-zero setting stops the timer and clears an earlier expiry, so the descriptor is no longer
// readable.
static void disarm (vcard_t* vc)
{
    struct itimerspec spec;
    memset (&spec, 0, sizeof spec);
    timerfd_settime (vc->timerFd, 0, &spec, NULL);
}

//==============================================================================
static int is_unplugged (vcard_t* vc, uint64_t now)
{
    // The result is latched: once the card is gone it stays gone for this PCM, even if the unplug
    // file is deleted again. Callers hold the lock.
    if (! vc->unplugged)
    {
        // The time limit runs from the first start, not from the open, so a PCM that was never
        // started does not time out.
        const int timedOut = vc->failAfterMs >= 0 && vc->everStarted
                             && now - vc->originNs >= (uint64_t) vc->failAfterMs * 1000000u;
        const int removed = vc->unplugFile != NULL && access (vc->unplugFile, F_OK) == 0;

        if (timedOut || removed)
        {
            vc->unplugged = 1;
            vc->running = 0;
            // Tells ALSA about the loss, so that the application sees a disconnected device and
            // not a stream that has merely stopped.
            snd_pcm_ioplug_set_state (&vc->io, SND_PCM_STATE_DISCONNECTED);
        }
    }

    return vc->unplugged;
}

/* Brings the hw position up to `now`: the reader loses what the buffer could not
   hold, either as an xrun (stop threshold reached) or silently (boundary). */
static void advance (vcard_t* vc, uint64_t now)
{
    // Callers hold the lock. A stopped or overrun stream keeps its last position.
    if (! vc->running || vc->xrun)
        return;

    const snd_pcm_uframes_t appl = vc->io.appl_ptr;
    int64_t applDelta = (int64_t) appl - (int64_t) vc->lastAppl;

    // appl_ptr wraps at boundary, so a very large step in one direction is really a small one in
    // the other. With a boundary of 1000, going from 990 to 10 gives -980, which becomes 20. Small
    // backward moves stay negative.
    if (applDelta < -(int64_t) (vc->boundary / 2))
        applDelta += (int64_t) vc->boundary;
    else if (applDelta > (int64_t) (vc->boundary / 2))
        applDelta -= (int64_t) vc->boundary;

    vc->applAbs = (uint64_t) ((int64_t) vc->applAbs + applDelta);
    vc->lastAppl = appl;

    // The position comes from the clock and not from a count of calls, so a reader that is late
    // finds just as many frames as a real card would have produced.
    const uint64_t produced = frames_at (vc, now) - vc->cycleStart;
    uint64_t avail = produced - vc->skipped - vc->applAbs;

    // A stop threshold at or above the boundary means that the stream must never stop on overrun,
    // so this case is left out and the frames are skipped below.
    if (vc->stopThreshold < vc->boundary && avail >= vc->stopThreshold)
    {
        vc->xrun = 1;
        vc->running = 0;
        return;
    }

    if (avail > vc->bufferSize)
    {
        // The oldest frames are given up. With a buffer of 1024 and 1500 frames waiting, skipped
        // grows by 476 and the reader continues 476 frames later, which the pattern shows as a
        // jump.
        vc->skipped += avail - vc->bufferSize;
        avail = vc->bufferSize;
    }

    // Skipped frames are left out of the position, so the distance between hardware and reader
    // never exceeds the buffer size.
    vc->hwAbs = vc->applAbs + avail;
}

/* Keeps the poll descriptor readable exactly when a reader should wake. */
static void update_timer (vcard_t* vc, uint64_t now)
{
    // Callers hold the lock and call this after each change of state or position. The order of the
    // tests matters: an error has to wake the reader even though the stream no longer runs.
    if (vc->unplugged || vc->xrun)
    {
        arm_at (vc, now); /* stays readable: POLLERR until the reader gives up */
        return;
    }

    if (! vc->running)
    {
        disarm (vc);
        return;
    }

    // Wakes the reader when availMin frames past its position are complete. With availMin 256 at
    // 48000 Hz, a fresh start is due after 5333334 ns.
    uint64_t due = time_of (vc, vc->cycleStart + vc->skipped + vc->applAbs + vc->availMin);

    if (vc->failAfterMs >= 0)
    {
        // running implies an earlier start, so originNs is set here. The reader is woken at the
        // failure time even if its next period would come later.
        const uint64_t failAt = vc->originNs + (uint64_t) vc->failAfterMs * 1000000u;
        due = due < failAt ? due : failAt;
    }

    // No event announces the unplug file, so the wait is cut into short pieces. Such a wake-up may
    // find nothing to report, and poll_revents then arms the timer again.
    if (vc->unplugFile != NULL && due > now + UNPLUG_POLL_MS * 1000000ull)
        due = now + UNPLUG_POLL_MS * 1000000ull;

    arm_at (vc, due);
}

//==============================================================================
static int vcard_start (snd_pcm_ioplug_t* io)
{
    vcard_t* vc = io->private_data;
    pthread_mutex_lock (&vc->lock);
    const uint64_t now = now_ns();
    int err = 0;

    if (is_unplugged (vc, now))
    {
        err = -ENODEV;
    }
    else
    {
        // Only the first start sets frame 0. Later starts keep the origin, so frames that passed
        // while the stream was stopped are missing from the recording and can be detected.
        if (! vc->everStarted)
        {
            vc->everStarted = 1;
            vc->originNs = now;
        }

        // For the first start this is 0. A restart 2 seconds after it at 48000 Hz begins at frame
        // 96000.
        vc->cycleStart = frames_at (vc, now);
        vc->skipped = vc->applAbs = vc->hwAbs = 0;
        // The reader's movement is measured from here, wherever appl_ptr stands at the start.
        vc->lastAppl = io->appl_ptr;
        vc->running = 1;
        vc->xrun = 0;
        vc->deliveredSinceStart = 0;
        update_timer (vc, now);
    }

    pthread_mutex_unlock (&vc->lock);
    // Logged after the unlock, as in the other callbacks, so that file access does not hold up a
    // thread waiting for the lock.
    log_call (vc, err == 0 ? "start" : "start failed");
    return err;
}

static int vcard_stop (snd_pcm_ioplug_t* io)
{
    vcard_t* vc = io->private_data;
    pthread_mutex_lock (&vc->lock);
    vc->running = 0;
    // Disarms the timer, unless an overrun or unplug still has to be signalled.
    update_timer (vc, now_ns());
    pthread_mutex_unlock (&vc->lock);
    return 0;
}

// Returns the position modulo the boundary and not the buffer size, as the BOUNDARY_WA flag
// promises: with a buffer of 1024, position 3000 is returned as 3000 and not as 952.
static snd_pcm_sframes_t vcard_pointer (snd_pcm_ioplug_t* io)
{
    vcard_t* vc = io->private_data;
    pthread_mutex_lock (&vc->lock);
    const uint64_t now = now_ns();
    snd_pcm_sframes_t result;

    if (is_unplugged (vc, now))
    {
        // A gone card still answers with its last position. An error here would be taken for an
        // overrun and hide the disconnected state.
        result = (snd_pcm_sframes_t) (vc->hwAbs % vc->boundary);
    }
    else
    {
        advance (vc, now);
        result = vc->xrun ? -EPIPE : (snd_pcm_sframes_t) (vc->hwAbs % vc->boundary);
    }

    update_timer (vc, now);
    pthread_mutex_unlock (&vc->lock);
    return result;
}

//==============================================================================
/* What every channel shares for each frame: the pattern payload or the sine's sin(). */
static void fill_frames (vcard_t* vc, uint64_t firstFrame, snd_pcm_uframes_t n)
{
    // Computes once per frame what does not depend on the channel, so a transfer of many channels
    // does not repeat it. n must not exceed bufferSize, the length of scratch.
    vc->scratchFrame = firstFrame;

    for (snd_pcm_uframes_t i = 0; i < n; ++i)
    {
        if (vc->signal == VCARD_SIGNAL_PATTERN)
            vc->scratch[i] = vcard_pattern_payload (firstFrame + i);
        else if (vc->signal == VCARD_SIGNAL_SINE)
            vc->scratch[i] = vcard_sine_value (1.0, vc->frequency, vc->rate, firstFrame + i);
        else
            vc->scratch[i] = 0;
    }
}

static double channel_value (const vcard_t* vc, unsigned channel, double shared, uint64_t frame)
{
    if (vc->signal == VCARD_SIGNAL_PATTERN)
    {
        // Channels beyond the pattern's range start over, so the checker has to reduce the
        // expected channel in the same way, as checkFiles does.
        const unsigned named = channel % VCARD_PATTERN_CHANNELS;
        const int coarse = vcard_pattern_coarse_of (named, (unsigned) shared);
        // This is the complete 24-bit value scaled to 1.0. Dividing by a power of two is exact in
        // double, so scaled gets the same integer back for 24-bit output.
        return (coarse * 256 + vcard_pattern_fine_of (named, frame, coarse)) / 8388608.0;
    }

    return vc->signal == VCARD_SIGNAL_SINE ? vc->levels[channel] * shared : 0.0;
}

// Rounds to nearest and then clamps, because 1.0 lies one step above the largest positive sample:
// 1.0 * 32768 becomes 32767.
static long long scaled (double x, double scale, long long lo, long long hi)
{
    const long long v = llrint (x * scale);
    return v < lo ? lo : (v > hi ? hi : v);
}

/* Full scale is 2^(bits-1), the same scale JUCE divides by, so pattern values stay exact. */
static void store_channel (vcard_t* vc, unsigned channel, const snd_pcm_channel_area_t* area,
                           snd_pcm_uframes_t offset, snd_pcm_uframes_t n)
{
    // ALSA gives first and step in bits. For interleaved 16-bit stereo, step is 32 and the second
    // channel has first 16, so offset 10 is byte (16 + 320) / 8 = 42. The same sum covers
    // non-interleaved buffers.
    const unsigned step = area->step / 8;
    uint8_t* p = (uint8_t*) area->addr + (area->first + offset * area->step) / 8;

    for (snd_pcm_uframes_t i = 0; i < n; ++i, p += step)
    {
        const double x = channel_value (vc, channel, vc->scratch[i], vc->scratchFrame + i);

        // Bytes are written one at a time, lowest first, so the output is little-endian on any
        // host and needs no alignment.
        switch (vc->format)
        {
            case SND_PCM_FORMAT_S16_LE:
            {
                const uint16_t v = (uint16_t) scaled (x, 32768.0, -32768, 32767);
                p[0] = (uint8_t) v; p[1] = (uint8_t) (v >> 8);
                break;
            }
            case SND_PCM_FORMAT_S24_3LE:
            {
                const uint32_t v = (uint32_t) scaled (x, 8388608.0, -8388608, 8388607);
                p[0] = (uint8_t) v; p[1] = (uint8_t) (v >> 8); p[2] = (uint8_t) (v >> 16);
                break;
            }
            case SND_PCM_FORMAT_S24_LE: /* sign-extended into the top byte, as JUCE reads it */
            case SND_PCM_FORMAT_S32_LE:
            {
                // In S32 a 24-bit pattern value comes out multiplied by 256, with a zero low byte;
                // patternValueOf relies on that to recognise exact samples.
                const uint32_t v = vc->format == SND_PCM_FORMAT_S24_LE
                                     ? (uint32_t) scaled (x, 8388608.0, -8388608, 8388607)
                                     : (uint32_t) scaled (x, 2147483648.0, INT32_MIN, INT32_MAX);
                p[0] = (uint8_t) v; p[1] = (uint8_t) (v >> 8); p[2] = (uint8_t) (v >> 16); p[3] = (uint8_t) (v >> 24);
                break;
            }
            case SND_PCM_FORMAT_FLOAT_LE:
            default:
            {
                const float f = (float) x;
                uint32_t v;
                memcpy (&v, &f, sizeof v);
                p[0] = (uint8_t) v; p[1] = (uint8_t) (v >> 8); p[2] = (uint8_t) (v >> 16); p[3] = (uint8_t) (v >> 24);
                break;
            }
        }
    }
}

static snd_pcm_sframes_t vcard_transfer (snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                         snd_pcm_uframes_t offset, snd_pcm_uframes_t size)
{
    vcard_t* vc = io->private_data;
    pthread_mutex_lock (&vc->lock);

    // Checked before anything is written, so a card that is gone delivers no more frames.
    if (is_unplugged (vc, now_ns()))
    {
        pthread_mutex_unlock (&vc->lock);
        return -ENODEV;
    }

    advance (vc, now_ns()); /* picks up appl_ptr moves made without a transfer */
    // Taken after advance, which may have skipped frames. A number read earlier would label the
    // samples with frames the reader has already lost.
    const uint64_t firstFrame = vc->cycleStart + vc->skipped + vc->applAbs;


    for (snd_pcm_uframes_t done = 0; done < size;)
    {
        // scratch holds one buffer's worth of frames, so a larger request is filled in pieces.
        const snd_pcm_uframes_t n = size - done < vc->bufferSize ? size - done : vc->bufferSize;

        fill_frames (vc, firstFrame + done, n);

        for (unsigned ch = 0; ch < io->channels; ++ch)
            store_channel (vc, ch, &areas[ch], offset + done, n);

        done += n;
    }

    /* The moment a reader has had its first period: how long the card took to deliver it. */
    const int firstPeriod = vc->deliveredSinceStart < vc->availMin && vc->deliveredSinceStart + size >= vc->availMin;
    vc->deliveredSinceStart += size;
    pthread_mutex_unlock (&vc->lock);

    if (firstPeriod)
        log_call (vc, "first period");

    return (snd_pcm_sframes_t) size;
}

//==============================================================================
static int vcard_hw_params (snd_pcm_ioplug_t* io, snd_pcm_hw_params_t* params)
{
    vcard_t* vc = io->private_data;
    snd_pcm_format_t format;
    unsigned rate;
    snd_pcm_uframes_t bufferSize;
    int dir = 0;

    // All values are fetched before the card is touched, so an error leaves the earlier setup in
    // force.
    if (snd_pcm_hw_params_get_format (params, &format) < 0
        || snd_pcm_hw_params_get_rate (params, &rate, &dir) < 0
        || snd_pcm_hw_params_get_buffer_size (params, &bufferSize) < 0)
        return -EINVAL;

    // Kept in a local first, because realloc leaves the old block valid when it fails. Poll
    // callbacks, which may run at the same time, do not use scratch.
    double* scratch = realloc (vc->scratch, bufferSize * sizeof *scratch);

    if (scratch == NULL)
        return -ENOMEM;

    pthread_mutex_lock (&vc->lock);
    vc->scratch = scratch;
    vc->format = format;
    vc->rate = rate;
    vc->bufferSize = bufferSize;
    pthread_mutex_unlock (&vc->lock);
    log_call (vc, "hw_params");
    return 0;
}

static int vcard_sw_params (snd_pcm_ioplug_t* io, snd_pcm_sw_params_t* params)
{
    vcard_t* vc = io->private_data;
    snd_pcm_uframes_t availMin, stopThreshold, boundary;

    if (snd_pcm_sw_params_get_avail_min (params, &availMin) < 0
        || snd_pcm_sw_params_get_stop_threshold (params, &stopThreshold) < 0
        || snd_pcm_sw_params_get_boundary (params, &boundary) < 0)
        return -EINVAL;

    pthread_mutex_lock (&vc->lock);
    // At least one frame, or a poll would report data while the buffer is empty.
    vc->availMin = availMin > 0 ? availMin : 1;
    vc->stopThreshold = stopThreshold;
    vc->boundary = boundary;
    // A new availMin changes the time of the next wake-up, so the timer has to be set again at
    // once.
    update_timer (vc, now_ns());
    pthread_mutex_unlock (&vc->lock);
    return 0;
}

// Resets the positions and a past overrun, but leaves everStarted and originNs alone, so the frame
// numbers continue after a recovery.
static int vcard_prepare (snd_pcm_ioplug_t* io)
{
    vcard_t* vc = io->private_data;
    pthread_mutex_lock (&vc->lock);
    const uint64_t now = now_ns();
    const int gone = is_unplugged (vc, now);

    if (! gone)
    {
        vc->running = vc->xrun = 0;
        vc->skipped = vc->applAbs = vc->hwAbs = 0;
        vc->lastAppl = 0;
    }

    update_timer (vc, now);
    pthread_mutex_unlock (&vc->lock);
    log_call (vc, gone ? "prepare failed" : "prepare");
    return gone ? -ENODEV : 0;
}

// Judges the state afresh instead of relying on the timer, which also expires for failure checks
// and unplug checks.
static int vcard_poll_revents (snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds,
                               unsigned short* revents)
{
    vcard_t* vc = io->private_data;
    (void) pfd;
    (void) nfds;

    pthread_mutex_lock (&vc->lock);
    const uint64_t now = now_ns();

    if (is_unplugged (vc, now))
    {
        *revents = POLLERR;
    }
    else
    {
        advance (vc, now);

        // An overrun may have been noticed here or earlier by ALSA itself, so both records are
        // consulted.
        if (vc->xrun || io->state == SND_PCM_STATE_XRUN)
            *revents = POLLERR;
        else if (vc->running && vc->hwAbs - vc->applAbs >= vc->availMin)
            *revents = POLLIN;
        else
            *revents = 0;
    }

    // Sets the next wake-up. Without it an expired timer would stay readable and a waiting reader
    // would spin.
    update_timer (vc, now);
    pthread_mutex_unlock (&vc->lock);
    return 0;
}

/* ioplug's own descriptor, as without this callback; what it adds is the record of a
   wait and the state the stream was in, since only a started capture stream can wake one. */
static int vcard_poll_descriptors (snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int space)
{
    vcard_t* vc = io->private_data;

    if (space < 1 || pfd == NULL)
        return 0;

    pfd->fd = io->poll_fd;
    pfd->events = io->poll_events | POLLERR | POLLNVAL;

    char event[64];
    snprintf (event, sizeof event, "wait %s", snd_pcm_state_name (io->state));
    log_call (vc, event);
    return 1;
}

// Expects an initialised mutex. Strings that were never set are null, which free accepts. The
// timer descriptor is left to the caller.
static void free_card (vcard_t* vc)
{
    pthread_mutex_destroy (&vc->lock);
    free (vc->scratch);
    free (vc->unplugFile);
    free (vc->callLog);
    free (vc->pcmName);
    free (vc);
}

static int vcard_close (snd_pcm_ioplug_t* io)
{
    vcard_t* vc = io->private_data;
    // Must come before free_card, which releases the log path and the PCM name.
    log_call (vc, "close");
    close (vc->timerFd);
    free_card (vc);
    return 0;
}

static const snd_pcm_ioplug_callback_t vcardCallbacks = {
    .start = vcard_start,
    .stop = vcard_stop,
    .pointer = vcard_pointer,
    .transfer = vcard_transfer,
    .close = vcard_close,
    .hw_params = vcard_hw_params,
    .sw_params = vcard_sw_params,
    .prepare = vcard_prepare,
    .poll_revents = vcard_poll_revents,
    .poll_descriptors = vcard_poll_descriptors,
};

//==============================================================================
static int set_constraints (vcard_t* vc)
{
    static const unsigned accesses[] = { SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_RW_NONINTERLEAVED };
    snd_pcm_ioplug_t* io = &vc->io;
    int err;

    // Minimum and maximum channels are equal, so an application has to open the configured number.
    // The first failing call ends the chain and its error is returned.
    if ((err = snd_pcm_ioplug_set_param_list (io, SND_PCM_IOPLUG_HW_ACCESS, 2, accesses)) < 0
        || (err = snd_pcm_ioplug_set_param_list (io, SND_PCM_IOPLUG_HW_FORMAT, vc->numFormats, vc->formats)) < 0
        || (err = snd_pcm_ioplug_set_param_minmax (io, SND_PCM_IOPLUG_HW_CHANNELS, vc->channels, vc->channels)) < 0
        || (err = snd_pcm_ioplug_set_param_list (io, SND_PCM_IOPLUG_HW_RATE, vc->numRates, vc->rates)) < 0
        || (err = snd_pcm_ioplug_set_param_minmax (io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 32, 8 * 1024 * 1024)) < 0
        || (err = snd_pcm_ioplug_set_param_minmax (io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 64, 64 * 1024 * 1024)) < 0
        || (err = snd_pcm_ioplug_set_param_minmax (io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0)
        return err;

    return 0;
}

// Accepts a single value or a compound list and hands each entry to convert. More than max
// entries, a bad entry or an empty list is an error.
static int parse_unsigned_list (snd_config_t* n, const char* key, unsigned* out, unsigned max, unsigned* count,
                                int (*convert) (snd_config_t*, unsigned*))
{
    *count = 0;

    if (snd_config_get_type (n) != SND_CONFIG_TYPE_COMPOUND)
    {
        *count = 1;
        return convert (n, out);
    }

    snd_config_iterator_t i, next;
    snd_config_for_each (i, next, n)
    {
        if (*count >= max || convert (snd_config_iterator_entry (i), &out[*count]) < 0)
        {
            SNDERR ("vcard: bad %s list", key);
            return -EINVAL;
        }

        ++*count;
    }

    return *count > 0 ? 0 : -EINVAL;
}

static int convert_rate (snd_config_t* n, unsigned* out)
{
    long v;

    if (snd_config_get_integer (n, &v) < 0 || v < 1000 || v > 768000)
        return -EINVAL;

    *out = (unsigned) v;
    return 0;
}

static int convert_format (snd_config_t* n, unsigned* out)
{
    const char* s;

    if (snd_config_get_string (n, &s) < 0)
        return -EINVAL;

    // These are the formats store_channel can write. One added here needs its own case there,
    // because the default case writes float samples.
    static const snd_pcm_format_t offered[] = { SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S24_3LE,
                                                SND_PCM_FORMAT_S24_LE, SND_PCM_FORMAT_S16_LE };
    const snd_pcm_format_t f = snd_pcm_format_value (s);

    for (size_t k = 0; k < sizeof offered / sizeof offered[0]; ++k)
    {
        if (offered[k] == f)
        {
            *out = (unsigned) f;
            return 0;
        }
    }

    return -EINVAL;
}

// A single number applies to all channels. A list fills them in order: levels 0.5 and 0.25 give
// channel 0 the first and all the others the second.
static int parse_levels (vcard_t* vc, snd_config_t* n)
{
    double last = 0;
    unsigned count = 0;

    if (snd_config_get_type (n) != SND_CONFIG_TYPE_COMPOUND)
    {
        if (snd_config_get_ireal (n, &last) < 0)
            return -EINVAL;
        count = 1;
    }
    else
    {
        snd_config_iterator_t i, next;
        snd_config_for_each (i, next, n)
        {
            if (count >= VCARD_MAX_CHANNELS || snd_config_get_ireal (snd_config_iterator_entry (i), &last) < 0)
                return -EINVAL;
            vc->levels[count++] = last;
        }
    }

    /* a short list repeats its last level on the remaining channels */
    for (unsigned ch = count == 1 ? 0 : count; ch < VCARD_MAX_CHANNELS; ++ch)
        vc->levels[ch] = last;

    return count > 0 ? 0 : -EINVAL;
}

// Stops at the first bad field with a message naming it. What was stored until then stays in vc,
// and the opening function frees it.
static int parse_config (vcard_t* vc, snd_config_t* conf)
{
    snd_config_iterator_t i, next;

    snd_config_for_each (i, next, conf)
    {
        snd_config_t* n = snd_config_iterator_entry (i);
        const char* id;
        long v;
        const char* s;
        int err = 0;

        // These fields belong to ALSA's own configuration syntax and are not settings of the card.
        if (snd_config_get_id (n, &id) < 0
            || strcmp (id, "comment") == 0 || strcmp (id, "type") == 0 || strcmp (id, "hint") == 0)
            continue;

        if (strcmp (id, "channels") == 0)
        {
            if (snd_config_get_integer (n, &v) < 0 || v < 1 || v > VCARD_MAX_CHANNELS)
                err = -EINVAL;
            else
                vc->channels = (unsigned) v;
        }
        else if (strcmp (id, "rates") == 0)
            err = parse_unsigned_list (n, id, vc->rates, MAX_RATES, &vc->numRates, convert_rate);
        else if (strcmp (id, "formats") == 0)
            err = parse_unsigned_list (n, id, vc->formats, MAX_FORMATS, &vc->numFormats, convert_format);
        else if (strcmp (id, "signal") == 0)
        {
            if (snd_config_get_string (n, &s) < 0)
                err = -EINVAL;
            else if (strcmp (s, "pattern") == 0)
                vc->signal = VCARD_SIGNAL_PATTERN;
            else if (strcmp (s, "sine") == 0)
                vc->signal = VCARD_SIGNAL_SINE;
            else if (strcmp (s, "silence") == 0)
                vc->signal = VCARD_SIGNAL_SILENCE;
            else
                err = -EINVAL;
        }
        else if (strcmp (id, "level") == 0)
            err = parse_levels (vc, n);
        else if (strcmp (id, "frequency") == 0)
        {
            if (snd_config_get_ireal (n, &vc->frequency) < 0 || vc->frequency <= 0)
                err = -EINVAL;
        }
        else if (strcmp (id, "fail_after_ms") == 0)
        {
            if (snd_config_get_integer (n, &v) < 0 || v < 0)
                err = -EINVAL;
            else
                vc->failAfterMs = v;
        }
        else if (strcmp (id, "unplug_file") == 0)
        {
            if (snd_config_get_string (n, &s) < 0 || (vc->unplugFile = strdup (s)) == NULL)
                err = -EINVAL;
        }
        else if (strcmp (id, "call_log") == 0)
        {
            if (snd_config_get_string (n, &s) < 0 || (vc->callLog = strdup (s)) == NULL)
                err = -EINVAL;
        }
        else
        {
            // Unknown names are errors, so a misspelt setting cannot quietly leave a default in
            // place.
            SNDERR ("vcard: unknown field %s", id);
            return -EINVAL;
        }

        if (err < 0)
        {
            SNDERR ("vcard: invalid value for %s", id);
            return err;
        }
    }

    return 0;
}

//==============================================================================
SND_PCM_PLUGIN_DEFINE_FUNC (vcard)
{
    (void) root;

    if (stream != SND_PCM_STREAM_CAPTURE)
        return -ENOENT; /* capture only, as a device without a playback node */

    vcard_t* vc = calloc (1, sizeof *vc);

    if (vc == NULL)
        return -ENOMEM;

    static const unsigned defaultRates[] = { 44100, 48000, 88200, 96000, 176400, 192000 };
    static const unsigned defaultFormats[] = { SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S24_3LE,
                                               SND_PCM_FORMAT_S24_LE, SND_PCM_FORMAT_S16_LE };
    // The defaults are set before the configuration is read, so that fields left out keep them.
    // calloc has already made the remaining pointers null and the flags zero.
    vc->channels = 2;
    vc->numRates = sizeof defaultRates / sizeof defaultRates[0];
    memcpy (vc->rates, defaultRates, sizeof defaultRates);
    vc->numFormats = sizeof defaultFormats / sizeof defaultFormats[0];
    memcpy (vc->formats, defaultFormats, sizeof defaultFormats);
    vc->signal = VCARD_SIGNAL_PATTERN;
    vc->frequency = 1000.0;
    vc->failAfterMs = -1;
    // Marks the descriptor as not yet open, since 0 would be a valid one; the error path below
    // depends on it.
    vc->timerFd = -1;
    // Until sw_params supplies real values, equal limits mean no overrun stop, and a boundary
    // other than zero keeps the modulo in vcard_pointer defined.
    vc->stopThreshold = vc->boundary = ULONG_MAX;

    for (unsigned ch = 0; ch < VCARD_MAX_CHANNELS; ++ch)
        vc->levels[ch] = 0.5;

    // Done before the first step that can fail, because each error path ends in free_card, which
    // destroys the mutex.
    pthread_mutex_init (&vc->lock, NULL);
    int err = parse_config (vc, conf);

    // A card that is already unplugged cannot be opened, just as a removed device would refuse.
    if (err == 0 && vc->unplugFile != NULL && access (vc->unplugFile, F_OK) == 0)
        err = -ENODEV;

    if (err == 0 && (vc->timerFd = timerfd_create (CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) < 0)
        err = -errno;

    if (err == 0 && (vc->pcmName = strdup (name != NULL ? name : "?")) == NULL)
        err = -ENOMEM;

    if (err < 0)
    {
        if (vc->timerFd >= 0)
            close (vc->timerFd);
        free_card (vc);
        return err;
    }

    vc->io.version = SND_PCM_IOPLUG_VERSION;
    vc->io.name = "Virtual capture card for tests";
    vc->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA; /* no MONOTONIC: ioplug would still stamp triggers with gettimeofday */
    vc->io.poll_fd = vc->timerFd;
    vc->io.poll_events = POLLIN;
    vc->io.mmap_rw = 0;
    vc->io.callback = &vcardCallbacks;
    vc->io.private_data = vc;

    if ((err = snd_pcm_ioplug_create (&vc->io, name, stream, mode)) < 0)
    {
        // The PCM does not exist yet, so vcard_close will not run and the resources are released
        // by hand. After a successful create they belong to the PCM, and freeing them here as well
        // would be a double free.
        close (vc->timerFd);
        free_card (vc);
        return err;
    }

    if ((err = set_constraints (vc)) < 0)
    {
        snd_pcm_ioplug_delete (&vc->io); /* calls vcard_close */
        return err;
    }

    *pcmp = vc->io.pcm;
    log_call (vc, "open");
    return 0;
}

// Exports the versioned symbol that alsa-lib looks for when it loads the plugin as a shared
// library.
SND_PCM_PLUGIN_SYMBOL (vcard);

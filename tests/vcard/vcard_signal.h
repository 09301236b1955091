/*
    The virtual capture card's test signals, shared by the ALSA plug-in (C) and
    the checker (C++), so both sides always agree on what a sample means.

    "pattern": every sample is a 16-bit value v in [-16384, 16383]:

        v = ((channel << 7) | payload(frame)) - 16384

    The top 8 bits name the channel (0..255), so every sample tells where it came
    from. The 7-bit payload is (low << 3) | chunk, where low = frame mod 16 and
    chunk = bits 3*low .. 3*low+2 of mix (frame >> 4), an invertible 48-bit hash
    of the block number. Any 16 consecutive samples therefore carry the whole
    block number, and every sample carries the frame's low 4 bits: a jump of any
    size shows at once in the low bits, or, when it is a multiple of 16, in the
    chunks. The hash makes any other block differ in about 7 of every 8 chunks
    (raw block bits would leave most chunks alike after a jump of 2^k blocks),
    so a jump shows within a sample or two and even right at the start of a file.

    Why |v| <= 16384: JUCE turns float into int as round (0x7fffffff * x) before
    shifting down to 16 or 24 bits. Below half scale that product rounds to
    exactly v << 16; above it the rounding would cost a step. Every format the
    card offers carries v exactly (S16: v, S24: v << 8, S32: v << 16,
    float: v / 32768), and so does JUCE's float buffer and both WAV widths.
*/

#ifndef VCARD_SIGNAL_H
#define VCARD_SIGNAL_H

#include <math.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum
{
    VCARD_MAX_CHANNELS      = 256,
    VCARD_LOW_BITS          = 4,   /* frame counter bits carried by every sample */
    VCARD_BLOCK_FRAMES      = 1 << VCARD_LOW_BITS,
    VCARD_CHUNK_BITS        = 3,   /* block number bits carried by every sample */
    VCARD_PATTERN_OFFSET    = 16384,
    VCARD_PATTERN_MIN       = -16384,
    VCARD_PATTERN_MAX       = 16383
};

typedef enum
{
    VCARD_SIGNAL_PATTERN = 0,
    VCARD_SIGNAL_SINE,
    VCARD_SIGNAL_SILENCE
} vcard_signal_kind;

#define VCARD_BLOCK_MASK ((UINT64_C (1) << 48) - 1)
#define VCARD_MIX_1 UINT64_C (0x9e3779b97f4b)
#define VCARD_MIX_2 UINT64_C (0xc2b2ae3d27d5)

/** Inverse of an odd number modulo 2^64 (Newton: each step doubles the correct bits). */
static inline uint64_t vcard_odd_inverse (uint64_t c)
{
    uint64_t inv = c;

    for (int i = 0; i < 5; ++i)
        inv *= 2 - c * inv;

    return inv;
}

static inline uint64_t vcard_unshift (uint64_t y, int s)
{
    uint64_t x = y;

    for (int k = s; k < 48; k += s)
        x ^= y >> k;

    return x;
}

/** A bijection on 48-bit block numbers in which every input bit moves many output bits. */
static inline uint64_t vcard_block_mix (uint64_t block)
{
    uint64_t x = block & VCARD_BLOCK_MASK;
    x ^= x >> 23;
    x = (x * VCARD_MIX_1) & VCARD_BLOCK_MASK;
    x ^= x >> 21;
    x = (x * VCARD_MIX_2) & VCARD_BLOCK_MASK;
    x ^= x >> 24;
    return x;
}

static inline uint64_t vcard_block_unmix (uint64_t mixed)
{
    uint64_t x = vcard_unshift (mixed & VCARD_BLOCK_MASK, 24);
    x = (x * vcard_odd_inverse (VCARD_MIX_2)) & VCARD_BLOCK_MASK;
    x = vcard_unshift (x, 21);
    x = (x * vcard_odd_inverse (VCARD_MIX_1)) & VCARD_BLOCK_MASK;
    return vcard_unshift (x, 23);
}

/** The 7-bit payload that every channel carries for an absolute frame number. */
static inline unsigned vcard_pattern_payload (uint64_t frame)
{
    const unsigned low = (unsigned) (frame & (VCARD_BLOCK_FRAMES - 1));
    const uint64_t mixed = vcard_block_mix (frame >> VCARD_LOW_BITS);
    const unsigned chunk = (unsigned) (mixed >> (VCARD_CHUNK_BITS * low)) & 7u;
    return (low << VCARD_CHUNK_BITS) | chunk;
}

/** The 16-bit pattern value of one channel at an absolute frame number. */
static inline int vcard_pattern_value (unsigned channel, uint64_t frame)
{
    return (int) ((channel << 7) | vcard_pattern_payload (frame)) - VCARD_PATTERN_OFFSET;
}

/** Splits a pattern value into channel and payload; returns 0 when out of range. */
static inline int vcard_pattern_split (int value, unsigned* channel, unsigned* payload)
{
    if (value < VCARD_PATTERN_MIN || value > VCARD_PATTERN_MAX)
        return 0;

    const unsigned u = (unsigned) (value + VCARD_PATTERN_OFFSET);
    *channel = u >> 7;
    *payload = u & 127u;
    return 1;
}

static inline unsigned vcard_payload_low (unsigned payload)    { return payload >> VCARD_CHUNK_BITS; }
static inline unsigned vcard_payload_chunk (unsigned payload)  { return payload & 7u; }

/** The sine signal: level * sin (2 pi f t), with t taken from the absolute frame number. */
static inline double vcard_sine_value (double level, double frequency, unsigned rate, uint64_t frame)
{
    /* Whole seconds and the remainder separately, so the phase stays precise for hours. */
    const double whole = (double) (frame / rate) * frequency;
    const double part  = (double) (frame % rate) * frequency / (double) rate;
    const double cycles = (whole - floor (whole)) + part;
    return level * sin (2.0 * 3.14159265358979323846 * (cycles - floor (cycles)));
}

#ifdef __cplusplus
}
#endif

#endif

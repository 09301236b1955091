/*
    The virtual capture card's test signals, shared by the ALSA plug-in (C) and
    the checker (C++), so both sides always agree on what a sample means.

    "pattern": every sample is a 24-bit value w = 256 v + d, made of a coarse
    16-bit value v that names channel and frame, and a fine part d.

        u = v + 32768 = (payload << 9) | (channel << 1) | parity

    The 7-bit payload is (low << 3) | chunk, where low = frame mod 16 and
    chunk = bits 3*low .. 3*low+2 of mix (frame >> 4), an invertible 48-bit hash
    of the block number. Any 16 consecutive samples therefore carry the whole
    block number, and every sample carries the frame's low 4 bits: a jump of any
    size shows at once in the low bits, or, when it is a multiple of 16, in the
    chunks. The hash makes any other block differ in about 7 of every 8 chunks,
    so a jump shows within a sample or two and even right at the start of a file.
    The payload sits in the top bits, so every channel sweeps the whole range,
    both polarities, within 16 frames; the parity bit (of channel and payload)
    makes a value one step off fail to read as a pattern.

    The fine part d, in [-127, 127], is a hash of channel and frame: a 24-bit
    path must carry it exactly, and rounding w to 16 bits gives exactly v.

    Each format carries the card's value exactly, at full scale 2^(bits-1):
    S16 v, S24 (3 or 4 bytes) w, S32 w << 8 (24 significant bits, as a 24-bit
    converter delivers them in a 32-bit container), float w / 2^23. A recording
    at the device's own resolution must hold these integers unchanged; a 16-bit
    file of a 24-bit source holds v.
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
    VCARD_MAX_CHANNELS      = 1024, /* of a card */
    VCARD_PATTERN_CHANNELS  = 256,  /* the pattern names these; channel c carries that of c mod 256 */
    VCARD_LOW_BITS          = 4,   /* frame counter bits carried by every sample */
    VCARD_BLOCK_FRAMES      = 1 << VCARD_LOW_BITS,
    VCARD_CHUNK_BITS        = 3,   /* block number bits carried by every sample */
    VCARD_PATTERN_OFFSET    = 32768,
    VCARD_PATTERN_MIN       = -32768,
    VCARD_PATTERN_MAX       = 32767,
    VCARD_FINE_BITS         = 8,   /* w = v << 8 + d */
    VCARD_FINE_MAX          = 127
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

static inline unsigned vcard_parity8 (unsigned x)
{
    x &= 0xffu;
    x ^= x >> 4;
    x ^= x >> 2;
    x ^= x >> 1;
    return x & 1u;
}

/** The coarse 16-bit value of one channel for a frame's payload. */
static inline int vcard_pattern_coarse_of (unsigned channel, unsigned payload)
{
    const unsigned u = (payload << 9) | ((channel & 0xffu) << 1) | vcard_parity8 (channel ^ payload);
    return (int) u - VCARD_PATTERN_OFFSET;
}

/** The fine part, in [-127, 127], of one channel's sample whose coarse value is `coarse`. */
static inline int vcard_pattern_fine_of (unsigned channel, uint64_t frame, int coarse)
{
    const uint64_t h = (frame * UINT64_C (0x9e3779b97f4a7c15)) ^ ((uint64_t) channel * UINT64_C (0xc2b2ae3d27d4eb4f));
    const int d = (int) ((h * UINT64_C (0xff51afd7ed558ccd)) >> 56) % 255 - VCARD_FINE_MAX;

    /* Nothing lies below the most negative 24-bit value. */
    return coarse == VCARD_PATTERN_MIN && d < 0 ? -d : d;
}

/** The coarse 16-bit pattern value of one channel at an absolute frame number. */
static inline int vcard_pattern_value (unsigned channel, uint64_t frame)
{
    return vcard_pattern_coarse_of (channel, vcard_pattern_payload (frame));
}

/** The full 24-bit pattern value of one channel at an absolute frame number. */
static inline int32_t vcard_pattern_value24 (unsigned channel, uint64_t frame)
{
    const int coarse = vcard_pattern_value (channel, frame);
    return (int32_t) coarse * 256 + vcard_pattern_fine_of (channel, frame, coarse);
}

/** The coarse value a 24-bit sample rounds to (what a 16-bit file of it holds). */
static inline int vcard_pattern_coarse (int32_t value24)
{
    return (int) ((value24 + 128) >> VCARD_FINE_BITS);
}

/** Splits a coarse pattern value into channel and payload; returns 0 when it is none. */
static inline int vcard_pattern_split (int value, unsigned* channel, unsigned* payload)
{
    if (value < VCARD_PATTERN_MIN || value > VCARD_PATTERN_MAX)
        return 0;

    const unsigned u = (unsigned) (value + VCARD_PATTERN_OFFSET);
    *channel = (u >> 1) & 0xffu;
    *payload = u >> 9;
    return (u & 1u) == vcard_parity8 (*channel ^ *payload);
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

/* zirpel.h: play AHX songs ("THX" modules) from your own program.
 *
 * Create a song from the bytes of a module file, choose how it plays (subsong, repeat
 * count, sample rate, mono or stereo, stereo separation, interpolation, volume), then read
 * interleaved 16-bit or float frames into your own buffer until a read returns 0. The
 * library opens no device, starts no thread and reads no file: the caller owns the bytes
 * before creation and every buffer afterwards.
 *
 * The stream. A song plays in ticks of 1/50 s divided by its speed multiplier (1 to 4).
 * Frames come in blocks of 2/50 s (N = sample rate * 2 / 50 frames, T = 2 * speed
 * multiplier ticks each); tick k of a block is heard on frames floor(k * N / T) up to
 * floor((k + 1) * N / T), so where T does not divide N the ticks differ by a frame. Every
 * time this API reports or takes is a frame count of that stream divided by the sample
 * rate, counted from the start of the chosen subsong, so times follow the frames actually
 * delivered. With one
 * channel, the main song and the default settings, the 16-bit frames are exactly the
 * samples the zirpel program renders (zirpel --output=- song.ahx).
 *
 * Stereo places the voices as the Amiga does: voices 0 and 3 left, voices 1 and 2 right.
 * With a separation of s percent each side also hears the other side's voices scaled by
 * (100 - s) / 100 (per mixed value, truncated toward zero): 0 gives the mono stream on both
 * channels, 100 hard panning.
 *
 * Errors. Creation returns a zirpel_error code (zirpel_error_string gives its message).
 * Functions that change something return 1 on success and 0 on failure (a null handle, a
 * value out of range); a failed call changes nothing. Every query has one failure value,
 * named in its description, which it returns for a null handle or a bad index: -1 for the
 * int and double queries (-2 for the repeat count, whose -1 means forever), NULL for the
 * strings, 0 for the reads.
 *
 * Units are part of the names: _seconds, _hz, _percent. Every function names the version
 * of the library that has it first (\since); ZIRPEL_VERSION and zirpel_version() tell the
 * versions of the headers and of the library.
 *
 * Threads. One handle may be used by one thread at a time (calls on it must not overlap);
 * different handles are independent and may be used from different threads at the same
 * time. The only state handles share is the wave bank, built once by the first creation
 * (other threads wait for it) and read-only after. Reading neither allocates nor locks, so
 * it may run on an audio callback; creation, seeking, subsong and rate changes and the
 * first duration query of a subsong do work proportional to the song's length.
 *
 * Language: this header is C99, and C++11 or later (its functions are extern "C").
 */
#ifndef ZIRPEL_ZIRPEL_H
#define ZIRPEL_ZIRPEL_H

#include <stddef.h>
#include <stdint.h>

#include "zirpel/zirpel_version.h"

#if defined(_WIN32)
#  if defined(ZIRPEL_BUILDING_DLL)
#    define ZIRPEL_API __declspec(dllexport)
#  elif defined(ZIRPEL_DLL)
#    define ZIRPEL_API __declspec(dllimport)
#  else
#    define ZIRPEL_API
#  endif
#elif defined(__GNUC__)
#  define ZIRPEL_API __attribute__((visibility("default")))
#else
#  define ZIRPEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Versions -------------------------------------------------------------------------
 * Before 1.0 a minor version may change this interface; within one minor version functions
 * are only added. */

/* The library's version as ZIRPEL_MAKE_VERSION(major, minor, patch) makes it; compare it
 * with ZIRPEL_VERSION, the version of the headers. Any thread. \since 0.1 */
ZIRPEL_API uint32_t zirpel_version(void);
/* The library's version as "major.minor.patch". Never NULL. Any thread. \since 0.1 */
ZIRPEL_API const char* zirpel_version_string(void);

/* Limits of the playback choices. \since 0.1 */
#define ZIRPEL_MIN_SAMPLE_RATE_HZ 8000
#define ZIRPEL_MAX_SAMPLE_RATE_HZ 192000
#define ZIRPEL_DEFAULT_SAMPLE_RATE_HZ 44100
/* A song whose one pass lasts longer than this (only broken or absurd jump data do that)
 * reports a duration of -1. Playing it is not limited. */
#define ZIRPEL_DURATION_LIMIT_SECONDS 1800

/* ---- Errors ---------------------------------------------------------------------------
 * Why a song could not be created. The values are fixed: new codes are only added.
 * \since 0.1 */
typedef enum zirpel_error {
    ZIRPEL_OK = 0,
    ZIRPEL_ERROR_OUT_OF_MEMORY = 1,
    ZIRPEL_ERROR_INVALID_ARGUMENT = 2,  /* a NULL pointer where bytes or a result belong */
    ZIRPEL_ERROR_NOT_A_MODULE = 3,      /* refused for a reason no code below names */
    ZIRPEL_ERROR_TOO_SHORT = 4,         /* fewer than 14 bytes */
    ZIRPEL_ERROR_TOO_LONG = 5,          /* more than 65,535 bytes */
    ZIRPEL_ERROR_NO_SIGNATURE = 6,      /* the bytes do not begin with "THX" */
    ZIRPEL_ERROR_UNKNOWN_REVISION = 7,  /* a revision other than 0 and 1 */
    /* The bytes end inside a block of the module: */
    ZIRPEL_ERROR_CUT_IN_SUBSONG_LIST = 8,
    ZIRPEL_ERROR_CUT_IN_POSITION_LIST = 9,
    ZIRPEL_ERROR_CUT_IN_TRACKS = 10,
    ZIRPEL_ERROR_CUT_IN_INSTRUMENT = 11,  /* an instrument's header */
    ZIRPEL_ERROR_CUT_IN_SEQUENCE = 12     /* an instrument's sequence steps */
} zirpel_error;

/* A static English sentence (UTF-8, never to be freed) for `error`; "unknown error" for a
 * value that is no zirpel_error. Never NULL. Any thread. \since 0.1 */
ZIRPEL_API const char* zirpel_error_string(zirpel_error error);

/* ---- Creating and destroying ------------------------------------------------------ */

/* A song ready to play. Opaque; every handle is independent of the others. */
typedef struct zirpel_song zirpel_song;

/* Creates a song from `size` bytes at `data`, the whole contents of an AHX module file
 * (14 to 65,535 bytes). The bytes are read during the call only, never past data + size,
 * and may be freed afterwards. The song starts with the defaults: the main song, played
 * once, 44,100 Hz, one channel, separation 100, no interpolation, volume 255.
 * Returns ZIRPEL_OK and stores the handle in *song, or another code saying why the bytes
 * are not a module this library can play (or memory is short) and stores NULL there.
 * ZIRPEL_ERROR_INVALID_ARGUMENT when `data` or `song` is NULL. Any thread. \since 0.1 */
ZIRPEL_API zirpel_error zirpel_load(const void* data, size_t size, zirpel_song** song);

/* zirpel_load returning the handle, NULL on failure. If `error` is not NULL, *error becomes
 * NULL on success and else zirpel_error_string of the code zirpel_load returns. Any
 * thread. \since 0.1 */
ZIRPEL_API zirpel_song* zirpel_create(const void* data, size_t size, const char** error);

/* Frees everything the song holds; every string it returned becomes invalid. NULL is
 * accepted and ignored. \since 0.1 */
ZIRPEL_API void zirpel_destroy(zirpel_song* song);

/* ---- What the module holds ---------------------------------------------------------
 * Strings are UTF-8 (the module stores ISO-8859-1; control characters become U+FFFD),
 * owned by the song and valid until it is destroyed. */

/* The song's title ("" when the module has none); NULL for a NULL song. \since 0.1 */
ZIRPEL_API const char* zirpel_get_title(const zirpel_song* song);
/* Number of instruments (0 to 255); -1 for a NULL song. \since 0.1 */
ZIRPEL_API int zirpel_get_instrument_count(const zirpel_song* song);
/* Name of instrument `instrument`, 1 to zirpel_get_instrument_count ("" when unnamed);
 * NULL for another number or a NULL song. \since 0.1 */
ZIRPEL_API const char* zirpel_get_instrument_name(const zirpel_song* song, int instrument);
/* Module format revision (0 or 1); -1 for a NULL song. \since 0.1 */
ZIRPEL_API int zirpel_get_revision(const zirpel_song* song);
/* Ticks per 1/50 s (1 to 4); -1 for a NULL song. \since 0.1 */
ZIRPEL_API int zirpel_get_speed_multiplier(const zirpel_song* song);
/* Entries of the position list (0 to 4095); -1 for a NULL song. \since 0.1 */
ZIRPEL_API int zirpel_get_position_count(const zirpel_song* song);
/* Position at which the song goes on after its last one; -1 for a NULL song. \since 0.1 */
ZIRPEL_API int zirpel_get_restart_position(const zirpel_song* song);
/* Rows per track (0 to 255); -1 for a NULL song. \since 0.1 */
ZIRPEL_API int zirpel_get_track_length(const zirpel_song* song);
/* Number of tracks (highest track number + 1, 1 to 256); -1 for a NULL song. \since 0.1 */
ZIRPEL_API int zirpel_get_track_count(const zirpel_song* song);
/* Number of entries in the subsong list (0 to 255): subsongs 1 to this count can be
 * chosen besides the main song 0; -1 for a NULL song. \since 0.1 */
ZIRPEL_API int zirpel_get_subsong_count(const zirpel_song* song);
/* Position at which subsong `subsong` starts: 0 for the main song, the listed position for
 * 1 to zirpel_get_subsong_count (a listed position outside the song starts at 0, and this
 * says 0); -1 for another number or a NULL song. \since 0.1 */
ZIRPEL_API int zirpel_get_subsong_position(const zirpel_song* song, int subsong);
/* Length in seconds of one pass of subsong `subsong` (0 the main song), from its first row
 * until the song comes round to a row it has already played in that pass (the end of the
 * song, at the first loop). 0 for an empty song; -1 for a pass longer than
 * ZIRPEL_DURATION_LIMIT_SECONDS, for a subsong number not in the list and for a NULL song.
 * The song's own playback is not disturbed; the first query per subsong runs its
 * sequencer (milliseconds for an ordinary song), later ones are answered at once.
 * \since 0.1 */
ZIRPEL_API double zirpel_get_duration_seconds(zirpel_song* song, int subsong);

/* ---- How it plays --------------------------------------------------------------------
 * Every setter returns 1, or 0 (and changes nothing) for a value out of range or a NULL
 * song. Getters return -1 for a NULL song (the repeat count -2). Each pair is \since 0.1. */

/* Chooses subsong `subsong` (0 the main song from position 0, 1 to
 * zirpel_get_subsong_count an entry of the subsong list) and starts it from its
 * beginning, also when it is the subsong already playing. \since 0.1 */
ZIRPEL_API int zirpel_select_subsong(zirpel_song* song, int subsong);
ZIRPEL_API int zirpel_get_subsong(const zirpel_song* song);

/* How often the song comes round before the stream ends: 0 plays one pass (the default),
 * n plays n more passes, -1 plays forever. Counted from the subsong's start and applied at
 * once; after the stream has ended a larger count takes effect with the next seek or
 * subsong choice. Values below -1 fail. */
ZIRPEL_API int zirpel_set_repeat_count(zirpel_song* song, int count);
/* The repeat count; -2 for a NULL song. \since 0.1 */
ZIRPEL_API int zirpel_get_repeat_count(const zirpel_song* song);

/* Output rate in Hz, ZIRPEL_MIN_SAMPLE_RATE_HZ to ZIRPEL_MAX_SAMPLE_RATE_HZ (default
 * 44,100). A change continues the stream at the current time, like zirpel_seek_seconds to
 * it. \since 0.1 */
ZIRPEL_API int zirpel_set_sample_rate_hz(zirpel_song* song, int hertz);
ZIRPEL_API int zirpel_get_sample_rate_hz(const zirpel_song* song);

/* Channels per frame: 1 (mono, the default) or 2 (stereo, left then right). A change
 * continues the stream at the current time, like zirpel_seek_seconds to it. \since 0.1 */
ZIRPEL_API int zirpel_set_channels(zirpel_song* song, int channels);
ZIRPEL_API int zirpel_get_channels(const zirpel_song* song);

/* Stereo separation in percent, 0 to 100 (default 100); used with 2 channels. Applies from
 * the next block of 2/50 s on. \since 0.1 */
ZIRPEL_API int zirpel_set_stereo_separation_percent(zirpel_song* song, int percent);
ZIRPEL_API int zirpel_get_stereo_separation_percent(const zirpel_song* song);

/* Linear interpolation between wave samples (1) or the nearest sample (0, the default;
 * any other value fails). Applies from the next block of 2/50 s on. \since 0.1 */
ZIRPEL_API int zirpel_set_interpolation(zirpel_song* song, int enabled);
ZIRPEL_API int zirpel_get_interpolation(const zirpel_song* song);

/* Output volume, 0 (silence) to 255 (full, the default): the final scale of every sample.
 * Applies from the next block of 2/50 s on. \since 0.1 */
ZIRPEL_API int zirpel_set_volume(zirpel_song* song, int volume);
ZIRPEL_API int zirpel_get_volume(const zirpel_song* song);

/* ---- Reading ---------------------------------------------------------------------------
 * Both functions write at most `frames` frames of zirpel_get_channels() interleaved
 * samples each to `buffer` and return the number of frames written. They return fewer
 * only at the end of the stream, and 0 once it has ended (and for a NULL song or buffer).
 * Neither allocates or locks. */

/* Signed 16-bit samples in the machine's byte order. \since 0.1 */
ZIRPEL_API size_t zirpel_read_int16(zirpel_song* song, int16_t* buffer, size_t frames);
/* The same samples as zirpel_read_int16, divided by 32768 (-1.0 to 32767/32768).
 * \since 0.1 */
ZIRPEL_API size_t zirpel_read_float(zirpel_song* song, float* buffer, size_t frames);

/* ---- Where it stands ---------------------------------------------------------------- */

/* Song position (an index into the position list) of the next frame to be read; after the
 * end, of the last frame read. -1 for a NULL song. \since 0.1 */
ZIRPEL_API int zirpel_get_position(const zirpel_song* song);
/* Row (within that position's tracks) of the next frame to be read; -1 for a NULL song.
 * \since 0.1 */
ZIRPEL_API int zirpel_get_row(const zirpel_song* song);
/* Time of the next frame to be read, in seconds since the subsong's start (repeats
 * included); -1 for a NULL song. \since 0.1 */
ZIRPEL_API double zirpel_get_time_seconds(const zirpel_song* song);

/* Continues the stream at the first tick that starts at or after `seconds` (counted as
 * zirpel_get_time_seconds counts). What follows equals, frame for frame, what an uninterrupted
 * stream of the same subsong and settings would deliver from that tick on. A time beyond
 * the end of the stream (with its repeats) goes to the end, where reads return 0. The work
 * grows with the time sought (the song's sequencer runs up to it without mixing). Returns
 * the time landed on, or -1 (nothing changed) for a negative or non-finite time, a time
 * above 86,400 s (a day) or a NULL song. \since 0.1 */
ZIRPEL_API double zirpel_seek_seconds(zirpel_song* song, double seconds);

#ifdef __cplusplus
}
#endif

#endif /* ZIRPEL_ZIRPEL_H */

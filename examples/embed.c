/* embed.c: renders an AHX song to a file with the zirpel library, as a program that embeds
 * it would.
 *
 *   embed SONG.ahx OUTPUT [SUBSONG [CHANNELS]]
 *
 * An OUTPUT ending in ".wav" becomes a 16-bit WAV file; any other name gets raw 16-bit
 * little-endian PCM, the same bytes as `zirpel --output=- SONG.ahx` for the main song in
 * mono. SUBSONG picks an entry of the song's subsong list (0, the default, is the main song);
 * CHANNELS is 1 (the default) or 2. The song plays once. Build with
 *
 *   cc -o embed embed.c $(pkg-config --cflags --libs zirpel)
 *
 * or, in a CMake project, find_package(zirpel) and link zirpel::zirpel. C99.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zirpel/zirpel.h>

#define MAX_MODULE_BYTES 65535
#define FRAMES_PER_READ 4096

/* Stores a 16- or 32-bit value little-endian, whatever the machine's byte order. */
static void put16(unsigned char* out, unsigned value) {
    out[0] = (unsigned char)(value & 0xFF);
    out[1] = (unsigned char)((value >> 8) & 0xFF);
}

static void put32(unsigned char* out, unsigned long value) {
    put16(out, (unsigned)(value & 0xFFFF));
    put16(out + 2, (unsigned)((value >> 16) & 0xFFFF));
}

/* The 44-byte header of a WAV file holding `dataBytes` bytes of 16-bit PCM. */
static int writeWavHeader(FILE* file, int rate, int channels, unsigned long dataBytes) {
    unsigned char header[44];
    memcpy(header, "RIFF", 4);
    put32(header + 4, 36 + dataBytes);
    memcpy(header + 8, "WAVEfmt ", 8);
    put32(header + 16, 16);
    put16(header + 20, 1);
    put16(header + 22, (unsigned)channels);
    put32(header + 24, (unsigned long)rate);
    put32(header + 28, (unsigned long)rate * (unsigned long)channels * 2);
    put16(header + 32, (unsigned)channels * 2);
    put16(header + 34, 16);
    memcpy(header + 36, "data", 4);
    put32(header + 40, dataBytes);
    return fwrite(header, 1, sizeof header, file) == sizeof header;
}

static int endsWith(const char* text, const char* suffix) {
    size_t length = strlen(text), suffixLength = strlen(suffix);
    return length >= suffixLength && strcmp(text + length - suffixLength, suffix) == 0;
}

int main(int argc, char** argv) {
    static unsigned char module[MAX_MODULE_BYTES + 1];
    static int16_t frames[FRAMES_PER_READ * 2];
    static unsigned char bytes[FRAMES_PER_READ * 2 * 2];
    zirpel_error error;
    FILE* input;
    FILE* output;
    size_t moduleBytes, count, i;
    unsigned long dataBytes = 0;
    int subsong, channels, wav, status = 0;
    zirpel_song* song = NULL;

    if (argc < 3 || argc > 5) {
        fprintf(stderr, "usage: embed SONG.ahx OUTPUT [SUBSONG [CHANNELS]]\n");
        return 2;
    }
    subsong = argc > 3 ? atoi(argv[3]) : 0;
    channels = argc > 4 ? atoi(argv[4]) : 1;

    input = fopen(argv[1], "rb");
    if (input == NULL) {
        fprintf(stderr, "embed: can't open %s\n", argv[1]);
        return 1;
    }
    moduleBytes = fread(module, 1, sizeof module, input);
    fclose(input);

    error = zirpel_load(module, moduleBytes, &song);
    if (error != ZIRPEL_OK) {
        fprintf(stderr, "embed: %s: %s\n", argv[1], zirpel_error_string(error));
        return 1;
    }
    if (!zirpel_select_subsong(song, subsong) || !zirpel_set_channels(song, channels)) {
        fprintf(stderr, "embed: the song has no subsong %d, or %d channels are not possible\n", subsong, channels);
        zirpel_destroy(song);
        return 1;
    }
    fprintf(stderr, "\"%s\", subsong %d of %d, %.3f s, zirpel %s\n", zirpel_get_title(song), subsong,
            zirpel_get_subsong_count(song), zirpel_get_duration_seconds(song, subsong), zirpel_version_string());

    wav = endsWith(argv[2], ".wav");
    output = fopen(argv[2], "wb");
    if (output == NULL || (wav && !writeWavHeader(output, zirpel_get_sample_rate_hz(song), channels, 0))) {
        fprintf(stderr, "embed: can't write %s\n", argv[2]);
        if (output != NULL) fclose(output);
        zirpel_destroy(song);
        return 1;
    }
    while ((count = zirpel_read_int16(song, frames, FRAMES_PER_READ)) > 0) {
        for (i = 0; i < count * (size_t)channels; ++i) put16(bytes + 2 * i, (unsigned)(uint16_t)frames[i]);
        if (fwrite(bytes, 2 * (size_t)channels, count, output) != count) {
            status = 1;
            break;
        }
        dataBytes += (unsigned long)(count * 2 * (size_t)channels);
    }
    /* The sizes are known only now: the header is written again over the first one. */
    if (status == 0 && wav && (fseek(output, 0, SEEK_SET) != 0 ||
                               !writeWavHeader(output, zirpel_get_sample_rate_hz(song), channels, dataBytes)))
        status = 1;
    if (fclose(output) != 0) status = 1;
    if (status != 0) fprintf(stderr, "embed: can't write %s\n", argv[2]);
    zirpel_destroy(song);
    return status;
}

/* The least a program can be that plays through ALSA's default device: it opens the PCM
 * in the player's format (16 bits, 44,100 Hz, the channels given), plays one second of
 * silence and ends. bench_listening runs it beside the player, so that the player's peak
 * resident memory can be read against what the sound system itself brings into a process
 * (on a desktop, ALSA's pulse plugin and the sound server's client libraries).
 *
 *   sound_floor [CHANNELS]
 */
#include <alsa/asoundlib.h>
#include <stdlib.h>

enum { kRate = 44100, kLatencyMicroseconds = 480000 };

int main(int argc, char** argv) {
    const int channels = argc > 1 ? atoi(argv[1]) : 1;
    snd_pcm_t* pcm = NULL;
    if (channels < 1 || channels > 2) return 2;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) return 1;
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, (unsigned)channels, kRate, 1,
                           kLatencyMicroseconds) < 0)
        return 1;
    static short silence[kRate / 10 * 2];
    for (int i = 0; i < 10; ++i)
        if (snd_pcm_writei(pcm, silence, kRate / 10) < 0) return 1;
    snd_pcm_drain(pcm);
    snd_pcm_close(pcm);
    return 0;
}

/* The yardstick of the speech tool's processor time: Flite by itself, with
 * the same voice, text in and a WAV file out, as `flite -voice rms -t TEXT -o
 * FILE` does. raw-flite-say FILE.wav TEXT */
#include <stdio.h>

#include <flite/flite.h>

cst_voice *register_cmu_us_rms(const char *voxdir);

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: raw-flite-say FILE.wav TEXT\n");
    return 2;
  }
  flite_init();
  cst_voice *voice = register_cmu_us_rms(NULL);
  if (voice == NULL) return 1;
  return flite_text_to_speech(argv[2], voice, argv[1]) > 0.0f ? 0 : 1;
}

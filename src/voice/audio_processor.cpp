/*
 * Drives one call's Speex state on 320-sample frames at 16 kHz. The constructor sets up a
 * fixed-rate encoder at quality 5 and complexity 3, high-pass filters on both sides, a decoder
 * with enhancement on, and a preprocessor bound to the echo canceller. clean() runs the far-end
 * signal through a ring of delay_ samples before the canceller sees it. encode() and decode() each
 * handle one frame.
 */
#include "voice/audio_processor.h"

#include <algorithm>

namespace olm {

AudioProcessor::AudioProcessor() : ring_(kMaxDelay, 0) {
  encoder_ = speex_encoder_init(&speex_wb_mode);
  decoder_ = speex_decoder_init(&speex_wb_mode);
  spx_int32_t on = 1;
  speex_decoder_ctl(decoder_, SPEEX_SET_ENH, &on);
  spx_int32_t vbr = 0, quality = 5, complexity = 3, highpass = 1;
  speex_encoder_ctl(encoder_, SPEEX_SET_VBR, &vbr);
  speex_encoder_ctl(encoder_, SPEEX_SET_QUALITY, &quality);
  speex_encoder_ctl(encoder_, SPEEX_SET_COMPLEXITY, &complexity);
  speex_encoder_ctl(encoder_, SPEEX_SET_HIGHPASS, &highpass);
  speex_decoder_ctl(decoder_, SPEEX_SET_HIGHPASS, &highpass);
  speex_bits_init(&enc_bits_);
  speex_bits_init(&dec_bits_);
  // The echo filter spans 2240 samples, which is 140 ms at 16 kHz.
  echo_ = speex_echo_state_init(int(kFrame), 2240);
  preprocess_ = speex_preprocess_state_init(int(kFrame), 16000);
  spx_int32_t rate = 16000;
  speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
}

AudioProcessor::~AudioProcessor() {
  speex_preprocess_state_destroy(preprocess_);
  speex_echo_state_destroy(echo_);
  speex_bits_destroy(&enc_bits_);
  speex_bits_destroy(&dec_bits_);
  speex_decoder_destroy(decoder_);
  speex_encoder_destroy(encoder_);
}

void AudioProcessor::clean(const int16_t* mic, const int16_t* far, int16_t* out) {
  for (size_t i = 0; i < kFrame; ++i) {
    // Each slot gives back the sample stored delay_ samples earlier before it takes the new one;
    // with the default 1920, a far-end sample reaches the canceller 120 ms (six frames) later.
    scratch_[i] = ring_[position_];
    ring_[position_] = far[i];
    if (++position_ == delay_) position_ = 0;
  }
  // The preprocessor then works in place on the echo-cancelled frame.
  speex_echo_cancellation(echo_, mic, scratch_, out);
  speex_preprocess_run(preprocess_, out);
}

size_t AudioProcessor::encode(const int16_t* frame, uint8_t* out) {
  speex_bits_reset(&enc_bits_);
  // The encoder does not change its input, but the library takes a non-const pointer.
  speex_encode_int(encoder_, const_cast<int16_t*>(frame), &enc_bits_);
  const int n = speex_bits_write(&enc_bits_, reinterpret_cast<char*>(out), int(kMaxEncoded));
  // A zero or negative count becomes 0 bytes, and the audio thread sends nothing for such a frame.
  return n > 0 ? size_t(n) : 0;
}

void AudioProcessor::decode(const uint8_t* bytes, size_t n, int16_t* out) {
  // Empty input, a null pointer or more than kMaxEncoded bytes falls through to concealment.
  if (bytes && n > 0 && n <= kMaxEncoded) {
    speex_bits_read_from(&dec_bits_, reinterpret_cast<const char*>(bytes), int(n));
    if (speex_decode_int(decoder_, &dec_bits_, out) == 0) return;
    // A frame the decoder cannot read is treated as lost.
  }
  // Decoding with no bits makes Speex conceal a lost frame.
  speex_decode_int(decoder_, nullptr, out);
}

void AudioProcessor::set_far_delay(size_t samples) {
  // 0 becomes 1, and 20000 becomes 16000.
  samples = std::clamp<size_t>(samples, 1, kMaxDelay);
  if (samples == delay_) return;
  delay_ = samples;
  position_ = 0;
  // The line is cleared so that samples laid down under the old delay do not come out at the wrong
  // time.
  std::fill(ring_.begin(), ring_.end(), 0);
}

}  // namespace olm

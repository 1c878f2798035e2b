/*
 * Maps each call state to its status-line text.
 */
#include "voice/call_state.h"

namespace olm {

const char* call_state_name(CallState state) {
  switch (state) {
    case CallState::idle: return "IDLE";
    case CallState::connection: return "CONNECTION";
    case CallState::abort: return "ABORT";
    case CallState::connected: return "CONNECTED";
    case CallState::dialing: return "DIALING";
    case CallState::in_voice: return "IN VOICE";
  }
  // Reached only for a value outside the enumerators, which reads as IDLE.
  return "IDLE";
}

}  // namespace olm

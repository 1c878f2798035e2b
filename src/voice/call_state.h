// The states of a conversation with one peer, and the call message types.
#pragma once

#include <cstdint>

namespace olm {

enum class CallState : uint32_t {
  idle = 0,        // nothing going on
  connection = 1,  // this side wants to chat and sends CALL_HELLO every second
  abort = 2,       // this side has just refused a call; lasts about 4 seconds
  connected = 3,   // the chat is open in both directions
  dialing = 4,     // this side calls and sends CALL_RING every second
  in_voice = 5,    // the voice call runs
};

// "IDLE", "CONNECTION", "ABORT", "CONNECTED", "DIALING", "IN VOICE": also the status-line texts.
const char* call_state_name(CallState state);

// Call message types: the first word of a MSG_CALL body (0 is the connection request, which the
// call router handles).
constexpr uint32_t CALL_HELLO = 1;
constexpr uint32_t CALL_HELLO_REPLY = 2;
constexpr uint32_t CHAT_LINE = 3;
constexpr uint32_t CHAT_ACK = 4;
constexpr uint32_t CALL_RING = 5;
constexpr uint32_t CALL_HANGUP = 6;
constexpr uint32_t CALL_ACCEPT = 7;
constexpr uint32_t VOICE_FRAME = 8;
constexpr uint32_t CHAT_TYPING = 9;

}  // namespace olm

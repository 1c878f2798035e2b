// The pictures of a call window's buttons, drawn in code: the call button while no call is under
// way (a green handset), while dialing or in a call (a red handset laid down), and the mute button
// (a microphone).
#pragma once

#include <QIcon>

namespace olm {

QIcon call_button_icon(bool in_call);
QIcon mute_button_icon();

}  // namespace olm

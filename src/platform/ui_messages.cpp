/*
 * Keeps the process-wide message receiver in an atomic pointer, so threads may install, read and
 * show through it; with none installed, messages are dropped.
 */
#include "platform/ui_messages.h"

#include <atomic>

namespace olm {

namespace {
std::atomic<UiMessages*> g_sink{nullptr};
}

void set_ui_messages(UiMessages* sink) { g_sink.store(sink); }

UiMessages* ui_messages() { return g_sink.load(); }

void show_message(const std::string& caption, const std::string& text, MessageIcon icon) {
  if (UiMessages* sink = g_sink.load()) sink->show_message(caption, text, icon);
}

}  // namespace olm

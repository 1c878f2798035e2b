#include "netenv/resume_watcher.h"

#include <systemd/sd-bus.h>

#include <memory>

#include "netenv/bus_connection.h"

namespace olm {

namespace {

constexpr uint64_t kWaitUsec = 200 * 1000;  // how often the thread looks at its stop request

int on_prepare_for_sleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
  int going_to_sleep = 1;
  if (sd_bus_message_read(message, "b", &going_to_sleep) >= 0 && !going_to_sleep) {
    (*static_cast<std::function<void()>*>(userdata))();
  }
  return 0;
}

}  // namespace

ResumeWatcher::ResumeWatcher(std::function<void()> on_resume, std::string bus_address)
    : on_resume_(std::move(on_resume)), bus_address_(std::move(bus_address)) {}

ResumeWatcher::~ResumeWatcher() { stop(); }

bool ResumeWatcher::start() {
  if (thread_.joinable()) return true;
  auto bus = std::make_unique<BusConnection>(bus_address_);
  if (!bus->get()) return false;
  // The match is added synchronously: once this returns the bus delivers every later signal.
  int r = sd_bus_match_signal(bus->get(), nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
                              "org.freedesktop.login1.Manager", "PrepareForSleep", on_prepare_for_sleep,
                              &on_resume_);
  if (r < 0) return false;
  // From here on only the thread touches the connection.
  thread_ = std::jthread([bus = std::move(bus)](std::stop_token stop) {
    while (!stop.stop_requested()) {
      int r = sd_bus_process(bus->get(), nullptr);
      if (r < 0) break;  // the bus went away
      if (r > 0) continue;
      sd_bus_wait(bus->get(), kWaitUsec);
    }
  });
  return true;
}

void ResumeWatcher::stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

}  // namespace olm

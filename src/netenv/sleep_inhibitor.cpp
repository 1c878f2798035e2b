/*
 * Holds a logind sleep inhibitor lock as a file descriptor. take_lock asks logind once over a
 * short-lived bus connection, and apply keeps the descriptor in fd_ under the mutex, closing it to
 * release the lock.
 */
#include "netenv/sleep_inhibitor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "netenv/bus_connection.h"

namespace olm {

namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

// Asks logind for the lock; the descriptor, or -1.
int take_lock(const std::string& bus_address) {
  BusConnection bus(bus_address);
  if (!bus.get()) return -1;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int fd = -1;
  int r = sd_bus_call_method(bus.get(), kService, kPath, kManager, "Inhibit", &error, &reply, "ssss", "sleep",
                             "OLM Telephone", "Calls can reach this computer", "block");
  // Reads the lock descriptor; the copy made next takes the lowest free number of 3 or more and is
  // closed across exec.
  if (r >= 0) r = sd_bus_message_read(reply, "h", &fd);
  // The descriptor belongs to the reply and closes with it: keep a copy of our own.
  int kept = (r >= 0 && fd >= 0) ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1;
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return kept;
}

}  // namespace

SleepInhibitor::SleepInhibitor(std::string bus_address) : bus_address_(std::move(bus_address)) {}

SleepInhibitor::~SleepInhibitor() { apply(false); }

bool SleepInhibitor::apply(bool on) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!on) {
    // Turning off always succeeds, also when no lock was held.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return true;
  }
  // A held lock is not asked for again, so repeated calls keep a single lock.
  if (fd_ < 0) fd_ = take_lock(bus_address_);
  return fd_ >= 0;
}

bool SleepInhibitor::held() const {
  std::lock_guard<std::mutex> guard(lock_);
  return fd_ >= 0;
}

}  // namespace olm
